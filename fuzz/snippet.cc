// The body snippet and the output edge: what the edge shows of any outside
// text is valid UTF-8 with no CR and no tag character left, and the 2000
// bytes the check reads are always enough for 500 characters.
#include "common/output_edge.h"
#include "common/text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = velmaro::fuzz::as_text(data, size);
  for (auto form : {velmaro::output_form::console, velmaro::output_form::text_report}) {
    for (const std::string& tagged : {velmaro::outside_snippet(text, 500), velmaro::outside_block(text),
                                      velmaro::one_line(text), "own " + std::string(text)}) {
      const std::string shown = velmaro::shown_text(tagged, form);
      FUZZ_REQUIRE(velmaro::is_valid_utf8(shown));
      FUZZ_REQUIRE(shown.find('\r') == std::string::npos);
      FUZZ_REQUIRE(shown.find("\xEE\x80\x80") == std::string::npos && shown.find("\xEE\x80\x81") == std::string::npos);
    }
  }
  if (size > 2000) {
    FUZZ_REQUIRE(velmaro::shown_text(velmaro::outside_snippet(text.substr(0, 2000), 500)) ==
                 velmaro::shown_text(velmaro::outside_snippet(text, 500)));
  }
  return 0;
}
