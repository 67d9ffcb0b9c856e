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
  // Remembers an answer and writes the file at once (atomically, by rename); false when it
  // could not be written. The answer then holds for this run only, and the question comes
  // again at the next start: the first such failure of a run is written to standard error
  // with its cause, and the latest one is kept in `save_error`.
  bool remember(const std::string& origin, bool allowed);
  const std::map<std::string, bool>& answers() const { return answers_; }
  const std::optional<std::string>& save_error() const { return save_error_; }

 private:
  std::optional<std::string> save() const;

  std::filesystem::path file_;
  std::map<std::string, bool> answers_;
  std::optional<std::string> save_error_;
  bool reported_ = false;
};

}  // namespace shell
