#include "shell/command_args.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace shell {

std::string invalid_args(std::initializer_list<std::string_view> keys, std::string_view command,
                         std::string_view detail) {
  std::string text = "invalid args ";
  const char* separator = "";
  for (const auto key : keys) {
    text += std::exchange(separator, ", ");
    text += '`';
    text += key;
    text += '`';
  }
  text += " for command `";
  text += command;
  text += "`: ";
  text += detail;
  return text;
}

command_args::command_args(const command_call& call) {
  const json* value = std::get_if<json>(&call.payload());
  bytes_ = value == nullptr;
  if (value && value->is_object()) object_ = value;
}

const json* command_args::find(std::string_view key) const {
  if (!object_) return nullptr;
  const auto found = object_->find(key);
  return found == object_->end() ? nullptr : &*found;
}

std::optional<std::string> command_args::text(std::string_view key) const {
  const json* value = find(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::int64_t> command_args::integer(std::string_view key) const {
  const json* value = find(key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  return value->get<std::int64_t>();
}

std::optional<double> command_args::number(std::string_view key) const {
  const json* value = find(key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<int> command_args::int_number(std::string_view key) const {
  const auto value = number(key);
  // Converting a double outside the range is undefined, so the range is checked first, on the
  // value with its fraction cut off. JSON holds no infinities or NaN, but a caller may.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  const double whole = std::trunc(*value);
  if (whole < std::numeric_limits<int>::min() || whole > std::numeric_limits<int>::max())
    return std::nullopt;
  return static_cast<int>(whole);
}

std::optional<std::vector<std::string>> command_args::texts(std::string_view key) const {
  const json* value = find(key);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *value) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace shell
