// The access description parser on any pair of texts: a description it cannot use is refused
// with an exception of JSON's or an invalid argument, never anything worse, and what it
// accepts is a table of command keys of the form "plugin:MODULE|COMMAND".

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "shell/access_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string permissions = in.ConsumeRandomLengthString();
  const std::string capability = in.ConsumeRemainingBytesAsString();
  shell::access_rules rules;
  try {
    rules = shell::resolve_grant(permissions, capability);
  } catch (const nlohmann::json::exception&) {
    return 0;
  } catch (const std::invalid_argument&) {
    return 0;
  }
  for (const auto& [key, list] : rules.allowed) {
    if (!key.starts_with("plugin:") || key.find('|') == std::string::npos || list.empty())
      __builtin_trap();
  }
  if (!rules.denied.empty()) __builtin_trap();
  return 0;
}
