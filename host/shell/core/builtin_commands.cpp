#include "shell/builtin_commands.hpp"

#include <array>

#include "shell/command_args.hpp"
#include "shell/listener_table.hpp"
#include "shell/path_ops.hpp"

namespace shell {

namespace {

using module_command = named_command<runtime>;

constexpr std::array app_commands{
    module_command{"app_name", [](runtime& rt,
                                  command_call& call) { call.resolve(rt.context().package.name); }},
    module_command{"app_version",
                   [](runtime& rt, command_call& call) {
                     const semver& v = rt.context().package.version;
                     call.resolve(std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                                  std::to_string(v.patch));
                   }},
    module_command{
        "app_identifier",
        [](runtime& rt, command_call& call) { call.resolve(rt.context().config.identifier); }},
    // Not installed from a package.
    module_command{"packaging_type", [](runtime&, command_call& call) { call.resolve(nullptr); }},
    module_command{"shell_version",
                   [](runtime& rt, command_call& call) { call.resolve(rt.engine_version()); }},
    module_command{"supports_multiple_windows",
                   [](runtime&, command_call& call) { call.resolve(false); }},
    module_command{"register_listener",
                   [](runtime&, command_call& call) { call.resolve(nullptr); }},
    module_command{"remove_listener", [](runtime&, command_call& call) { call.resolve(nullptr); }},
};

// The event an event command names; refuses the call when it names none.
std::optional<std::string> event_of(const command_args& args, std::string_view command,
                                    command_call& call) {
  auto event = args.text("event");
  if (!event) call.reject(invalid_args("event", command, "expected a string"));
  return event;
}

void emit(runtime& rt, command_call& call, std::string_view command) {
  const command_args args(call);
  const auto event = event_of(args, command, call);
  if (!event) return;
  const json* payload = args.find("payload");
  emit_event(rt, *event, payload ? *payload : json());
  call.resolve(nullptr);
}

constexpr std::array event_commands{
    module_command{"listen",
                   [](runtime& rt, command_call& call) {
                     const command_args args(call);
                     const auto event = event_of(args, "listen", call);
                     if (!event) return;
                     const auto handler = args.integer("handler");
                     if (!handler)
                       return call.reject(invalid_args("handler", "listen", "expected an integer"));
                     call.resolve(rt.listeners().listen(*event, *handler));
                   }},
    module_command{"unlisten",
                   [](runtime& rt, command_call& call) {
                     const command_args args(call);
                     const auto event = event_of(args, "unlisten", call);
                     if (!event) return;
                     const auto id = args.integer("eventId");
                     if (!id)
                       return call.reject(
                           invalid_args("eventId", "unlisten", "expected an integer"));
                     rt.listeners().unlisten(*event, *id);
                     call.resolve(nullptr);
                   }},
    module_command{"emit", [](runtime& rt, command_call& call) { emit(rt, call, "emit"); }},
    module_command{"emit_to", [](runtime& rt, command_call& call) { emit(rt, call, "emit_to"); }},
};

// The path a path command names; refuses the call when it names none.
std::optional<std::string> path_of(command_call& call, std::string_view command) {
  auto path = command_args(call).text("path");
  if (!path) call.reject(invalid_args("path", command, "expected a string"));
  return path;
}

void resolve_paths(runtime& rt, command_call& call, std::string_view command) {
  const auto parts = command_args(call).texts("paths");
  if (!parts) return call.reject(invalid_args("paths", command, "expected a sequence of strings"));
  call.resolve(command == "join" ? paths::join(*parts)
                                 : paths::resolve(rt.base_directory("home").value_or("/"), *parts));
}

constexpr std::array path_commands{
    module_command{"resolve_directory",
                   [](runtime& rt, command_call& call) {
                     const command_args args(call);
                     const auto name = args.text("directory");
                     if (!name)
                       return call.reject(
                           invalid_args("directory", "resolve_directory", "expected a string"));
                     const auto base = rt.base_directory(*name);
                     if (!base) return call.reject("unknown base directory " + *name);
                     call.resolve(paths::join({*base, args.text("path").value_or("")}));
                   }},
    module_command{"resolve",
                   [](runtime& rt, command_call& call) { resolve_paths(rt, call, "resolve"); }},
    module_command{"join",
                   [](runtime& rt, command_call& call) { resolve_paths(rt, call, "join"); }},
    module_command{"normalize",
                   [](runtime&, command_call& call) {
                     if (const auto path = path_of(call, "normalize"))
                       call.resolve(paths::normalize(*path));
                   }},
    module_command{"dirname",
                   [](runtime&, command_call& call) {
                     if (const auto path = path_of(call, "dirname"))
                       call.resolve(paths::dirname(*path));
                   }},
    module_command{"extname",
                   [](runtime&, command_call& call) {
                     if (const auto path = path_of(call, "extname"))
                       call.resolve(paths::extname(*path));
                   }},
    module_command{"is_absolute",
                   [](runtime&, command_call& call) {
                     if (const auto path = path_of(call, "is_absolute"))
                       call.resolve(paths::is_absolute(*path));
                   }},
    module_command{"basename",
                   [](runtime&, command_call& call) {
                     if (const auto path = path_of(call, "basename"))
                       call.resolve(
                           paths::basename(*path, command_args(call).text("ext").value_or("")));
                   }},
};

constexpr std::array webview_commands{
    module_command{"get_all_webviews",
                   [](runtime& rt, command_call& call) {
                     const std::string& label = rt.context().config.windows.front().label;
                     call.resolve(json::array({json{{"label", label}, {"windowLabel", label}}}));
                   }},
};

}  // namespace

bool run_shell_command(std::string_view module, std::string_view command, command_call& call,
                       runtime& rt) {
  if (module == "app") return run_named(std::span(app_commands), command, rt, call);
  if (module == "event") return run_named(std::span(event_commands), command, rt, call);
  if (module == "path") return run_named(std::span(path_commands), command, rt, call);
  if (module == "webview") return run_named(std::span(webview_commands), command, rt, call);
  return false;
}

void emit_event(runtime& rt, std::string_view event, const json& payload) {
  for (const auto& message : rt.listeners().messages(event, payload)) rt.deliver_to_page(message);
}

std::string unavailable_command(std::string_view module, std::string_view command) {
  return "plugin:" + std::string(module) + "|" + std::string(command) +
         " is not available in this program";
}

bool refuse_other_window(command_call& call, std::string_view own_label) {
  const auto label = command_args(call).text("label");
  if (!label || *label == own_label) return false;
  call.reject("window not found: " + *label);
  return true;
}

}  // namespace shell
