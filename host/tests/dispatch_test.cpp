// The application's native command and the way every call is routed and answered.

#include <gtest/gtest.h>

#include "lib.hpp"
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

// A plug-in that records what reached it.
struct recording_plugin final : shell::plugin {
  std::vector<std::string> seen;
  std::string_view name() const override { return "opener"; }
  void handle(std::string_view command, shell::command_call& call, shell::runtime&) override {
    seen.emplace_back(command);
    call.resolve("done");
  }
};

struct null_runtime final : shell::runtime {
  shell::generated_context ctx;
  const shell::generated_context& context() const override { return ctx; }
  std::optional<std::string> open_uri(const std::string&,
                                      const std::optional<std::string>&) override {
    return std::nullopt;
  }
};

TEST(Router, RoutesAndAnswersEveryCallOnce) {
  shell::access_rules rules;
  rules.allowed["plugin:opener|open_url"].push_back({true, "", {"main"}, {}});
  rules.allowed["plugin:window|title"].push_back({true, "", {"main"}, {}});
  std::vector<std::unique_ptr<shell::plugin>> plugins;
  plugins.push_back(std::make_unique<recording_plugin>());
  auto& recorder = static_cast<recording_plugin&>(*plugins.front());
  std::vector<std::string> builtins;
  shell::router router(
      rules, veltrip::dispatch_command, plugins,
      [&](std::string_view module, std::string_view command, shell::command_call&) {
        builtins.push_back(std::string(module) + "|" + std::string(command));
      });
  null_runtime rt;
  const auto route = [&](std::string name, shell::page_origin origin = {true, ""},
                         std::string window = "main") {
    answer out;
    auto call = make_call(std::move(name), json::object({{"name", "n"}}), out, std::move(origin),
                          std::move(window));
    router.route(call, rt);
    EXPECT_EQ(out.count, 1);
    return out;
  };

  EXPECT_EQ(route("greet").value, "Hello, n! You've been greeted from C++!");
  EXPECT_EQ(route("greet", {false, "https://evil.example/"}).value,
            "Command greet not allowed by ACL");
  EXPECT_EQ(route("GREET").value, "Command GREET not found");
  EXPECT_EQ(route("plugin:opener|open_url").value, "done");
  EXPECT_EQ(recorder.seen, std::vector<std::string>{"open_url"});
  EXPECT_EQ(route("plugin:opener|open_url", {false, "https://evil.example/"}).value,
            "Command plugin:opener|open_url not allowed by ACL");
  EXPECT_EQ(route("plugin:opener|open_url", {true, ""}, "other").value,
            "Command plugin:opener|open_url not allowed by ACL");
  EXPECT_EQ(route("plugin:opener|open_path").value,
            "Command plugin:opener|open_path not allowed by ACL");
  EXPECT_EQ(route("plugin:nothing|at_all").value,
            "Command plugin:nothing|at_all not allowed by ACL");
  // An admitted built-in that leaves the call unanswered is still answered by the shell.
  EXPECT_EQ(route("plugin:window|title").value, "Command plugin:window|title not found");
  EXPECT_EQ(builtins, std::vector<std::string>{"window|title"});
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
}

}  // namespace
