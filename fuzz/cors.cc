// The CORS filter over a cleaned header block: only relevant header fields
// are kept, each line as received (unfolded), and the wildcard note comes at
// most once; the verdict is one judged line, and a warning only after a yes,
// as the output edge shows them.
#include "curl/command_runner.h"
#include "checks/cors.h"
#include "common/output_edge.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string block = velmaro::clean_output(velmaro::fuzz::as_text(data, size), "");
  std::string text = velmaro::shown_text(velmaro::cors_message(block));
  FUZZ_REQUIRE(velmaro::is_valid_utf8(text));
  std::string verdict = velmaro::shown_text(velmaro::cors_verdict(block, "https://front.example"));
  FUZZ_REQUIRE(verdict.starts_with("\u2705 A browser at https://front.example may read") ||
               (verdict.starts_with("\u274C A browser at https://front.example cannot read") &&
                verdict.find('\n') == std::string::npos));
  const std::string shown_block = velmaro::shown_text(velmaro::outside_lines(velmaro::outside_kind::server, block));
  const bool folded = block.find("\n ") != std::string::npos || block.find("\n\t") != std::string::npos;
  if (text == "No relevant CORS headers found.") return 0;
  const std::string head = "Relevant CORS headers:\n";
  FUZZ_REQUIRE(text.starts_with(head));
  const std::string note = "\n\u26A0\uFE0F Wildcard origin (*) means credentials won't be accepted.";
  std::string_view lines = std::string_view(text).substr(head.size());
  if (lines.ends_with(note)) lines.remove_suffix(note.size());
  FUZZ_REQUIRE(lines.find(note) == std::string_view::npos);
  size_t start = 0;
  while (start <= lines.size()) {
    size_t end = lines.find('\n', start);
    std::string_view line = lines.substr(start, end == std::string_view::npos ? end : end - start);
    // A field's name runs to its first colon, white space around it aside.
    size_t sep = line.find(':');
    FUZZ_REQUIRE(sep != std::string_view::npos);
    std::string key = velmaro::lower_ascii(velmaro::trim_view(line.substr(0, sep)));
    FUZZ_REQUIRE(key.starts_with("access-control-allow-"));
    if (!folded) FUZZ_REQUIRE(shown_block.find(line) != std::string::npos);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return 0;
}
