// The latency reading and curl's reply: a latency is shown only for a plain
// decimal number, with exactly three decimals; any output reads as a reply.
#include "curl/curl_adapter.h"
#include "checks/http_probes.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velmaro::fuzz::as_text(data, size);

  bool ok = false;
  std::string latency = velmaro::shown_text(velmaro::latency_message(text, &ok));
  std::string_view t = velmaro::trim_view(text);
  if (ok) {
    FUZZ_REQUIRE(!t.empty() && t.find_first_not_of("0123456789.+-eE") == std::string_view::npos);
    FUZZ_REQUIRE(latency.starts_with("\u2705 Latency: ") && latency.ends_with(" seconds"));
    size_t point = latency.rfind('.');
    FUZZ_REQUIRE(point != std::string::npos && latency.substr(point + 4) == " seconds");
  } else {
    FUZZ_REQUIRE(latency == "\u274C Latency measurement returned invalid value.");
  }

  // curl's raw output: without the write-out every byte stays in the header
  // block; with it, the block is what came before it.
  velmaro::curl_reply reply = velmaro::read_curl_reply(text);
  FUZZ_REQUIRE(reply.written || reply.headers.size() <= text.size());
  FUZZ_REQUIRE(reply.http_code >= 0 || reply.written);

  std::string status = velmaro::shown_text(velmaro::status_code_message(velmaro::trim_view(velmaro::to_valid_utf8(text))));
  FUZZ_REQUIRE(status.find("HTTP Status Code: ") != std::string::npos);
  return 0;
}
