// A page's bridge message, any text, read and routed as the program routes it: the real grant,
// the opener, greet, the drop module and the shell's own modules. Every call is answered
// exactly once, the reply reads back with the call's id, a refused call carries one of the
// exact texts, only addresses the opener's scope admits reach the system, and only the bytes
// of a dropped file reach the page.

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "embedded.hpp"
#include "lib.hpp"
#include "shell/dropped_files.hpp"
#include "shell/listener_table.hpp"
#include "shell/router.hpp"
#include "veltrip/text.hpp"

namespace {

using shell::json;

struct fuzz_runtime final : shell::runtime {
  shell::generated_context ctx;
  shell::listener_table table;
  std::vector<std::pair<std::string, std::optional<std::string>>> opened;

  fuzz_runtime() {
    ctx.config.identifier = "com.veltrip.tarnwick";
    ctx.config.windows.emplace_back().label = "main";
    ctx.package.name = "Veltrip";
    ctx.acl = shell::resolve_grant(veltrip::embedded::access_permissions,
                                   veltrip::embedded::access_capabilities);
  }
  const shell::generated_context& context() const override { return ctx; }
  std::optional<std::string> open_uri(const std::string& uri,
                                      const std::optional<std::string>& with) override {
    opened.emplace_back(uri, with);
    return std::nullopt;
  }
  std::string engine_version() const override { return "2.50.0"; }
  std::optional<std::string> base_directory(std::string_view name) const override {
    if (name == "home") return "/home/u";
    if (name == "download") return "/home/u/Downloads";
    return std::nullopt;
  }
  shell::listener_table& listeners() override { return table; }
  void deliver_to_page(std::string_view message) override {
    if (!json::accept(message)) __builtin_trap();
  }
};

// The beginnings of every text an admitted command of the shell or the opener may refuse with.
constexpr std::array refusals{
    std::string_view("invalid args `"),
    std::string_view("unknown base directory "),
    std::string_view("Not allowed to open url "),
    std::string_view("cannot reveal "),
    std::string_view("opening paths is not supported by this program"),
    std::string_view("not a file dropped on this window: "),
    std::string_view("cannot read "),
};

// The latest drop: a file of known bytes, a folder and a path that does not exist. The file has
// a fixed name, so the dictionary can name it, and the same bytes whichever run writes it; it
// is written under another name and renamed, so a run never reads it half written.
struct drop {
  const std::string file = "/tmp/veltrip-fuzz-drop.bin";
  std::string content;
  shell::dropped_files files;

  drop() {
    for (int i = 0; i < 700; ++i) content += static_cast<char>(i * 7);
    const std::string temporary = file + "." + std::to_string(getpid());
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (!out || std::fwrite(content.data(), 1, content.size(), out) != content.size() ||
        std::fclose(out) != 0 || std::rename(temporary.c_str(), file.c_str()) != 0)
      std::abort();
    files.replace({file, "/tmp", file + ".gone"});
  }
};

bool is_scheme_admitted(const std::string& url) {
  for (const std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    if (url.starts_with(prefix)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz_runtime rt;
  static std::vector<std::unique_ptr<shell::plugin>> plugins = [] {
    std::vector<std::unique_ptr<shell::plugin>> list;
    list.push_back(shell::make_opener_plugin(true));
    return list;
  }();
  static drop dropped;
  // The window module needs a window; here nothing takes it, as on a backend without one.
  static shell::router router(
      rt.ctx.acl, veltrip::dispatch_command, plugins,
      [](std::string_view module, std::string_view command, shell::command_call& call) {
        return module == "drop" && shell::run_drop_command(dropped.files, command, call);
      });

  FuzzedDataProvider in(data, size);
  const bool local = in.ConsumeBool();
  const std::string window = in.ConsumeBool() ? "main" : in.ConsumeRandomLengthString(8);
  const std::string text = in.ConsumeRemainingBytesAsString();

  auto message = shell::parse_bridge_message(text);
  if (!message) return 0;
  const std::string name = message->cmd;
  const json id = message->id;
  const bool bytes = std::holds_alternative<shell::bytes>(message->payload);
  const json args = bytes ? json() : std::get<json>(message->payload);

  int answers = 0;
  bool ok = false;
  json value;
  rt.opened.clear();
  rt.table = shell::listener_table();  // listeners of one input only, so no run slows the next
  {
    shell::command_call call(std::move(message->cmd), std::move(message->payload), window, window,
                             {local, local ? "" : "https://remote.example/"},
                             [&](bool ok_, const json& value_) {
                               ++answers;
                               ok = ok_;
                               value = value_;
                               const json reply = json::parse(shell::bridge_reply(id, ok_, value_));
                               if (reply.at("id") != id || reply.at("ok") != ok_) __builtin_trap();
                             });
    router.route(call, rt);
  }
  if (answers != 1) __builtin_trap();

  const bool admitted = rt.ctx.acl.resolve(name, window, window, {local, ""}).has_value();
  if (name.starts_with("plugin:")) {
    // The grant: the main window's local page only.
    if (admitted != (local && window == "main" && rt.ctx.acl.allowed.contains(name)))
      __builtin_trap();
    if (!admitted) {
      if (ok || value != shell::acl_refusal(name)) __builtin_trap();
    } else if (!ok) {
      if (!value.is_string()) __builtin_trap();
      const auto& refusal = value.get_ref<const std::string&>();
      bool known = refusal == "Command " + name + " not found" ||
                   refusal == name + " is not available in this program";
      for (const auto prefix : refusals) known = known || refusal.starts_with(prefix);
      if (!known) __builtin_trap();
    }
  } else if (!local) {
    if (ok || value != shell::acl_refusal(name)) __builtin_trap();
  } else if (name != "greet") {
    if (ok || value != "Command " + name + " not found") __builtin_trap();
  } else {
    const json* given = args.is_object() && args.contains("name") ? &args.at("name") : nullptr;
    if (given && given->is_string() && !bytes) {
      if (!ok || value != veltrip::greet(given->get_ref<const std::string&>())) __builtin_trap();
    } else if (ok || !value.get_ref<const std::string&>().starts_with(
                         "invalid args `name` for command `greet`: ")) {
      __builtin_trap();
    }
  }

  // A dropped file's bytes go to the page only from the file itself, from where they were asked.
  if (ok && name == "plugin:drop|read_file") {
    const auto decoded = veltrip::text::base64_decode(value.get_ref<const std::string&>());
    if (!decoded || args.at("path") != dropped.file) __builtin_trap();
    const std::string got(decoded->begin(), decoded->end());
    const auto offset = args.at("offset").get<std::uint64_t>();
    const auto length = args.at("length").get<std::uint64_t>();
    const std::string expected =
        offset >= dropped.content.size() ? "" : dropped.content.substr(offset, length);
    if (got != expected) __builtin_trap();
  }
  if (ok && name == "plugin:drop|file_info" && args.at("path") != dropped.file &&
      value.at("problem").is_null())
    __builtin_trap();

  // Only what the opener's scope admits reaches the system: an address of the four schemes
  // with no program, or the folder of a file that exists.
  for (const auto& [uri, with] : rt.opened) {
    if (with) __builtin_trap();
    if (name == "plugin:opener|open_url" ? !is_scheme_admitted(uri) : !uri.starts_with("file:///"))
      __builtin_trap();
  }
  return 0;
}
