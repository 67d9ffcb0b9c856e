#pragma once
// The path helpers page scripts may call: lexical operations on POSIX paths.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::paths {

std::string normalize(std::string_view path);  // "." and ".." resolved lexically; "" -> "."
std::string join(const std::vector<std::string>& parts);
std::string dirname(std::string_view path);
std::string basename(std::string_view path, std::string_view ext = {});
std::string extname(std::string_view path);  // without the dot; "" when there is none
bool is_absolute(std::string_view path);
// Joins onto `base` until an absolute part is met, then normalizes.
std::string resolve(std::string_view base, const std::vector<std::string>& parts);

}  // namespace shell::paths
