#include "shell/access_rules.hpp"

namespace shell {

namespace {

// Matches a `[...]` set at pattern[i] against c; returns the index after the set, or npos
// when the bracket is not closed (then it is an ordinary character).
std::size_t match_set(std::string_view pattern, std::size_t i, char c, bool& matched) {
  std::size_t j = i + 1;
  bool negate = false;
  if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) {
    negate = true;
    ++j;
  }
  bool hit = false;
  bool first = true;
  while (j < pattern.size() && (pattern[j] != ']' || first)) {
    first = false;
    if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
      hit = hit || (c >= pattern[j] && c <= pattern[j + 2]);
      j += 3;
    } else {
      hit = hit || c == pattern[j];
      ++j;
    }
  }
  if (j >= pattern.size()) return std::string_view::npos;
  matched = hit != negate;
  return j + 1;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star_p = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char pc = pattern[p];
      if (pc == '*') {
        star_p = p++;
        star_t = t;
        continue;
      }
      if (pc == '?') {
        ++p, ++t;
        continue;
      }
      if (pc == '[') {
        bool matched = false;
        const auto next = match_set(pattern, p, text[t], matched);
        if (next != std::string_view::npos) {
          if (matched) {
            p = next, ++t;
            continue;
          }
        } else if (text[t] == '[') {
          ++p, ++t;
          continue;
        }
      } else if (pc == text[t]) {
        ++p, ++t;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p + 1;
    t = ++star_t;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool command_scope::admits(std::string_view url, const std::optional<std::string>& with) const {
  const auto fits = [&](const scope_value& value) {
    // A value that names no program fits only a call that names none.
    return glob_match(value.url, url) && value.app == with;
  };
  for (const auto& value : deny) {
    if (glob_match(value.url, url)) return false;
  }
  for (const auto& value : allow) {
    if (fits(value)) return true;
  }
  return false;
}

std::optional<std::vector<const access_rule*>> access_rules::resolve(
    std::string_view key, std::string_view window, std::string_view webview,
    const page_origin& origin) const {
  if (denied.contains(key)) return std::nullopt;
  const auto found = allowed.find(key);
  if (found == allowed.end()) return std::nullopt;

  std::vector<const access_rule*> admitting;
  for (const auto& rule : found->second) {
    const bool origin_fits =
        rule.local ? origin.local : !origin.local && glob_match(rule.remote_pattern, origin.url);
    if (!origin_fits) continue;
    bool label_fits = false;
    for (const auto& pattern : rule.webviews)
      label_fits = label_fits || glob_match(pattern, webview);
    for (const auto& pattern : rule.windows) label_fits = label_fits || glob_match(pattern, window);
    if (label_fits) admitting.push_back(&rule);
  }
  if (admitting.empty()) return std::nullopt;
  return admitting;
}

const command_scope* access_rules::global_scope(std::string_view module) const {
  const auto found = global_scopes.find(module);
  return found == global_scopes.end() ? nullptr : &found->second;
}

std::string acl_refusal(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

}  // namespace shell
