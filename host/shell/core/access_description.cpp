#include <nlohmann/json.hpp>

#include <stdexcept>

#include "shell/access_rules.hpp"

namespace shell {

namespace {

using json = nlohmann::json;

void add_default_set(access_rules& rules, const json& modules, const std::string& module,
                     const access_rule& rule) {
  const auto& entry = modules.at(module);
  for (const auto& command : entry.at("default")) {
    rules.allowed["plugin:" + module + "|" + command.get<std::string>()].push_back(rule);
  }
  if (const auto scope = entry.find("default_scope"); scope != entry.end()) {
    auto& target = rules.global_scopes[module];
    const auto read = [](const json& values, std::vector<scope_value>& into) {
      for (const auto& value : values) {
        scope_value v{value.at("url").get<std::string>(), std::nullopt};
        if (const auto app = value.find("app"); app != value.end()) v.app = app->get<std::string>();
        into.push_back(std::move(v));
      }
    };
    if (scope->contains("allow")) read(scope->at("allow"), target.allow);
    if (scope->contains("deny")) read(scope->at("deny"), target.deny);
  }
}

}  // namespace

access_rules resolve_grant(std::string_view permissions_json, std::string_view capability_json) {
  const json permissions = json::parse(permissions_json);
  const json capability = json::parse(capability_json);
  const json& modules = permissions.at("modules");

  access_rule rule;
  rule.local = capability.at("local").get<bool>();
  rule.windows = capability.at("windows").get<std::vector<std::string>>();
  rule.webviews = capability.at("webviews").get<std::vector<std::string>>();
  if (!capability.at("remote").empty())
    throw std::invalid_argument("remote grants are not supported by this program");

  access_rules rules;
  for (const auto& permission : capability.at("permissions")) {
    const auto name = permission.get<std::string>();
    if (name == "core:default") {
      for (const auto& module : permissions.at("core_modules"))
        add_default_set(rules, modules, module.get<std::string>(), rule);
    } else if (name.ends_with(":default")) {
      add_default_set(rules, modules, name.substr(0, name.size() - 8), rule);
    } else {
      throw std::invalid_argument("unknown permission " + name);
    }
  }
  return rules;
}

}  // namespace shell
