#pragma once
// Where a page's call goes: built-in commands and plug-ins after the access rules, the
// application's own commands to its handler. Every call is answered exactly once.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace shell {

// The bridge's envelope: {"id", "cmd", "args"} or {"id", "cmd", "bytes": Base64}.
struct bridge_message {
  json id;
  std::string cmd;
  invoke_payload payload;
};
std::optional<bridge_message> parse_bridge_message(std::string_view text);
std::string bridge_reply(const json& id, bool ok, const json& value);

// Answers the built-in commands of the shell's own modules ("plugin:window|title", …).
using builtin_handler =
    std::function<void(std::string_view module, std::string_view command, command_call& call)>;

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
  const access_rules& rules_;
  std::mutex rules_lock_;  // orders readers; nothing writes the tables after start
  command_handler handler_;
  std::vector<std::unique_ptr<plugin>>& plugins_;
  builtin_handler builtins_;
};

}  // namespace shell
