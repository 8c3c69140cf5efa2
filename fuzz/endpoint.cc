// URL validation and the host string: never crash, the host string is
// always a piece of the endpoint (tab, CR and LF left out), and the host it
// names carries no user-info or delimiter.
#include "fuzz_support.h"
#include "common/userinfo.h"
#include "common/url.h"
#include "session/endpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view endpoint = velmaro::fuzz::as_text(data, size);
  bool valid = velmaro::is_valid_endpoint(endpoint);
  std::string host = velmaro::host_string(endpoint);
  std::string compact;
  for (char c : endpoint) {
    if (c != '\t' && c != '\r' && c != '\n') compact.push_back(c);
  }
  FUZZ_REQUIRE(compact.find(host) != std::string::npos);
  FUZZ_REQUIRE(host.find_first_of("/?#") == std::string::npos);
  velmaro::url_parts parts = velmaro::split_url(endpoint);
  FUZZ_REQUIRE(parts.host.find('@') == std::string::npos);
  if (valid) {
    FUZZ_REQUIRE(velmaro::is_valid_utf8(endpoint));
    for (unsigned char c : endpoint) FUZZ_REQUIRE(c >= 0x20 || c == '\t');
    FUZZ_REQUIRE(!host.empty() && endpoint.find(':') != std::string_view::npos);
  }
  std::string masked = velmaro::mask_password(endpoint);
  if (masked != endpoint) FUZZ_REQUIRE(masked.find(":****@") != std::string::npos && velmaro::has_password(endpoint));
  FUZZ_REQUIRE(velmaro::mask_password(masked) == masked);
  return 0;
}
