// The application's native command and the way every call is routed and answered.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "lib.hpp"
#include "shell/builtin_commands.hpp"
#include "shell/command_args.hpp"
#include "shell/listener_table.hpp"
#include "shell/router.hpp"

namespace {

using shell::json;

struct answer {
  int count = 0;
  bool ok = false;
  json value;
};

shell::command_call make_call(std::string name, shell::invoke_payload payload, answer& out,
                              shell::page_origin origin = {true, ""}, std::string window = "main") {
  return shell::command_call(std::move(name), std::move(payload), window, window, std::move(origin),
                             [&out](bool ok, const json& value) {
                               ++out.count;
                               out.ok = ok;
                               out.value = value;
                             });
}

struct greet_case {
  const char* payload;  // JSON text; "BYTES" for a raw payload
  bool ok;
  const char* text;
};

void PrintTo(const greet_case& c, std::ostream* out) {
  *out << c.payload;
}

class Greet : public testing::TestWithParam<greet_case> {};

TEST_P(Greet, AnswersExactlyOnceWithItsText) {
  const auto& c = GetParam();
  answer out;
  shell::invoke_payload payload = std::string_view(c.payload) == "BYTES"
                                      ? shell::invoke_payload(shell::bytes{1, 2, 3})
                                      : shell::invoke_payload(json::parse(c.payload));
  auto call = make_call("greet", std::move(payload), out);
  EXPECT_TRUE(veltrip::dispatch_command(call));
  EXPECT_EQ(out.count, 1);
  EXPECT_EQ(out.ok, c.ok);
  EXPECT_EQ(out.value, json(c.text));
}

#define BAD "invalid args `name` for command `greet`: "
INSTANTIATE_TEST_SUITE_P(
    Payloads, Greet,
    testing::Values(
        greet_case{R"({"name":"Veltrip"})", true, "Hello, Veltrip! You've been greeted from C++!"},
        greet_case{R"({"name":""})", true, "Hello, ! You've been greeted from C++!"},
        greet_case{R"({"name":"<b>\"x\"</b>\n日本 ","extra":1})", true,
                   "Hello, <b>\"x\"</b>\n日本 ! You've been greeted from C++!"},
        greet_case{R"({})", false, BAD "command greet missing required key name"},
        greet_case{R"([1,2])", false, BAD "command greet missing required key name"},
        greet_case{R"("name")", false, BAD "command greet missing required key name"},
        greet_case{R"({"Name":"x"})", false, BAD "command greet missing required key name"},
        greet_case{
            "BYTES", false,
            BAD
            "command greet expected a value for key name but the IPC call used a bytes payload"},
        greet_case{R"({"name":null})", false, BAD "invalid type: null, expected a borrowed string"},
        greet_case{R"({"name":true})", false,
                   BAD "invalid type: boolean `true`, expected a borrowed string"},
        greet_case{R"({"name":false})", false,
                   BAD "invalid type: boolean `false`, expected a borrowed string"},
        greet_case{R"({"name":5})", false,
                   BAD "invalid type: integer `5`, expected a borrowed string"},
        greet_case{R"({"name":-5})", false,
                   BAD "invalid type: integer `-5`, expected a borrowed string"},
        greet_case{R"({"name":18446744073709551615})", false,
                   BAD "invalid type: integer `18446744073709551615`, expected a borrowed string"},
        greet_case{R"({"name":1.5})", false,
                   BAD "invalid type: floating point `1.5`, expected a borrowed string"},
        greet_case{R"({"name":5.0})", false,
                   BAD "invalid type: floating point `5`, expected a borrowed string"},
        greet_case{
            R"({"name":1e21})", false,
            BAD
            "invalid type: floating point `1000000000000000000000`, expected a borrowed string"},
        greet_case{R"({"name":["a"]})", false,
                   BAD "invalid type: sequence, expected a borrowed string"},
        greet_case{R"({"name":{"a":1}})", false,
                   BAD "invalid type: map, expected a borrowed string"}));

TEST(Dispatch, OtherNamesAreNotTaken) {
  for (const char* name : {"Greet", "greet ", " greet", "greeting", ""}) {
    answer out;
    auto call = make_call(name, json::object({{"name", "x"}}), out);
    EXPECT_FALSE(veltrip::dispatch_command(call)) << name;
    EXPECT_EQ(out.count, 0);
  }
}

