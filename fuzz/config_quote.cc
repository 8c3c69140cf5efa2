// Quoting for curl's configuration: one line with no raw line break, which
// curl's unescaping turns back into the value byte for byte.
#include "curl/curl_adapter.h"
#include "fuzz_support.h"

namespace {

// curl's reading of a double-quoted parameter: a backslash takes the next
// character, with t, n, r and v standing for their control characters.
std::string unquote(std::string_view quoted) {
  std::string out;
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    char c = quoted[i];
    if (c == '\\' && i + 2 < quoted.size()) {
      c = quoted[++i];
      switch (c) {
        case 't': c = '\t'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 'v': c = '\v'; break;
        default: break;
      }
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view value = velmaro::fuzz::as_text(data, size);
  std::string quoted = velmaro::curl_config_quote(value);
  FUZZ_REQUIRE(quoted.find_first_of("\r\n") == std::string::npos);
  FUZZ_REQUIRE(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  // An unescaped quote would end the value early.
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] == '\\') ++i;
    else FUZZ_REQUIRE(quoted[i] != '"');
  }
  if (value.find('\0') == std::string_view::npos) FUZZ_REQUIRE(unquote(quoted) == value);
  return 0;
}
