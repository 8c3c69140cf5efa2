#pragma once
// The report: each section rendered as Markdown-style text or an HTML
// fragment, the header and footer, and the final output of the joined pieces.

#include <string>
#include <string_view>
#include <vector>

#include "common/check_result.h"

namespace velmaro {

// "\n### {title}\n{content}" or the HTML section div.
std::string generate_report_section(std::string_view title, const text& content, bool as_html,
                                    const std::vector<phase>& phases = {});

// The phases of a request as an inline SVG figure: one row a phase, its bar
// starting where the one before ended, each labelled with its name and its
// seconds, so that it reads without colour; no script, no outside resource.
// Empty when there are no phases.
std::string phases_figure(const std::vector<phase>& phases);

// The title lines with endpoint and timestamp, in text or HTML form. The
// endpoint is what the user typed, masked at the output edge.
std::string report_header(std::string_view endpoint, std::string_view timestamp, bool as_html);

// The HTML footer linking to the publisher.
std::string report_footer();

// "{hostname with ':' replaced by '_'}.html".
std::string report_file_name(std::string_view hostname);

// Joins the pieces and either prints the text report or writes the HTML file
// (through a temporary file in the same directory, renamed into place, with
// the permissions 0666 less the umask). When the file cannot be written, says
// so, prints text_report instead and returns false.
bool finish_report(const std::vector<std::string>& report, std::string_view hostname, bool as_html,
                   const std::vector<std::string>& text_report);

}  // namespace velmaro
