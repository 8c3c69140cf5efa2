// The status-code and latency readings: a latency is shown only for a plain
// decimal number, with exactly three decimals; a status code is written back
// without sign or leading zeros.
#include "checks/auth_check.h"
#include "checks/http_probes.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velmaro::fuzz::as_text(data, size);

  bool ok = false;
  std::string latency = velmaro::latency_message(text, &ok);
  std::string_view t = velmaro::trim_view(text);
  if (ok) {
    FUZZ_REQUIRE(!t.empty() && t.find_first_not_of("0123456789.+-eE") == std::string_view::npos);
    FUZZ_REQUIRE(latency.starts_with("\u2705 Latency: ") && latency.ends_with(" seconds"));
    size_t point = latency.rfind('.');
    FUZZ_REQUIRE(point != std::string::npos && latency.substr(point + 4) == " seconds");
  } else {
    FUZZ_REQUIRE(latency == "\u274C Latency measurement returned invalid value.");
  }

  std::string plain;
  long code = 0;
  if (velmaro::parse_status_code(text, &plain, &code)) {
    std::string_view digits = plain;
    if (digits.starts_with('-')) digits.remove_prefix(1);
    FUZZ_REQUIRE(!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos);
    FUZZ_REQUIRE(digits == "0" || digits[0] != '0');
    FUZZ_REQUIRE(plain != "-0");
    if (code >= 0) FUZZ_REQUIRE(std::to_string(code) == plain);
  } else {
    FUZZ_REQUIRE(t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos);
  }

  std::string status = velmaro::status_code_message(velmaro::trim_view(velmaro::to_valid_utf8(text)));
  FUZZ_REQUIRE(status.find("HTTP Status Code: ") != std::string::npos);
  return 0;
}