// A plug-in that records what reached it, and answers only the commands it knows.
struct recording_plugin final : shell::plugin {
  std::vector<std::string> seen;
  std::string_view name() const override { return "opener"; }
  void handle(std::string_view command, shell::command_call& call, shell::runtime&) override {
    seen.emplace_back(command);
    if (command == "open_url") call.resolve("done");
  }
};

// A runtime with plain answers, which records what was sent to the page.
struct recording_runtime final : shell::runtime {
  shell::generated_context ctx;
  shell::listener_table table;
  std::vector<json> delivered;

  recording_runtime() {
    ctx.config.identifier = "com.example.app";
    ctx.config.windows.emplace_back().label = "main";
    ctx.package.name = "Example";
    ctx.package.version = {2, 5, 1, "", ""};
  }
  const shell::generated_context& context() const override { return ctx; }
  std::optional<std::string> open_uri(const std::string&,
                                      const std::optional<std::string>&) override {
    return std::nullopt;
  }
  std::string engine_version() const override { return "9.8.7"; }
  std::optional<std::string> base_directory(std::string_view name) const override {
    if (name == "home") return "/home/u";
    if (name == "appData") return "/home/u/.local/share/com.example.app";
    return std::nullopt;
  }
  shell::listener_table& listeners() override { return table; }
  void deliver_to_page(std::string_view message) override {
    delivered.push_back(json::parse(message));
  }
};

// Routes one call and returns its answer once the call is gone.
answer route_call(shell::router& router, shell::runtime& rt, std::string name,
                  shell::invoke_payload payload = json::object({{"name", "n"}}),
                  shell::page_origin origin = {true, ""}, std::string window = "main") {
  answer out;
  {
    auto call =
        make_call(std::move(name), std::move(payload), out, std::move(origin), std::move(window));
    router.route(call, rt);
  }
  EXPECT_EQ(out.count, 1);
  return out;
}

TEST(Router, RoutesAndAnswersEveryCallOnce) {
  shell::access_rules rules;
  for (const char* key : {"plugin:opener|open_url", "plugin:opener|open_other",
                          "plugin:window|title", "plugin:tray|new"})
    rules.allowed[key].push_back({true, "", {"main"}, {}});
  std::vector<std::unique_ptr<shell::plugin>> plugins;
  plugins.push_back(std::make_unique<recording_plugin>());
  auto& recorder = static_cast<recording_plugin&>(*plugins.front());
  std::vector<std::string> builtins;
  shell::router router(
      rules, veltrip::dispatch_command, plugins,
      [&](std::string_view module, std::string_view command, shell::command_call&) {
        builtins.push_back(std::string(module) + "|" + std::string(command));
        return module == "window";  // takes the window's commands, but answers none
      });
  recording_runtime rt;
  const auto route = [&](std::string name, shell::page_origin origin = {true, ""},
                         std::string window = "main") {
    return route_call(router, rt, std::move(name), json::object({{"name", "n"}}), std::move(origin),
                      std::move(window));
  };

  EXPECT_EQ(route("greet").value, "Hello, n! You've been greeted from C++!");
  EXPECT_EQ(route("greet", {false, "https://evil.example/"}).value,
            "Command greet not allowed by ACL");
  EXPECT_EQ(route("GREET").value, "Command GREET not found");
  EXPECT_EQ(route("plugin:opener|open_url").value, "done");
  EXPECT_EQ(route("plugin:opener|open_url", {false, "https://evil.example/"}).value,
            "Command plugin:opener|open_url not allowed by ACL");
  EXPECT_EQ(route("plugin:opener|open_url", {true, ""}, "other").value,
            "Command plugin:opener|open_url not allowed by ACL");
  EXPECT_EQ(route("plugin:opener|open_path").value,
            "Command plugin:opener|open_path not allowed by ACL");
  EXPECT_EQ(route("plugin:nothing|at_all").value,
            "Command plugin:nothing|at_all not allowed by ACL");
  // A plug-in or built-in that leaves an admitted call unanswered: the call answers itself.
  EXPECT_EQ(route("plugin:opener|open_other").value, "Command plugin:opener|open_other not found");
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"open_url", "open_other"}));
  EXPECT_EQ(route("plugin:window|title").value, "Command plugin:window|title not found");
  // An admitted built-in that nothing offers.
  EXPECT_EQ(route("plugin:tray|new").value, "plugin:tray|new is not available in this program");
  EXPECT_EQ(builtins, (std::vector<std::string>{"window|title", "tray|new"}));
}

