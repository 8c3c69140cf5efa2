// Parsing the endpoint: never crash; a valid endpoint holds no control
// character, its host string is a piece of its shown form, and a password
// is replaced whole in both.
#include "fuzz_support.h"
#include "common/url.h"
#include "session/answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velmaro::fuzz::as_text(data, size);
  std::optional<velmaro::endpoint_url> e = velmaro::parse_endpoint(text);
  FUZZ_REQUIRE(e.has_value() == velmaro::is_valid_endpoint(text));
  if (!e) return 0;
  FUZZ_REQUIRE(velmaro::is_valid_utf8(text));
  for (unsigned char c : text) FUZZ_REQUIRE(c >= 0x20);
  FUZZ_REQUIRE(!e->authority.empty() && e->authority.find_first_of("/?#") == std::string::npos);
  FUZZ_REQUIRE(e->shown.find(e->authority) != std::string::npos);
  FUZZ_REQUIRE(e->port >= 1 && e->port <= 65535);
  if (e->has_password()) {
    FUZZ_REQUIRE(e->shown.find(":****@") != std::string::npos);
    FUZZ_REQUIRE(e->authority == e->user + ":****@" + e->origin_authority);
  } else {
    FUZZ_REQUIRE(e->shown == text);
  }
  std::string password;
  std::string masked = velmaro::mask_proxy_password(text, &password);
  FUZZ_REQUIRE(velmaro::mask_proxy_password(masked) == masked);
  return 0;
}
