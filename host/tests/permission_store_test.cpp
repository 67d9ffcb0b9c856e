// The remembered answers to permission questions: written at once, read back at the next
// start, and a folder that cannot hold them is reported, not ignored.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/permission_store.hpp"

namespace {

namespace fs = std::filesystem;

fs::path fresh_folder(const char* name) {
  const fs::path folder = fs::path(testing::TempDir()) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

TEST(PermissionStore, AnswersOutliveTheRun) {
  const fs::path file = fresh_folder("permissions-kept") / "data" / "permissions.json";
  shell::permission_store first(file);
  first.load();
  EXPECT_EQ(first.answer("veltrip://localhost"), std::nullopt);
  EXPECT_TRUE(first.remember("veltrip://localhost", true));
  EXPECT_TRUE(first.remember("https://other.example", false));
  EXPECT_EQ(first.save_error(), std::nullopt);

  shell::permission_store second(file);
  second.load();
  EXPECT_EQ(second.answers(), first.answers());
  EXPECT_FALSE(fs::exists(file.string() + ".new"));
}

TEST(PermissionStore, AFolderThatCannotHoldTheAnswersIsReportedOnce) {
  // A file where the data folder should be: no directory can be made there, even for root.
  const fs::path blocker = fresh_folder("permissions-blocked") / "data";
  std::ofstream(blocker) << "not a folder";
  const fs::path file = blocker / "permissions.json";
  shell::permission_store store(file);
  store.load();

  testing::internal::CaptureStderr();
  EXPECT_FALSE(store.remember("veltrip://localhost", true));
  EXPECT_FALSE(store.remember("veltrip://localhost", false));
  const std::string log = testing::internal::GetCapturedStderr();

  const std::string reason = "cannot save the permission answers in " + file.string() + ": ";
  ASSERT_TRUE(store.save_error());
  EXPECT_TRUE(store.save_error()->starts_with(reason)) << *store.save_error();
  EXPECT_NE(store.save_error()->find("Not a directory"), std::string::npos) << *store.save_error();
  EXPECT_EQ(log, *store.save_error() + "; the answer holds until the program ends\n");
  // The answer still holds for this run.
  EXPECT_EQ(store.answer("veltrip://localhost"), false);
}

}  // namespace
