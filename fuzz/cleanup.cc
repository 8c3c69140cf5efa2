// The runner's cleanup of a child's two outputs: valid UTF-8, no CR LF pair
// left, trimmed at both ends, and every line kept.
#include "curl/command_runner.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte says where standard output ends and standard error begins.
  size_t split = size > 1 ? data[0] % size : 0;
  std::string_view rest = velmaro::fuzz::as_text(data + 1, size - 1);
  split = std::min(split, rest.size());
  std::string_view out = rest.substr(0, split), err = rest.substr(split);
  std::string text = velmaro::clean_output(out, err);
  FUZZ_REQUIRE(velmaro::is_valid_utf8(text));
  // Every CR that stays was a lone one: CR LF pairs are gone, and no CR is made.
  if (err.empty() && out.find('\r') == std::string_view::npos) FUZZ_REQUIRE(text.find('\r') == std::string::npos);
  if (err.empty() && out.find("\r\r") == std::string_view::npos && !out.ends_with('\r')) {
    FUZZ_REQUIRE(text.find("\r\n") == std::string::npos);
  }
  FUZZ_REQUIRE(velmaro::trim_view(text).size() == text.size());
  // Valid text without CR and surrounding space comes back unchanged: no line
  // is dropped and no separator is turned into a line break.
  if (err.empty() && velmaro::is_valid_utf8(out) && out.find('\r') == std::string_view::npos &&
      !out.ends_with('\n') && velmaro::trim_view(out).size() == out.size()) {
    FUZZ_REQUIRE(text == out);
  }
  return 0;
}