TEST(CommandCall, IsAnsweredOnceEvenWhenMovedOrDropped) {
  answer out;
  {
    auto first = make_call("anything", json::object(), out);
    shell::command_call moved(std::move(first));
    EXPECT_EQ(out.count, 0);
  }
  EXPECT_EQ(out.count, 1);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value, "Command anything not found");

  answer resolved;
  {
    auto call = make_call("anything", json::object(), resolved);
    call.resolve(1);
    call.reject(2);
  }
  EXPECT_EQ(resolved.count, 1);
  EXPECT_TRUE(resolved.ok);
  EXPECT_EQ(resolved.value, 1);
}

// The shell's own modules that need no window, through the router as a page calls them.
struct shell_case {
  const char* key;
  const char* args;  // JSON text; "BYTES" for a raw payload
  bool ok;
  const char* value;  // JSON text
};

void PrintTo(const shell_case& c, std::ostream* out) {
  *out << c.key << " " << c.args;
}

class ShellCommands : public testing::TestWithParam<shell_case> {};

TEST_P(ShellCommands, AnswerFromPlainValues) {
  const auto& c = GetParam();
  shell::access_rules rules;
  rules.allowed[c.key].push_back({true, "", {"main"}, {}});
  std::vector<std::unique_ptr<shell::plugin>> plugins;
  shell::router router(rules, nullptr, plugins, nullptr);
  recording_runtime rt;
  const auto payload = std::string_view(c.args) == "BYTES"
                           ? shell::invoke_payload(shell::bytes{1})
                           : shell::invoke_payload(json::parse(c.args));
  const answer out = route_call(router, rt, c.key, payload);
  EXPECT_EQ(out.ok, c.ok);
  EXPECT_EQ(out.value, json::parse(c.value));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ShellCommands,
    testing::Values(
        shell_case{"plugin:app|app_version", "{}", true, R"("2.5.1")"},
        shell_case{"plugin:app|app_name", "{}", true, R"("Example")"},
        shell_case{"plugin:app|app_identifier", "{}", true, R"("com.example.app")"},
        shell_case{"plugin:app|shell_version", "{}", true, R"("9.8.7")"},
        shell_case{"plugin:app|packaging_type", "{}", true, "null"},
        shell_case{"plugin:app|supports_multiple_windows", "{}", true, "false"},
        shell_case{"plugin:app|no_such_command", "{}", false,
                   R"("plugin:app|no_such_command is not available in this program")"},
        shell_case{"plugin:webview|get_all_webviews", "{}", true,
                   R"([{"label":"main","windowLabel":"main"}])"},
        shell_case{"plugin:path|join", R"({"paths":["/a","b/../c","d.txt"]})", true,
                   R"("/a/c/d.txt")"},
        shell_case{"plugin:path|resolve", R"({"paths":["x","../y"]})", true, R"("/home/u/y")"},
        shell_case{"plugin:path|basename", R"({"path":"/a/b.txt","ext":".txt"})", true, R"("b")"},
        shell_case{"plugin:path|is_absolute", R"({"path":"a/b"})", true, "false"},
        shell_case{"plugin:path|resolve_directory", R"({"directory":"appData","path":"x"})", true,
                   R"("/home/u/.local/share/com.example.app/x")"},
        shell_case{"plugin:path|resolve_directory", R"({"directory":"nowhere"})", false,
                   R"("unknown base directory nowhere")"},
        shell_case{
            "plugin:path|resolve_directory", "{}", false,
            R"("invalid args `directory` for command `resolve_directory`: expected a string")"},
        shell_case{"plugin:path|join", R"({"paths":["a",1]})", false,
                   R"("invalid args `paths` for command `join`: expected a sequence of strings")"},
        shell_case{"plugin:path|dirname", "BYTES", false,
                   R"("invalid args `path` for command `dirname`: expected a string")"},
        shell_case{"plugin:event|listen", R"({"handler":1})", false,
                   R"("invalid args `event` for command `listen`: expected a string")"},
        shell_case{"plugin:event|listen", R"({"event":"e","handler":"1"})", false,
                   R"("invalid args `handler` for command `listen`: expected an integer")"},
        shell_case{"plugin:event|unlisten", R"({"event":"e"})", false,
                   R"("invalid args `eventId` for command `unlisten`: expected an integer")"},
        shell_case{"plugin:event|emit", R"({"payload":1})", false,
                   R"("invalid args `event` for command `emit`: expected a string")"}));

