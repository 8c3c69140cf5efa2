#include "session/run_and_print.h"

#include <iostream>

#include "common/progress.h"
#include "common/signals.h"
#include "common/output_edge.h"
#include "common/secrets.h"
#include "common/text.h"
#include "report/report.h"

namespace velmaro {

section_piece run_and_print(std::string_view title, const std::function<check_result()>& check, bool as_html,
                            int limit_seconds, std::string_view announcement) {
  if (!announcement.empty()) std::cout << announcement << std::endl;
  const std::string shown_title = shown_text(own(title));
  check_result r;
  {
    progress::scope waiting(shown_title, limit_seconds);
    // Time limits and the measured latency count the time the program was
    // stopped (Ctrl-Z), so a check that a stop overlapped is run again.
    constexpr int most_runs = 3;
    int runs = 0;
    for (bool overlapped = true; overlapped && runs < most_runs; ++runs) {
      const int stops = signals::stop_count();
      r = check();
      overlapped = signals::stop_count() != stops;
    }
    if (runs > 1) append_line(r.result, "This check was run again because the program was stopped while it ran.");
  }
  progress::set_mid_line(false);
  // Whatever a server sent reaches the terminal only in neutralized form;
  // the renderers below neutralize what goes into the reports.
  std::cout << "\n--- " << shown_title << " ---\n" << shown_text(r.result) << "\n\n" << std::flush;
  return {generate_report_section(title, r.result, as_html, r.phases), generate_report_section(title, r.result, false),
          std::move(r)};
}

}  // namespace velmaro
