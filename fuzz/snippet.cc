// The body snippet: valid UTF-8, at most 500 characters, no CR.
#include "checks/auth_check.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string snippet = velmaro::body_snippet(velmaro::fuzz::as_text(data, size));
  FUZZ_REQUIRE(velmaro::is_valid_utf8(snippet));
  FUZZ_REQUIRE(velmaro::fuzz::code_points(snippet) <= 500);
  FUZZ_REQUIRE(snippet.find('\r') == std::string::npos);
  // The 2000 bytes the check reads are always enough for 500 characters.
  if (size > 2000) FUZZ_REQUIRE(velmaro::body_snippet(velmaro::fuzz::as_text(data, 2000)) == snippet);
  return 0;
}
