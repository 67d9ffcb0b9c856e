// The compiled-in grant, access resolution and the opener's address scope.

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "embedded.hpp"
#include "lib.hpp"
#include "shell/access_rules.hpp"

namespace {

const shell::access_rules& rules() {
  static const shell::access_rules acl = veltrip::build_context(veltrip::embedded::content()).acl;
  return acl;
}

const shell::page_origin local{true, ""};

TEST(AccessRules, TheGrantResolvesTo94KeysByModule) {
  std::map<std::string, int> per_module;
  for (const auto& [key, list] : rules().allowed) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    per_module[key.substr(7, key.find('|') - 7)]++;
    ASSERT_EQ(list.size(), 1u) << key;
    EXPECT_TRUE(list[0].local);
    EXPECT_EQ(list[0].windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(list[0].webviews.empty());
  }
  EXPECT_EQ(rules().allowed.size(), 94u);
  EXPECT_EQ(per_module, (std::map<std::string, int>{{"app", 8},
                                                    {"event", 4},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"path", 8},
                                                    {"resources", 1},
                                                    {"tray", 12},
                                                    {"webview", 4},
                                                    {"window", 28},
                                                    {"opener", 2}}));
  EXPECT_TRUE(rules().denied.empty());
  ASSERT_NE(rules().global_scope("opener"), nullptr);
  EXPECT_EQ(rules().global_scopes.size(), 1u);
}

struct access_case {
  const char* key;
  const char* window;
  bool local;
  bool admitted;
};

void PrintTo(const access_case& c, std::ostream* out) {
  *out << c.key << " from " << c.window << (c.local ? " (local)" : " (remote)");
}

class Resolve : public testing::TestWithParam<access_case> {};

TEST_P(Resolve, AdmitsOnlyGrantedKeysForMainFromLocalPages) {
  const auto& c = GetParam();
  const shell::page_origin origin{c.local, c.local ? "" : "https://share.veltrip.example/"};
  EXPECT_EQ(rules().resolve(c.key, c.window, c.window, origin).has_value(), c.admitted);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Resolve,
    testing::Values(access_case{"plugin:window|title", "main", true, true},
                    access_case{"plugin:app|app_version", "main", true, true},
                    access_case{"plugin:event|listen", "main", true, true},
                    access_case{"plugin:opener|open_url", "main", true, true},
                    access_case{"plugin:opener|reveal_item_in_dir", "main", true, true},
                    access_case{"plugin:window|set_title", "main", true, false},
                    access_case{"plugin:window|close", "main", true, false},
                    access_case{"plugin:window|create", "main", true, false},
                    access_case{"plugin:webview|create_webview", "main", true, false},
                    access_case{"plugin:opener|open_path", "main", true, false},
                    access_case{"plugin:nothing|here", "main", true, false},
                    access_case{"plugin:window|title", "main2", true, false},
                    access_case{"plugin:window|title", "Main", true, false},
                    access_case{"plugin:window|title", "main", false, false},
                    access_case{"plugin:opener|open_url", "main", false, false}));

TEST(Glob, MatchesWholeLabelsCaseSensitively) {
  struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {{"main", "main", true},
               {"main", "main2", false},
               {"main", "MAIN", false},
               {"ma*", "main", true},
               {"*", "", true},
               {"m?in", "main", true},
               {"m?in", "min", false},
               {"[lm]ain", "main", true},
               {"[!m]ain", "main", false},
               {"[a-c]x", "bx", true},
               {"a*b*c", "aXbYc", true},
               {"a*b", "a/x/b", true},
               {"https://*", "https://a/b?c", true},
               {"[", "[", true}};
  for (const auto& c : cases)
    EXPECT_EQ(shell::glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(OpenerScope, AdmitsFourSchemesWithoutAProgram) {
  const shell::command_scope& scope = *rules().global_scope("opener");
  for (const char* url :
       {"https://example.com/a?b#c", "http://x", "mailto:a@b.c", "tel:+81-3-0000", "https://"})
    EXPECT_TRUE(scope.admits(url, std::nullopt)) << url;
  for (const char* url : {"file:///etc/passwd", "ftp://x/y", "HTTPS://example.com", "Mailto:a@b",
                          "javascript:alert(1)", "data:text/html,x", "blob:veltrip://localhost/1",
                          " https://x", "veltrip://localhost/"})
    EXPECT_FALSE(scope.admits(url, std::nullopt)) << url;
  EXPECT_FALSE(scope.admits("https://example.com", std::string("firefox")));
}

}  // namespace

#include "shell/path_ops.hpp"

namespace {

TEST(PathHelpers, LexicalOperations) {
  using namespace shell::paths;
  EXPECT_EQ(normalize("/a/./b/../c//d/"), "/a/c/d");
  EXPECT_EQ(normalize("../a/.."), "..");
  EXPECT_EQ(normalize("/../x"), "/x");
  EXPECT_EQ(normalize(""), ".");
  EXPECT_EQ(join({"/home/u", "", "docs/../music", "a.mp3"}), "/home/u/music/a.mp3");
  EXPECT_EQ(dirname("/a/b/"), "/a");
  EXPECT_EQ(dirname("/a"), "/");
  EXPECT_EQ(dirname("a"), ".");
  // Named in full: a bare `basename` with a literal is the C library's, which returns a pointer.
  EXPECT_EQ(shell::paths::basename("/a/b.tar.gz"), "b.tar.gz");
  EXPECT_EQ(shell::paths::basename("/a/b.tar.gz", ".gz"), "b.tar");
  EXPECT_EQ(extname("/a/b.tar.gz"), "gz");
  EXPECT_EQ(extname("/a/.hidden"), "");
  EXPECT_TRUE(is_absolute("/x"));
  EXPECT_FALSE(is_absolute("x/y"));
  EXPECT_EQ(resolve("/home/u", {"a", "/etc", "b/../c"}), "/etc/c");
}

}  // namespace
