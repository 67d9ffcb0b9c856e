// The build-time generator of the embedded tables, run as the build runs it, on content
// whose file names and pages a careless generator would get wrong.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs a command; its standard output and error, and its exit status.
std::pair<std::string, int> run(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

fs::path content_folder(const char* name, const std::vector<std::string>& files) {
  const fs::path folder = fs::path(testing::TempDir()) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const auto& file : files) {
    fs::create_directories((folder / file).parent_path());
    std::ofstream(folder / file) << "x";
  }
  return folder;
}

std::string embed(const fs::path& content, const fs::path& out) {
  return std::string(VELTRIP_EMBED_TOOL) + " --out " + quoted(out) + " --content " +
         quoted(content) + " --content-table fixture::content";
}

// Every key reads back, compiled, as the file's name, whatever bytes the name holds.
TEST(Embed, KeysHoldAnyFileName) {
  const std::vector<std::string> names = {"q\"uote.js",   "back\\slash.css", "line\nbreak.txt",
                                          "tab\there",    "tri?\?/graph.js", "日本語.html",
                                          "\x01\x7F.bin", "end\\",           "*/ comment.js"};
  const fs::path folder = content_folder("embed-names", names);
  const fs::path generated = folder.parent_path() / "embed-names.cpp";
  const auto [log, status] = run(embed(folder, generated));
  ASSERT_EQ(status, 0) << log;

  const fs::path reader = folder.parent_path() / "embed-names-reader.cpp";
  std::ofstream(reader) << R"(#include <cstdio>
#include "shell/content_table.hpp"
namespace fixture { shell::content_table_parts content(); }
int main() {
  for (const auto& entry : fixture::content().entries) {
    for (const unsigned char c : entry.key) std::printf("%02x", c);
    std::printf("\n");
  }
})";
  const fs::path program = folder.parent_path() / "embed-names-reader";
  const auto [compiled, compile_status] =
      run(std::string(VELTRIP_CXX) + " -std=c++20 -I " VELTRIP_SOURCE_DIR "/host/shell/include " +
          quoted(reader) + " " + quoted(generated) + " -o " + quoted(program));
  ASSERT_EQ(compile_status, 0) << compiled;

  std::set<std::string> expected;
  for (const auto& name : names) {
    std::string hex;
    for (const unsigned char c : "/" + name) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x", c);
      hex += digits;
    }
    expected.insert(hex + "\n");
  }
  const auto [keys, run_status] = run(quoted(program));
  ASSERT_EQ(run_status, 0);
  std::set<std::string> read;
  for (std::size_t at = 0; at < keys.size();) {
    const auto end = keys.find('\n', at) + 1;
    read.insert(keys.substr(at, end - at));
    at = end;
  }
  EXPECT_EQ(read, expected);
}

// A page whose script carries a digest must name the script; the build says which page.
TEST(Embed, AScriptDigestWithoutAnAddressStopsTheBuild) {
  const fs::path folder = content_folder("embed-empty-src", {});
  std::ofstream(folder / "index.html")
      << R"(<!DOCTYPE html><script src="" integrity="sha256-AAAA"></script>)";
  const auto [log, status] = run(embed(folder, folder.parent_path() / "embed-empty-src.cpp"));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(log, "embed: /index.html: a script with an integrity digest has an empty src\n");
}

}  // namespace
