// HTML escaping: no raw markup character survives, and the escaping can be
// undone exactly.
#include "fuzz_support.h"
#include "common/output_edge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velmaro::fuzz::as_text(data, size);
  std::string escaped = velmaro::html_escape(text);
  FUZZ_REQUIRE(escaped.find_first_of("<>\"'") == std::string::npos);
  std::string back;
  for (size_t i = 0; i < escaped.size();) {
    if (escaped[i] != '&') {
      back.push_back(escaped[i++]);
      continue;
    }
    bool known = false;
    for (auto [entity, c] : {std::pair{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#x27;", '\''}}) {
      if (std::string_view(escaped).substr(i).starts_with(entity)) {
        back.push_back(c);
        i += std::string_view(entity).size();
        known = true;
        break;
      }
    }
    FUZZ_REQUIRE(known);
  }
  FUZZ_REQUIRE(back == text);
  return 0;
}
