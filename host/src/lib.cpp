#include "lib.hpp"

#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>

#include "embedded.hpp"
#include "shell/command_args.hpp"
#include "shell/fatal.hpp"
#include "shell/thread.hpp"

namespace veltrip {

namespace {

constexpr std::size_t worker_stack_size = 8 * 1024 * 1024;

// Builds the context on a worker with an 8 MiB stack, and waits for it.
shell::generated_context build_context_on_worker(shell::content_table_parts parts) {
  std::optional<shell::generated_context> context;
  const auto error = shell::run_on_thread("create-context", worker_stack_size, [&] {
    try {
      context = build_context(parts);
    } catch (const std::exception& e) {
      shell::report_fatal(e.what());
    } catch (...) {
      shell::report_fatal("unknown error");
    }
  });
  if (error) shell::fatal("unable to create thread with 8MiB stack: " + *error);
  if (!context) {
    std::fputs("failed to create the generated context\n", stderr);
    std::fflush(stderr);
    std::_Exit(shell::fatal_exit_code);
  }
  return std::move(*context);
}

// Shortest text that reads back as the same number, written out without an exponent.
std::string shortest_number(double value) {
  char buffer[400];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return error == std::errc{} ? std::string(buffer, end) : std::to_string(value);
}

}  // namespace

std::string describe_json_value(const shell::json& value) {
  switch (value.type()) {
    case shell::json::value_t::null:
      return "null";
    case shell::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case shell::json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case shell::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case shell::json::value_t::number_float:
      return "floating point `" + shortest_number(value.get<double>()) + "`";
    case shell::json::value_t::array:
      return "sequence";
    case shell::json::value_t::object:
      return "map";
    case shell::json::value_t::string:
      return "string " + value.dump(-1, ' ', false, shell::json::error_handler_t::replace);
    default:
      return "unknown value";
  }
}

std::string greet(std::string_view name) {
  return "Hello, " + std::string(name) + "! You've been greeted from C++!";
}

bool dispatch_command(shell::command_call& call) {
  if (call.name() != "greet") return false;
  const shell::command_args args(call);
  const auto refuse = [&call](std::string_view why) {
    call.reject(shell::invalid_args("name", "greet", why));
  };
  const shell::json* name = args.find("name");
  if (args.is_bytes())
    refuse("command greet expected a value for key name but the IPC call used a bytes payload");
  else if (!name)
    refuse("command greet missing required key name");
  else if (!name->is_string())
    refuse("invalid type: " + describe_json_value(*name) + ", expected a borrowed string");
  else
    call.resolve(greet(name->get_ref<const std::string&>()));
  return true;
}

void run_host() {
  shell::builder app;
  app.plugin(shell::make_opener_plugin(true));
  app.invoke_handler(dispatch_command);
  shell::generated_context context = build_context_on_worker(embedded::content());
  if (const auto error = std::move(app).run(std::move(context))) {
    if (error->setup) shell::fatal("Failed to setup app: " + error->text);
    shell::fatal("error while running the application: " + error->text);
  }
}

}  // namespace veltrip
