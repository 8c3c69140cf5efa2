// The control-character neutraliser: valid UTF-8 out, no raw control, line
// separator or format character, the same text a second time, and ordinary
// text unchanged.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velmaro::fuzz::as_text(data, size);
  std::string shown = velmaro::neutralize_controls(text);
  FUZZ_REQUIRE(velmaro::is_valid_utf8(shown));
  FUZZ_REQUIRE(!velmaro::fuzz::has_raw_controls(shown));
  FUZZ_REQUIRE(!velmaro::fuzz::has_hidden_characters(shown));
  FUZZ_REQUIRE(velmaro::neutralize_controls(shown) == shown);
  if (velmaro::is_valid_utf8(text) && !velmaro::fuzz::has_raw_controls(text) &&
      !velmaro::fuzz::has_hidden_characters(text)) {
    FUZZ_REQUIRE(shown == text);
  }
  return 0;
}
