// The runner's cleanup of a child's two outputs: valid UTF-8, no CR, no
// kept standard-output line that starts with "%", trimmed at both ends.
#include "checks/command_runner.h"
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
  FUZZ_REQUIRE(text.find('\r') == std::string::npos);
  FUZZ_REQUIRE(velmaro::trim_view(text).size() == text.size());
  if (err.empty() || velmaro::trim_view(velmaro::to_valid_utf8(err)).empty()) {
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      std::string_view line = std::string_view(text).substr(start, end == std::string::npos ? end : end - start);
      FUZZ_REQUIRE(!velmaro::trim_view(line).starts_with('%'));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // Valid text without separators, "%" or surrounding space comes back unchanged.
  if (err.empty() && velmaro::is_valid_utf8(out) && !out.empty() &&
      out.find_first_of("\n\r\v\f\x1c\x1d\x1e%") == std::string_view::npos &&
      out.find("\xc2\x85") == std::string_view::npos && out.find("\xe2\x80\xa8") == std::string_view::npos &&
      out.find("\xe2\x80\xa9") == std::string_view::npos && velmaro::trim_view(out).size() == out.size()) {
    FUZZ_REQUIRE(text == out);
  }
  return 0;
}
