// URL validation and the host string: never crash, and the host string is
// always a piece of the endpoint as typed.
#include "fuzz_support.h"
#include "common/userinfo.h"
#include "session/endpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view endpoint = velmaro::fuzz::as_text(data, size);
  bool valid = velmaro::is_valid_endpoint(endpoint);
  std::string host = velmaro::host_string(endpoint);
  FUZZ_REQUIRE(endpoint.find(host) != std::string_view::npos);
  FUZZ_REQUIRE(host.find('/') == std::string::npos);
  if (valid) {
    FUZZ_REQUIRE(velmaro::is_valid_utf8(endpoint.substr(0, endpoint.find_first_of("\t\r\n"))) ||
                 endpoint.find_first_of("\t\r\n") != std::string_view::npos);
    FUZZ_REQUIRE(endpoint.find(':') != std::string_view::npos);
  }
  std::string masked = velmaro::mask_password(endpoint);
  if (masked != endpoint) FUZZ_REQUIRE(masked.find(":****@") != std::string::npos && velmaro::has_password(endpoint));
  FUZZ_REQUIRE(velmaro::mask_password(masked) == masked);
  return 0;
}
