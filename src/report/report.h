#pragma once
// Rendering of every result twice: the console block shown at once, and the
// report piece (Markdown-style text or an HTML fragment) joined at the end.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/common.h"

namespace velmaro {

std::string html_escape(std::string_view text);

// "\n### {title}\n{content}" or the HTML section div.
std::string generate_report_section(std::string_view title, std::string_view content, bool as_html);

// The title lines with endpoint and timestamp, in text or HTML form.
std::string report_header(std::string_view endpoint, std::string_view timestamp, bool as_html);

// The HTML footer linking to the publisher.
std::string report_footer();

// What run_and_print hands back: the section in the chosen form, and in text
// form, kept so the report can still be printed when the HTML file cannot be
// saved.
struct section_piece {
  std::string piece;
  std::string text_piece;
};

// Runs the check, writes its console block ("\n--- {title} ---\n{result}\n\n")
// and returns the rendered section. While the check runs, a terminal on
// standard error shows how long it has waited, against limit_seconds when
// that is not 0.
section_piece run_and_print(std::string_view title, const std::function<check_result()>& check, bool as_html,
                            int limit_seconds = 0);

// "{hostname with ':' replaced by '_'}.html".
std::string report_file_name(std::string_view hostname);

// Joins the pieces and either prints the text report or writes the HTML file
// (through a temporary file in the same directory, renamed into place, with
// the permissions 0666 less the umask). When the file cannot be written, says
// so, prints text_report instead and returns false.
bool finish_report(const std::vector<std::string>& report, std::string_view hostname, bool as_html,
                   const std::vector<std::string>& text_report);

}  // namespace velmaro
