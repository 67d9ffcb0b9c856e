#pragma once
// The user's answers to permission questions, remembered per origin in the data folder.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace shell {

class permission_store {
 public:
  explicit permission_store(std::filesystem::path file) : file_(std::move(file)) {}

  // Reads the file; a missing or unreadable one holds no answers.
  void load();
  std::optional<bool> answer(const std::string& origin) const;
  // Remembers an answer and writes the file at once (atomically, by rename).
  bool remember(const std::string& origin, bool allowed);
  const std::map<std::string, bool>& answers() const { return answers_; }

 private:
  std::filesystem::path file_;
  std::map<std::string, bool> answers_;
};

}  // namespace shell