TEST(ShellCommands, EventsReachTheirListenersUntilUnlistened) {
  shell::access_rules rules;
  for (const char* key : {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit_to"})
    rules.allowed[key].push_back({true, "", {"main"}, {}});
  std::vector<std::unique_ptr<shell::plugin>> plugins;
  shell::router router(rules, nullptr, plugins, nullptr);
  recording_runtime rt;
  const auto call = [&](const char* key, json args) {
    const answer out = route_call(router, rt, key, std::move(args));
    EXPECT_TRUE(out.ok) << key << ": " << out.value;
    return out.value;
  };
  const json first = call("plugin:event|listen", {{"event", "ping"}, {"handler", 10}});
  const json second = call("plugin:event|listen", {{"event", "ping"}, {"handler", 11}});
  call("plugin:event|listen", {{"event", "other"}, {"handler", 12}});
  EXPECT_NE(first, second);

  call("plugin:event|emit_to", {{"event", "ping"}, {"payload", {{"n", 1}}}});
  EXPECT_EQ(
      rt.delivered,
      (std::vector<json>{
          {{"id", 10}, {"payload", {{"event", "ping"}, {"id", first}, {"payload", {{"n", 1}}}}}},
          {{"id", 11},
           {"payload", {{"event", "ping"}, {"id", second}, {"payload", {{"n", 1}}}}}}}));

  rt.delivered.clear();
  call("plugin:event|unlisten", {{"event", "ping"}, {"eventId", first}});
  call("plugin:event|emit_to", {{"event", "ping"}});
  ASSERT_EQ(rt.delivered.size(), 1u);
  EXPECT_EQ(rt.delivered[0]["id"], 11);
  EXPECT_EQ(rt.delivered[0]["payload"]["payload"], nullptr);
}

// A dropped file's name is the system's bytes: they reach the page, never end the program.
TEST(ShellCommands, AnEventWithBytesThatAreNotUtf8ReachesThePageRepaired) {
  recording_runtime rt;
  rt.table.listen("veltrip://drag-drop", 4);
  shell::emit_event(rt, "veltrip://drag-drop", {{"paths", {"/tmp/caf\xE9 \xFF\xFE.txt"}}});
  ASSERT_EQ(rt.delivered.size(), 1u);
  EXPECT_EQ(rt.delivered[0]["payload"]["payload"]["paths"][0],
            "/tmp/caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD.txt");
}

// The real opener: what the system cannot look at is refused with its reason.
TEST(Opener, RevealRefusesPathsItCannotLookAt) {
  shell::access_rules rules;
  rules.allowed["plugin:opener|reveal_item_in_dir"].push_back({true, "", {"main"}, {}});
  std::vector<std::unique_ptr<shell::plugin>> plugins;
  plugins.push_back(shell::make_opener_plugin(false));
  shell::router router(rules, nullptr, plugins, nullptr);
  recording_runtime rt;
  const std::string with_nul = std::string("/tmp\0/x", 7);
  std::vector<std::pair<std::string, std::string>> cases{
      {with_nul, "cannot reveal " + with_nul + ": no such file"},
      {"relative/x", "cannot reveal relative/x: no such file"},
      {"/no/such/file", "cannot reveal /no/such/file: no such file"}};
#ifndef _WIN32
  // A name longer than the system takes is an error of the lookup, not a missing file.
  const std::string long_name = "/tmp/" + std::string(300, 'a');
  cases.emplace_back(long_name, "cannot reveal " + long_name + ": File name too long");
#endif
  for (const auto& [path, text] : cases) {
    const answer out = route_call(router, rt, "plugin:opener|reveal_item_in_dir",
                                  json{{"paths", json::array({path})}});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value, text);
  }
}

TEST(CommandArgs, SeveralKeysAreListedInTheRefusal) {
  EXPECT_EQ(shell::invalid_args({"x", "y"}, "monitor_from_point", "expected numbers"),
            "invalid args `x`, `y` for command `monitor_from_point`: expected numbers");
}

// Page numbers that go where the system wants an `int`.
TEST(CommandArgs, IntNumbersAreRangeChecked) {
  const std::vector<std::pair<json, std::optional<int>>> cases = {
      {1, 1},
      {-7.9, -7},
      {2147483647.9, 2147483647},
      {-2147483648.0, std::numeric_limits<int>::min()},
      {2147483648.0, std::nullopt},
      {-2147483649.0, std::nullopt},
      {1e300, std::nullopt},
      {-1e300, std::nullopt},
      {18446744073709551615u, std::nullopt},
      {"1", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    answer out;
    const auto call = make_call("x", json{{"n", value}}, out);
    EXPECT_EQ(shell::command_args(call).int_number("n"), expected) << value;
  }
  answer out;
  const auto call =
      make_call("x", json{{"n", std::numeric_limits<double>::infinity()}, {"m", NAN}}, out);
  EXPECT_EQ(shell::command_args(call).int_number("n"), std::nullopt);
  EXPECT_EQ(shell::command_args(call).int_number("m"), std::nullopt);
}

TEST(BridgeMessage, ParsesTheEnvelope) {
  auto m = shell::parse_bridge_message(R"({"id":7,"cmd":"greet","args":{"name":"x"}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, 7);
  EXPECT_EQ(m->cmd, "greet");
  EXPECT_EQ(std::get<json>(m->payload), json({{"name", "x"}}));

  m = shell::parse_bridge_message(R"({"id":8,"cmd":"greet","bytes":"AAEC/w=="})");
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<shell::bytes>(m->payload), (shell::bytes{0, 1, 2, 255}));

  m = shell::parse_bridge_message(R"({"id":9,"cmd":"greet"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<json>(m->payload), json::object());

  for (const char* bad :
       {"", "[]", "{\"id\":1}", "{\"cmd\":5}", "{\"cmd\":\"x\",\"bytes\":\"@@\"}"})
    EXPECT_FALSE(shell::parse_bridge_message(bad)) << bad;

  EXPECT_EQ(json::parse(shell::bridge_reply(3, false, "no")),
            json({{"id", 3}, {"ok", false}, {"value", "no"}}));
  // What the system reports (a monitor's name, an error) need not be UTF-8.
  EXPECT_EQ(json::parse(shell::bridge_reply(4, true, "\xC3(")),
            json({{"id", 4}, {"ok", true}, {"value", "\xEF\xBF\xBD("}}));
}

// Copying or writing a value recurses, so nesting is bounded where a message is read.
TEST(BridgeMessage, NestingIsBounded) {
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  const auto message = [](const std::string& id, const std::string& args) {
    return R"({"id":)" + id + R"(,"cmd":"plugin:event|emit","args":)" + args + "}";
  };
  EXPECT_TRUE(shell::parse_bridge_message(message("1", nested(shell::max_bridge_depth))));
  EXPECT_FALSE(shell::parse_bridge_message(message("1", nested(shell::max_bridge_depth + 1))));
  EXPECT_FALSE(shell::parse_bridge_message(message(nested(1 << 20), "{}")));
  EXPECT_FALSE(shell::parse_bridge_message(message("1", R"({"payload":)" + nested(1 << 20) + "}")));
}

}  // namespace

// A backend with one window answers window commands for that window only.
TEST(WindowCommands, AnotherWindowsLabelIsRefused) {
  for (const auto& [args, refused] : std::vector<std::pair<json, bool>>{
           {json::object(), false}, {{{"label", "main"}}, false}, {{{"label", "other"}}, true}}) {
    answer out;
    {
      auto call = make_call("plugin:window|title", args, out);
      EXPECT_EQ(shell::refuse_other_window(call, "main"), refused) << args;
      if (!refused) call.resolve("answered");
    }
    EXPECT_EQ(out.ok, !refused);
    EXPECT_EQ(out.value, refused ? json("window not found: other") : json("answered"));
  }
}
