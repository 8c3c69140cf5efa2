#pragma once
// Whether curl's environment sends an endpoint through a proxy, found the
// way curl itself reads its proxy variables.

#include <string>

namespace velmaro {

struct proxy_choice {
  std::string variable;  // the environment variable that names the proxy; empty when none applies
  std::string proxy;     // its value, any password masked as "****"
};

// The proxy curl would use for url: http_proxy for http; https_proxy or
// HTTPS_PROXY for https; then all_proxy or ALL_PROXY. An empty value, or a
// host that no_proxy (or NO_PROXY) lists, means no proxy.
proxy_choice proxy_for(const std::string& url);

// The line that closes the connectivity result when curl goes through a
// proxy; empty when it does not.
std::string proxy_note(const std::string& url);

}  // namespace velmaro
