#pragma once
// Where a page's call goes: built-in commands and plug-ins after the access rules, the
// application's own commands to its handler. Every call is answered exactly once, by what
// takes it or by the shell.

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace shell {

// The bridge's envelope: {"id", "cmd", "args"} or {"id", "cmd", "bytes": Base64}. A text
// that is not such an object, or nests deeper than `max_bridge_depth`, is none.
inline constexpr int max_bridge_depth = 64;
struct bridge_message {
  json id;
  std::string cmd;
  invoke_payload payload;
};
std::optional<bridge_message> parse_bridge_message(std::string_view text);
std::string bridge_reply(const json& id, bool ok, const json& value);

// Where a call comes from, by the address of the document that made it, as the engine reports
// it: local for the embedded content's origin only.
page_origin sender_origin(std::string_view document_address);

// The backend's own built-in commands ("plugin:window|title", …): answers whether it has the
// command (and has answered the call).
using builtin_handler =
    std::function<bool(std::string_view module, std::string_view command, command_call& call)>;

class router {
 public:
  router(const access_rules& rules, command_handler handler,
         std::vector<std::unique_ptr<plugin>>& plugins, builtin_handler builtins)
      : rules_(rules),
        handler_(std::move(handler)),
        plugins_(plugins),
        builtins_(std::move(builtins)) {}

  void route(command_call& call, runtime& rt);

 private:
  // Read without a lock: nothing writes the tables after start, and every call comes on the
  // thread that runs the event loop.
  const access_rules& rules_;
  command_handler handler_;
  std::vector<std::unique_ptr<plugin>>& plugins_;
  builtin_handler builtins_;
};

}  // namespace shell
