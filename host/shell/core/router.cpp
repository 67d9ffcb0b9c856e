#include "shell/router.hpp"

#include "shell/asset_resolver.hpp"
#include "shell/builtin_commands.hpp"
#include "veltrip/text.hpp"

namespace shell {

command_call::command_call(std::string name, invoke_payload payload, std::string window,
                           std::string webview, page_origin origin, reply_fn reply)
    : name_(std::move(name)),
      payload_(std::move(payload)),
      window_(std::move(window)),
      webview_(std::move(webview)),
      origin_(std::move(origin)),
      reply_(std::move(reply)) {}

command_call::command_call(command_call&& other) noexcept
    : name_(std::move(other.name_)),
      payload_(std::move(other.payload_)),
      window_(std::move(other.window_)),
      webview_(std::move(other.webview_)),
      origin_(std::move(other.origin_)),
      reply_(std::exchange(other.reply_, nullptr)) {}

command_call::~command_call() {
  reject("Command " + name_ + " not found");
}

void command_call::resolve(const json& value) {
  if (auto reply = std::exchange(reply_, nullptr)) reply(true, value);
}

void command_call::reject(const json& value) {
  if (auto reply = std::exchange(reply_, nullptr)) reply(false, value);
}

std::optional<bridge_message> parse_bridge_message(std::string_view text) {
  // Reading is iterative, but copying and writing a value recurse: a page could otherwise end
  // the program with a few hundred kilobytes of brackets.
  bool too_deep = false;
  json message = json::parse(
      text,
      [&too_deep](int depth, json::parse_event_t, json&) {
        too_deep = too_deep || depth > max_bridge_depth;
        return !too_deep;
      },
      false);
  if (too_deep || !message.is_object()) return std::nullopt;
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return std::nullopt;
  bridge_message out{message.value("id", json()), cmd->get<std::string>(), json::object()};
  if (const auto raw = message.find("bytes"); raw != message.end()) {
    if (!raw->is_string()) return std::nullopt;
    auto decoded = veltrip::text::base64_decode(raw->get_ref<const std::string&>());
    if (!decoded) return std::nullopt;
    out.payload = std::move(*decoded);
  } else if (const auto args = message.find("args"); args != message.end()) {
    out.payload = std::move(*args);
  }
  return out;
}

std::string bridge_reply(const json& id, bool ok, const json& value) {
  return json{{"id", id}, {"ok", ok}, {"value", value}}.dump(-1, ' ', false,
                                                             json::error_handler_t::replace);
}

page_origin sender_origin(std::string_view document_address) {
  const std::string_view origin = content_origin;
  const bool local =
      document_address.starts_with(origin) &&
      (document_address.size() == origin.size() || document_address[origin.size()] == '/');
  return page_origin{local, local ? std::string() : std::string(document_address)};
}

void router::route(command_call& call, runtime& rt) {
  const std::string& name = call.name();
  if (name.starts_with("plugin:")) {
    if (!rules_.resolve(name, call.window_label(), call.webview_label(), call.origin()))
      return call.reject(acl_refusal(name));
    const std::string_view key = std::string_view(name).substr(7);
    const auto bar = key.find('|');
    const auto module = key.substr(0, bar);
    const auto command = bar == std::string_view::npos ? std::string_view{} : key.substr(bar + 1);
    for (auto& p : plugins_) {
      if (p->name() == module) return p->handle(command, call, rt);
    }
    if (!run_shell_command(module, command, call, rt) &&
        !(builtins_ && builtins_(module, command, call)))
      call.reject(unavailable_command(module, command));
  } else if (!call.origin().local) {
    // The application's own commands are granted to local pages only.
    call.reject(acl_refusal(name));
  } else if (!handler_ || !handler_(call)) {
    call.reject("Command " + name + " not found");
  }
}

}  // namespace shell
