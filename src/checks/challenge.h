#pragma once
// The WWW-Authenticate field read as HTTP defines it: one or more
// challenges, each a scheme with a token68 or a list of parameters (realm,
// and for Bearer the error, error_description and scope of OAuth 2.0).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmaro {

struct challenge {
  std::string scheme;  // as sent ("Bearer", "Basic")
  std::string token68;
  // Each parameter's name in lower case and its value, a quoted string
  // unquoted (its backslash escapes undone).
  std::vector<std::pair<std::string, std::string>> params;

  // The value of the parameter name (lower case), if sent.
  std::optional<std::string> param(std::string_view name) const;
};

// The challenges of a WWW-Authenticate value (several fields joined with
// ", " read the same): commas inside quoted strings do not separate, empty
// list elements are skipped. What does not parse ends the list: the
// challenges before it stand.
std::vector<challenge> parse_challenges(std::string_view value);

}  // namespace velmaro
