#include "shell/permission_store.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

namespace shell {

void permission_store::load() {
  answers_.clear();
  std::ifstream in(file_);
  if (!in) return;
  const auto doc = nlohmann::json::parse(in, nullptr, false);
  if (!doc.is_object()) return;
  for (const auto& [origin, allowed] : doc.items()) {
    if (allowed.is_boolean()) answers_[origin] = allowed.get<bool>();
  }
}

std::optional<bool> permission_store::answer(const std::string& origin) const {
  const auto found = answers_.find(origin);
  if (found == answers_.end()) return std::nullopt;
  return found->second;
}

// Why the file could not be written, or nothing when it was.
std::optional<std::string> permission_store::save() const {
  const auto failed = [this](const std::string& cause) {
    return "cannot save the permission answers in " + file_.string() + ": " + cause;
  };
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  if (error) return failed(error.message());
  // An origin is the engine's text for an address: replaced, never thrown on, if not UTF-8.
  const std::string text =
      nlohmann::json(answers_).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  auto temporary = file_;
  temporary += ".new";  // not through string(), which is in the local code page on Windows
  {
    errno = 0;
    std::ofstream out(temporary, std::ios::trunc | std::ios::binary);
    if (!out) return failed(errno ? std::strerror(errno) : "cannot create " + temporary.string());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return failed(errno ? std::strerror(errno) : "write failed");
  }
  std::filesystem::rename(temporary, file_, error);
  if (error) return failed(error.message());
  return std::nullopt;
}

bool permission_store::remember(const std::string& origin, bool allowed) {
  answers_[origin] = allowed;
  save_error_ = save();
  if (save_error_ && !std::exchange(reported_, true)) {
    const std::string line = *save_error_ + "; the answer holds until the program ends\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  return !save_error_;
}

}  // namespace shell
