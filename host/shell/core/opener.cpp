#include <filesystem>

#include "shell/app.hpp"
#include "shell/command_args.hpp"
#include "shell/native_text.hpp"
#include "shell/scripts.hpp"

namespace shell {

namespace {

class opener final : public plugin {
 public:
  explicit opener(bool open_links) : open_links_(open_links) {}

  std::string_view name() const override { return "opener"; }

  std::vector<std::string_view> page_scripts() const override {
    if (!open_links_) return {};
    return {scripts::opener_click};
  }

  void handle(std::string_view command, command_call& call, runtime& rt) override {
    const command_args args(call);
    if (command == "open_url") {
      const auto url = args.text("url");
      if (!url) return call.reject(invalid_args("url", command, "expected a string"));
      const auto with = args.text("with");
      const command_scope* scope = rt.context().acl.global_scope("opener");
      if (!scope || !scope->admits(*url, with))
        return call.reject("Not allowed to open url " + *url);
      if (auto error = rt.open_uri(*url, with)) return call.reject(*error);
      return call.resolve(nullptr);
    }
    if (command == "reveal_item_in_dir") {
      const json* paths = args.find("paths");
      if (!paths || !paths->is_array())
        return call.reject(invalid_args("paths", command, "expected a sequence"));
      for (const auto& path : *paths) {
        if (!path.is_string())
          return call.reject(invalid_args("paths", command, "expected strings"));
        const auto& text = path.get_ref<const std::string&>();
        const std::filesystem::path item = path_from_utf8(text);
        // The system would read a path with a NUL as the part before it.
        std::error_code unreadable;
        if (!item.is_absolute() || text.find('\0') != std::string::npos ||
            !std::filesystem::exists(item, unreadable))
          return call.reject("cannot reveal " + text + ": " +
                             (unreadable ? unreadable.message() : std::string("no such file")));
        if (auto error = rt.open_uri(file_uri(item.parent_path()), std::nullopt))
          return call.reject(*error);
      }
      return call.resolve(nullptr);
    }
    if (command == "open_path") {
      // Never granted here; kept so that a grant would not reach an unanswered call.
      return call.reject("opening paths is not supported by this program");
    }
  }

 private:
  bool open_links_;
};

}  // namespace

std::unique_ptr<plugin> make_opener_plugin(bool open_links) {
  return std::make_unique<opener>(open_links);
}

}  // namespace shell
