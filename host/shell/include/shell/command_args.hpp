#pragma once
// A command's named arguments, and the one text that refuses a call whose arguments are
// missing or of the wrong type.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace shell {

// "invalid args `KEY` for command `COMMAND`: DETAIL"; several keys are listed "`x`, `y`".
std::string invalid_args(std::initializer_list<std::string_view> keys, std::string_view command,
                         std::string_view detail);
inline std::string invalid_args(std::string_view key, std::string_view command,
                                std::string_view detail) {
  return invalid_args({key}, command, detail);
}

// The members of a call's argument object. A bytes payload, or a JSON value that is not an
// object, has no members.
class command_args {
 public:
  explicit command_args(const command_call& call);

  bool is_bytes() const { return bytes_; }
  // The member's value, or nullptr when there is none.
  const json* find(std::string_view key) const;
  // The member's value when it has the type asked for; nothing when it is missing or not.
  std::optional<std::string> text(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<double> number(std::string_view key) const;
  // A number that fits an `int`, its fraction cut off; nothing for a number out of that range.
  std::optional<int> int_number(std::string_view key) const;
  std::optional<std::vector<std::string>> texts(std::string_view key) const;

 private:
  const json* object_ = nullptr;
  bool bytes_ = false;
};

}  // namespace shell
