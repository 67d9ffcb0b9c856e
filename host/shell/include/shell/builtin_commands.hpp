#pragma once
// The shell's own modules, reached as "plugin:MODULE|COMMAND" once the access rules admit
// a call. Each module is a table of commands by name. The app, event, path and webview
// modules are answered here from plain values and what the runtime reports; the backend
// answers the window module from its windowing system.

#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "shell/app.hpp"

namespace shell {

// One command of a module: its name, and the function that answers it.
template <class Target>
struct named_command {
  std::string_view name;
  void (*run)(Target& target, command_call& call);
};

// Runs the command called `name` from `table`; false when the table has none.
template <class Target>
bool run_named(std::span<const named_command<std::type_identity_t<Target>>> table,
               std::string_view name, Target& target, command_call& call) {
  for (const auto& command : table) {
    if (command.name == name) {
      command.run(target, call);
      return true;
    }
  }
  return false;
}

// Every window command may name its window; a backend with one window answers for no other.
// True when the call named another and has been refused ("window not found: LABEL").
bool refuse_other_window(command_call& call, std::string_view own_label);

// Answers a command of the app, event, path or webview module; false for any other.
bool run_shell_command(std::string_view module, std::string_view command, command_call& call,
                       runtime& rt);

// Passes an event to the page listeners registered for its name.
void emit_event(runtime& rt, std::string_view event, const json& payload);

// The refusal of an admitted built-in command that this program does not offer.
std::string unavailable_command(std::string_view module, std::string_view command);

}  // namespace shell
