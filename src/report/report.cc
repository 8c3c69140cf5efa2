#include "report/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>

#include "common/branding.h"
#include "common/temp_file.h"
#include "common/output_edge.h"
#include "common/secrets.h"
#include "common/text.h"
#include "common/unique_fd.h"

namespace velmaro {
namespace {

std::string join(const std::vector<std::string>& pieces) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += '\n';
    out += pieces[i];
  }
  return out;
}

bool write_all(int fd, std::string_view data, int* err) {
  while (!data.empty()) {
    ssize_t w = write(fd, data.data(), data.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

// The directory part of path, with its final "/"; empty for a bare name.
std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// When no file can be made beside it, an existing report that the user may
// write is rewritten in place: opened without following a symlink, and only
// when it is a regular file with a single link, so nothing else is touched.
bool save_in_place(const std::string& path, std::string_view content) {
  unique_fd fd(open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
  int err = 0;
  return ftruncate(fd.get(), 0) == 0 && write_all(fd.get(), content, &err) && close(fd.release()) == 0;
}

// Writes content to path so that the name only ever holds the old file or
// the complete new one: a temporary file beside it, renamed into place. A
// symlink of that name is replaced, not followed. The temporary name is
// short, so that any name that fits the directory can be saved.
bool save_atomically(const std::string& path, std::string_view content, std::string* reason) {
  temp_file temp(directory_of(path) + ".velmaro-XXXXXX");
  if (temp.error() != 0) {
    // Only a directory the user may not write is a reason to touch the old
    // file itself; on a full or read-only file system it stays as is.
    if ((temp.error() == EACCES || temp.error() == EPERM) && save_in_place(path, content)) return true;
    *reason = errno_text(temp.error());
    return false;
  }
  mode_t mask = umask(0);
  umask(mask);
  int err = fchmod(temp.fd(), 0666 & ~mask) == 0 ? 0 : errno;
  if (err == 0) write_all(temp.fd(), content, &err);
  if (err == 0) err = temp.close();
  if (err == 0) err = temp.rename_to(path);
  if (err != 0) *reason = errno_text(err);
  return err == 0;
}

}  // namespace


std::string phases_figure(const std::vector<phase>& phases) {
  if (phases.empty()) return {};
  double total = 0;
  for (const phase& p : phases) total += p.seconds;
  constexpr double label_width = 80, bar_width = 440, row = 22, bar = 14;
  const double scale = total > 0 ? bar_width / total : 0;
  const double height = row * static_cast<double>(phases.size()) + 4;
  auto number = [](double value, const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return std::string(text);
  };
  std::string summary = "Where the time went:";
  for (size_t i = 0; i < phases.size(); ++i) {
    summary += (i == 0 ? " " : ", ") + html_escape(phases[i].name) + " " + number(phases[i].seconds, "%.3f") + " s";
  }
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' role='img' width='640' height='" + number(height, "%.0f") +
                    "' viewBox='0 0 640 " + number(height, "%.0f") +
                    "' style='display:block; margin-top:10px; font-family:sans-serif; font-size:12px;'><title>" +
                    summary + "</title>";
  double start = 0;
  for (size_t i = 0; i < phases.size(); ++i) {
    const phase& p = phases[i];
    const double y = 2 + row * static_cast<double>(i);
    const double x = label_width + start * scale, width = std::max(1.0, p.seconds * scale);
    const std::string label = html_escape(p.name), seconds = number(p.seconds, "%.3f") + " s";
    svg += "<text x='0' y='" + number(y + 11, "%.0f") + "' fill='#333333'>" + label + "</text>";
    svg += "<rect x='" + number(x, "%.1f") + "' y='" + number(y, "%.0f") + "' width='" + number(width, "%.1f") +
           "' height='" + number(bar, "%.0f") + "' fill='#4e79a7'><title>" + label + " " + seconds + "</title></rect>";
    svg += "<text x='" + number(x + width + 6, "%.1f") + "' y='" + number(y + 11, "%.0f") + "' fill='#333333'>" +
           seconds + "</text>";
    start += p.seconds;
  }
  return svg + "</svg>";
}

std::string generate_report_section(std::string_view title, const text& content, bool as_html,
                                    const std::vector<phase>& phases) {
  if (as_html) {
    return "<div style='border:1px solid #ccc; background:#f9f9f9; padding:15px; margin-bottom:20px; "
           "font-size:1.1em;'><h2 style='color:#333333;'>" +
           shown_text(own(title), output_form::html_report) +
           "</h2><pre style='white-space:pre-wrap; font-family:monospace;'>" +
           shown_text(content, output_form::html_report) + "</pre>" + phases_figure(phases) + "</div>";
  }
  return "\n### " + shown_text(own(title), output_form::text_report) + "\n" + shown_text(content, output_form::text_report);
}

std::string report_header(std::string_view endpoint, std::string_view timestamp, bool as_html) {
  if (as_html) {
    return "<h1 style='color:black'>API Troubleshooting Report</h1><p><strong>Endpoint:</strong> " +
           shown_text(outside(outside_kind::user, endpoint), output_form::html_report) +
           "<br><strong>Timestamp:</strong> " + std::string(timestamp) +
           "</p>";
  }
  return "# API Troubleshooting Report\n\n**Endpoint:** " +
         shown_text(outside(outside_kind::user, endpoint), output_form::text_report) + "\n**Timestamp:** " +
         std::string(timestamp) + "\n";
}

std::string report_footer() {
  return "<div style='margin-top:40px; border-top:1px solid #ccc; padding-top:10px; font-size:1em; "
         "font-family:sans-serif; color:black;'><p style='text-align:center;'><a href='https://" +
         std::string(publisher_site) +
         "' style='text-decoration:underline; font-weight:bold; color:#007BFF; font-size:1.1em;' "
         "target='_blank'>" +
         std::string(footer_caption) + "</a></p><p style='text-align:left; margin-top:5px;'>" +
         std::string(publisher_name) + "</p></div>";
}

std::string report_file_name(std::string_view hostname) {
  // The host string carries its password masked already; a secret that
  // happens to stand inside the host name does not rewrite it.
  std::string name(hostname);
  for (char& c : name) {
    if (c == ':') c = '_';
  }
  return name + ".html";
}

bool finish_report(const std::vector<std::string>& report, std::string_view hostname, bool as_html,
                   const std::vector<std::string>& text_report) {
  if (as_html) {
    std::string filename = report_file_name(hostname);
    std::string reason;
    if (save_atomically(filename, join(report) + report_footer(), &reason)) {
      std::cout << "\n\U0001F4C4 HTML Report automatically saved as: " << shown_text(outside(outside_kind::user, filename))
                << std::endl;
      return true;
    }
    std::cout << mark_fail << " Could not save HTML report as " << shown_text(outside(outside_kind::user, filename))
              << ": " << reason
              << "\n";
  }
  std::cout << "\n\U0001F4C4 No HTML report generated. Here's the summary:\n"
            << join(as_html ? text_report : report) << "\n"
            << std::flush;
  return !as_html;
}

}  // namespace velmaro
