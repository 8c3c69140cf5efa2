#include "common/environment.h"

#include <cstdlib>

namespace velmaro {

const std::vector<std::string_view>& environment_names() {
  static const std::vector<std::string_view> names{
      "http_proxy",     "https_proxy",   "HTTPS_PROXY",   "all_proxy", "ALL_PROXY",       "no_proxy", "NO_PROXY",
      "CURL_CA_BUNDLE", "SSL_CERT_DIR",  "SSL_CERT_FILE", "CURL_HOME", "XDG_CONFIG_HOME", "HOME",     "TMPDIR",
  };
  return names;
}

environment environment::of_process() {
  environment e;
  for (std::string_view name : environment_names()) {
    const char* value = std::getenv(std::string(name).c_str());
    e.vars_.emplace_back(std::string(name),
                         value != nullptr ? std::optional<std::string>(value) : std::optional<std::string>());
  }
  return e;
}

const std::string* environment::find(std::string_view name) const {
  for (const auto& [n, value] : vars_) {
    if (n == name) return value ? &*value : nullptr;
  }
  return nullptr;
}

const std::string* environment::set(std::string_view name) const {
  const std::string* value = find(name);
  return value != nullptr && !value->empty() ? value : nullptr;
}

environment environment::with(std::string_view name, std::optional<std::string> value) const {
  environment e = *this;
  for (auto& [n, v] : e.vars_) {
    if (n == name) {
      v = std::move(value);
      return e;
    }
  }
  e.vars_.emplace_back(std::string(name), std::move(value));
  return e;
}

}  // namespace velmaro
