// The body snippet and the output edge: what the edge shows of any outside
// text is valid UTF-8 with no CR; in the text report no character that
// CommonMark reads as inline markup stands unescaped; and the 2000 bytes the
// check reads are always enough for 500 characters.
#include "common/output_edge.h"
#include "common/text.h"
#include "fuzz_support.h"

namespace {

// Whether every markup character of shown stands behind a backslash that is
// itself not escaped.
bool markup_escaped(std::string_view shown) {
  size_t backslashes = 0;
  for (char c : shown) {
    const bool markup = c == '<' || c == '[' || c == '`' || c == '*' || c == '_' || c == '&';
    if (markup && backslashes % 2 == 0) return false;
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velmaro::outside_kind;
  const std::string_view text = velmaro::fuzz::as_text(data, size);
  for (auto form : {velmaro::output_form::console, velmaro::output_form::text_report}) {
    const velmaro::text pieces[] = {velmaro::outside_snippet(outside_kind::server, text, 500),
                                    velmaro::outside_lines(outside_kind::server, text),
                                    velmaro::outside(outside_kind::server, text), velmaro::own(text)};
    for (const velmaro::text& piece : pieces) {
      const std::string shown = velmaro::shown_text(piece, form);
      FUZZ_REQUIRE(velmaro::is_valid_utf8(shown));
      FUZZ_REQUIRE(shown.find('\r') == std::string::npos);
      if (form == velmaro::output_form::text_report && &piece != &pieces[3]) FUZZ_REQUIRE(markup_escaped(shown));
    }
  }
  if (size > 2000) {
    FUZZ_REQUIRE(velmaro::shown_text(velmaro::outside_snippet(outside_kind::server, text.substr(0, 2000), 500)) ==
                 velmaro::shown_text(velmaro::outside_snippet(outside_kind::server, text, 500)));
  }
  return 0;
}
