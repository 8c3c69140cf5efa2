#pragma once
// Running one check of the session: its announcement, the progress line while
// it waits, its console block, and the report sections made of its result.

#include <functional>
#include <string>
#include <string_view>

#include "common/check_result.h"

namespace velmaro {

// The section in the chosen report form, and in text form, kept so the
// report can still be printed when the HTML file cannot be saved.
struct section_piece {
  std::string piece;
  std::string text_piece;
  check_result result;  // what the check returned, for the diagnosis
};

// Writes announcement (when not empty) on a line of its own, runs the check,
// writes its console block ("\n--- {title} ---\n{result}\n\n") and returns
// the rendered section. While the check runs, a terminal on standard error
// shows how long it has waited, against limit_seconds when that is not 0.
section_piece run_and_print(std::string_view title, const std::function<check_result()>& check, bool as_html,
                            int limit_seconds = 0, std::string_view announcement = {});

}  // namespace velmaro
