#pragma once
// The environment the checks read, taken as a value: curl's proxy and CA
// variables, the places of curl's configuration file and the temporary
// directory. The session reads it once at start-up and hands it to every
// check and to every curl it starts, so a check can be run with any
// environment without touching the process's own.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmaro {

class environment {
 public:
  // The variables the checks read, as the process has them now.
  static environment of_process();

  // The value of name; nullptr when it is unset.
  const std::string* find(std::string_view name) const;
  // The value of name when it is set and not empty, as curl reads most of
  // its variables; nullptr otherwise.
  const std::string* set(std::string_view name) const;

  // This environment with name set to value, or unset for nullopt.
  environment with(std::string_view name, std::optional<std::string> value) const;

  // Every variable the checks read, with its value or nullopt: what a child
  // gets over the process's own environment.
  const std::vector<std::pair<std::string, std::optional<std::string>>>& variables() const { return vars_; }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> vars_;
};

// The names the checks read.
const std::vector<std::string_view>& environment_names();

}  // namespace velmaro
