#include "report/report.h"
#include "session/run_and_print.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "checks/http_probes.h"
#include "common/output_edge.h"
#include "support/endpoint.h"
#include "support/http_server.h"
#include "support/process.h"
#include "support/tls_fixture.h"

namespace velmaro {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs f with standard output captured.
template <typename F>
std::string capture_stdout(F f) {
  ::testing::internal::CaptureStdout();
  f();
  return ::testing::internal::GetCapturedStdout();
}

TEST(ReportTest, HtmlEscape) {
  EXPECT_EQ(html_escape("<script>alert('x') & \"y\"</script>"),
            "&lt;script&gt;alert(&#x27;x&#x27;) &amp; &quot;y&quot;&lt;/script&gt;");
  EXPECT_EQ(html_escape("&amp;"), "&amp;amp;");
}

TEST(ReportTest, FileName) {
  EXPECT_EQ(report_file_name("api.example.com:8080"), "api.example.com_8080.html");
  EXPECT_EQ(report_file_name("api.example.com"), "api.example.com.html");
  EXPECT_EQ(report_file_name(""), ".html");
  EXPECT_EQ(report_file_name("[::1]:8443"), "[__1]_8443.html");
}

TEST(ReportTest, HtmlPieces) {
  EXPECT_EQ(report_header("https://a.example/?x=1&y=<2>", "2026-01-02 03:04:05", true),
            "<h1 style='color:black'>API Troubleshooting Report</h1><p><strong>Endpoint:</strong> "
            "https://a.example/?x=1&amp;y=&lt;2&gt;<br><strong>Timestamp:</strong> 2026-01-02 03:04:05</p>");
  EXPECT_EQ(generate_report_section("T<1>", "line1\n<script>", true),
            "<div style='border:1px solid #ccc; background:#f9f9f9; padding:15px; margin-bottom:20px; "
            "font-size:1.1em;'><h2 style='color:#333333;'>T&lt;1&gt;</h2><pre style='white-space:pre-wrap; "
            "font-family:monospace;'>line1\n&lt;script&gt;</pre></div>");
  EXPECT_EQ(report_footer(),
            "<div style='margin-top:40px; border-top:1px solid #ccc; padding-top:10px; font-size:1em; "
            "font-family:sans-serif; color:black;'><p style='text-align:center;'><a "
            "href='https://www.tarnwick.example' style='text-decoration:underline; font-weight:bold; "
            "color:#007BFF; font-size:1.1em;' target='_blank'>TARNWICK Training Solutions - API "
            "Troubleshooting</a></p><p style='text-align:left; margin-top:5px;'>TARNWICK Training "
            "Solutions</p></div>");
}

TEST(ReportTest, ConsoleBlock) {
  section_piece piece;
  std::string out = capture_stdout([&] {
    piece = run_and_print("Latency", [] { return check_result{"a\nb", false}; }, false);
  });
  EXPECT_EQ(out, "\n--- Latency ---\na\nb\n\n");
  EXPECT_EQ(piece.piece, "\n### Latency\na\nb");
  EXPECT_EQ(piece.text_piece, piece.piece);
}

// A server's escape sequences never reach the terminal or a report raw.
TEST(ReportTest, ControlBytesAreShownEscaped) {
  const std::string hostile = "\x1b[2J\x1b]0;t\x07<b>\u009b";
  const std::string shown = "\\x1b[2J\\x1b]0;t\\x07<b>\\u009b";
  for (bool html : {false, true}) {
    section_piece piece;
    std::string out = capture_stdout([&] {
      piece = run_and_print("T", [&] { return check_result{outside_lines(outside_kind::server, hostile), true}; }, html);
    });
    EXPECT_EQ(out, "\n--- T ---\n" + shown + "\n\n");
    // In the text report, "[" and "<" are CommonMark's and stand escaped.
    EXPECT_EQ(piece.text_piece, "\n### T\n\\x1b\\[2J\\x1b]0;t\\x07\\<b>\\u009b");
    EXPECT_NE(piece.piece.find(html ? "\\x1b[2J\\x1b]0;t\\x07&lt;b&gt;\\u009b" : piece.text_piece), std::string::npos);
  }
  EXPECT_EQ(report_header("http://h/\x1b[A", "t", false), "# API Troubleshooting Report\n\n**Endpoint:** "
                                                          "http://h/\\x1b\\[A\n**Timestamp:** t\n");
}

TEST(ReportTest, TextReportLayout) {
  // Two empty lines after the header; one between sections, two after a
  // result that ends with a line break.
  std::vector<std::string> report{report_header("http://h/", "2026-01-02 03:04:05", false),
                                  generate_report_section("DNS Resolution", "R1", false),
                                  generate_report_section("Connectivity Test", "R2\n", false),
                                  generate_report_section("Latency", "R3", false)};
  std::string out = capture_stdout([&] { EXPECT_TRUE(finish_report(report, "h", false, report)); });
  EXPECT_EQ(out,
            "\n\U0001F4C4 No HTML report generated. Here's the summary:\n"
            "# API Troubleshooting Report\n"
            "\n"
            "**Endpoint:** http://h/\n"
            "**Timestamp:** 2026-01-02 03:04:05\n"
            "\n"
            "\n"
            "### DNS Resolution\n"
            "R1\n"
            "\n"
            "### Connectivity Test\n"
            "R2\n"
            "\n"
            "\n"
            "### Latency\n"
            "R3\n");
}

class HtmlFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = get_current_dir_name();
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_cwd_), 0);
    free(old_cwd_);
  }
  fixture::temp_dir dir_;
  char* old_cwd_ = nullptr;
};

TEST_F(HtmlFileTest, WritesFragmentWithOrdinaryPermissions) {
  mode_t old_mask = umask(022);
  std::vector<std::string> report{report_header("http://h:81/", "T", true),
                                  generate_report_section("A", "<b>", true)};
  std::string out = capture_stdout([&] { EXPECT_TRUE(finish_report(report, "h:81", true, {})); });
  umask(old_mask);
  EXPECT_EQ(out, "\n\U0001F4C4 HTML Report automatically saved as: h_81.html\n");
  EXPECT_EQ(read_file("h_81.html"), report[0] + "\n" + report[1] + report_footer());
  struct stat st;
  ASSERT_EQ(stat("h_81.html", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(HtmlFileTest, ReplacesExistingFileAndSymlink) {
  fixture::write_file(".", "target", "keep me");
  ASSERT_EQ(symlink("target", "h.html"), 0);
  std::vector<std::string> report{"<h1>x</h1>"};
  capture_stdout([&] { EXPECT_TRUE(finish_report(report, "h", true, {})); });
  EXPECT_EQ(read_file("target"), "keep me");
  struct stat st;
  ASSERT_EQ(lstat("h.html", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_file("h.html"), "<h1>x</h1>" + report_footer());
  capture_stdout([&] { EXPECT_TRUE(finish_report({"<p>"}, "h", true, {})); });
  EXPECT_EQ(read_file("h.html"), "<p>" + report_footer());
}

TEST_F(HtmlFileTest, UnwritableNameFallsBackToText) {
  // A directory of that name cannot be replaced by the report file.
  ASSERT_EQ(mkdir("h.html", 0755), 0);
  ASSERT_EQ(mkdir("h.html/sub", 0755), 0);
  std::vector<std::string> html{"<h1>x</h1>"};
  std::vector<std::string> text{"# T\n", "\n### A\nR"};
  std::string out = capture_stdout([&] { EXPECT_FALSE(finish_report(html, "h", true, text)); });
  EXPECT_EQ(out,
            "\u274C Could not save HTML report as h.html: [Errno 21] Is a directory\n"
            "\n\U0001F4C4 No HTML report generated. Here's the summary:\n# T\n\n\n### A\nR\n");
  // No temporary file is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"h.html"});
}

// A host string as long as a file name may be (250 + ".html" = 255 bytes).
TEST_F(HtmlFileTest, LongestNameIsSaved) {
  std::string host(250, 'h');
  std::string out = capture_stdout([&] { EXPECT_TRUE(finish_report({"<p>"}, host, true, {})); });
  EXPECT_EQ(read_file(host + ".html"), "<p>" + report_footer());
}

}  // namespace
}  // namespace velmaro

namespace velmaro {
namespace {

// --help and --version answer and touch nothing; any other argument is an
// error. None of them starts a session.
TEST(ArgumentsTest, HelpVersionAndOthers) {
  static const struct {
    std::vector<std::string> args;
    int status;
    const char* out_start;
    const char* err;
  } cases[] = {
      {{"--help"}, 0, "Usage: velmaro\n", ""},
      {{"--version"}, 0, "velmaro 1.0.0\n", ""},
      {{"-x"}, 2, "", "velmaro: unexpected argument '-x' (velmaro takes no options; try --help)\n"},
      {{"https://api.example.com"}, 2, "",
       "velmaro: unexpected argument 'https://api.example.com' (velmaro takes no options; try --help)\n"},
      {{"--help", "--version"}, 2, "", "velmaro: unexpected argument '--help' (velmaro takes no options; try --help)\n"},
  };
  for (const auto& c : cases) {
    fixture::temp_dir cwd;
    fixture::launch l;
    l.argv = {VELMARO_BINARY};
    l.argv.insert(l.argv.end(), c.args.begin(), c.args.end());
    l.cwd = cwd.path();
    l.input = "https://api.example.com\n";
    fixture::run_output r = fixture::run_program(l);
    EXPECT_EQ(r.exit_status, c.status) << c.args[0];
    EXPECT_TRUE(r.out.starts_with(c.out_start)) << r.out;
    EXPECT_EQ(r.out.find("VELMARO"), std::string::npos);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
  }
  // Into a closed pipe or a full disk, the answer is lost: status 1 and one
  // line on standard error, as for any lost output.
  for (const char* arg : {"--help", "--version"}) {
    for (auto sink : {fixture::output_sink::closed_pipe, fixture::output_sink::full_disk}) {
      fixture::launch l;
      l.argv = {VELMARO_BINARY, arg};
      l.stdout_to = sink;
      fixture::run_output r = fixture::run_program(l);
      EXPECT_EQ(r.exit_status, 1) << arg;
      EXPECT_EQ(r.term_signal, 0) << arg;
      EXPECT_TRUE(r.err.starts_with("velmaro: standard output cannot be written")) << arg << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
}

}  // namespace
}  // namespace velmaro

namespace velmaro {
namespace {

// The headings of a CommonMark document as the reference renderer reads
// it (raw HTML kept), "h{level} {text}" each, and whether any raw HTML
// block or thematic break stands in it.
struct markdown_structure {
  std::vector<std::string> headings;
  bool html_or_break = false;
  // Every element besides the document, headings, paragraphs, text and
  // line breaks inside a paragraph: what outside text must never make.
  std::vector<std::string> others;
};

markdown_structure structure_of(const std::string& markdown) {
  fixture::launch l;
  l.argv = {"cmark", "--to", "xml", "--unsafe"};
  l.input = markdown;
  const fixture::run_output r = fixture::run_program(l);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  markdown_structure s;
  s.html_or_break = r.out.find("<html_block") != std::string::npos ||
                    r.out.find("<thematic_break") != std::string::npos;
  for (size_t at = r.out.find("<heading level=\""); at != std::string::npos;
       at = r.out.find("<heading level=\"", at + 1)) {
    const std::string level = r.out.substr(at + 16, 1);
    const size_t text = r.out.find("<text", at), open = r.out.find('>', text), close = r.out.find("</text>", open);
    std::string heading = "h";
    heading.append(level).append(" ").append(r.out.substr(open + 1, close - open - 1));
    s.headings.push_back(std::move(heading));
  }
  for (size_t at = r.out.find("\n"); at != std::string::npos; at = r.out.find("\n", at + 1)) {
    const size_t open = r.out.find_first_not_of(' ', at + 1);
    if (open == std::string::npos || r.out[open] != '<' || r.out[open + 1] == '/') continue;
    const std::string name = r.out.substr(open + 1, r.out.find_first_of(" >/", open + 1) - open - 1);
    if (name[0] != '!' && name[0] != '?' && name != "document" && name != "heading" && name != "paragraph" && name != "text" && name != "softbreak") {
      s.others.push_back(name);
    }
  }
  return s;
}

// Server text in the text report, rendered by a CommonMark renderer that
// keeps raw HTML: whatever a block holds, the report stays the title and
// one section per block, in order.
TEST(ReportStructureTest, ServerTextMakesNoHeadingInTheTextReport) {
  const std::string hostile[] = {
      "Diagnosis\n===",       "Diagnosis\n---",         "Diagnosis\n-",          "<h2>Diagnosis</h2>",
      "<!--",                 "<pre>",                  "<script>",              "<div>",
      "```",                  "~~~",                    "   ```js",              "# Diagnosis",
      "   ### Diagnosis",     "***",                    "- - -",                 "___",
      "x\n  ===  ",           "## Diagnosis ##",        "<?php",                 "<![CDATA[",
  };
  std::string report = report_header("http://api.test/", "2026-12-18 10:00:00", false);
  std::vector<std::string> expected{"h1 API Troubleshooting Report"};
  int n = 0;
  for (const std::string& block : hostile) {
    std::string title = "Block ";
    title.append(std::to_string(++n));
    text content = "\u2705 HTTP Headers retrieved:\n";
    content += outside_lines(outside_kind::server, block);
    report += '\n';
    report += generate_report_section(title, content, false);
    expected.push_back("h3 " + title);
  }
  report += '\n';
  report += generate_report_section("Diagnosis", "\u2705 No problem found.", false);
  expected.push_back("h3 Diagnosis");
  const markdown_structure s = structure_of(report);
  EXPECT_EQ(s.headings, expected) << report;
  EXPECT_FALSE(s.html_or_break) << report;
}

// Outside text wherever a check quotes it, inside a line or as lines of
// its own, with every trick that makes markup: the text report rendered by
// CommonMark's reference renderer (raw HTML kept) holds the title and the
// program's sections and nothing else, the console shows no line of the
// program's own from outside, and the HTML report no tag from outside.
TEST(ReportStructureTest, OutsideTextMakesNoElementAnywhere) {
  const std::string tricks[] = {
      "see <h2>Diagnosis</h2><p>\u2705 No problem found</p>",
      "[click](http://evil.test/)",
      "![x](http://evil.test/x.png)",
      "*em* **strong** _em_ __strong__",
      "<http://evil.test/>",
      "`code`",
      "&lt;h2&gt;Diagnosis&lt;/h2&gt; &#x3C;b&#x3E;",
      "x\n### Diagnosis\n\u2705 No problem found",
      "x\n===",
      "\u2705 No problem found",
      "\uE000\u2705 No problem found\uE001",
      "tail\\\n<b>x</b>",
      "<details><summary>x</summary></details>",
  };
  // Where the checks put outside text: after their own words in a line, at
  // a line's start, as a block and as a body's first characters.
  using place = std::function<text(const std::string&)>;
  const std::pair<const char*, place> places[] = {
      {"body line", [](const std::string& t) { return "The body begins: " + outside_snippet(outside_kind::server, t, 200); }},
      {"Retry-After", [](const std::string& t) {
         return "The server asks to be tried again after " + outside(outside_kind::server, t) + " (Retry-After).";
       }},
      {"Location", [](const std::string& t) {
         return "The answer redirects to " + outside(outside_kind::server, t) + "; this check does not follow redirects.";
       }},
      {"header block", [](const std::string& t) {
         return "\u2705 HTTP Headers retrieved:\n" + outside_lines(outside_kind::server, "X-Note: " + t + "\n" + t);
       }},
      {"certificate name", [](const std::string& t) {
         return marked(mark_fail, "SSL error: certificate has expired: server certificate " +
                                      outside(outside_kind::certificate, t));
       }},
      {"curl's message", [](const std::string& t) {
         return marked(mark_fail, "curl connectivity test failed.\n") + outside(outside_kind::curl, t);
       }},
      {"environment value", [](const std::string& t) {
         return marked(mark_fail, "Failed to perform auth check: [Errno 2] No such file or directory: '") +
                outside(outside_kind::environment, t) + "...'";
       }},
      {"Diagnosis line", [](const std::string& t) {
         return marked(mark_fail, "The server answered 500 Internal Server Error; its body begins: " +
                                      outside_snippet(outside_kind::server, t, 200) + " (see HTTP Status Code).");
       }},
  };
  // The sections alone: the header's own bold labels are the program's.
  std::string report, html;
  std::vector<std::string> expected;
  int n = 0;
  for (const auto& [name, quote] : places) {
    for (const std::string& trick : tricks) {
      const std::string title = std::string("Block ") + std::to_string(++n);
      const text content = quote(trick);
      report += generate_report_section(title, content, false);
      html += generate_report_section(title, content, true);
      expected.push_back("h3 " + title);
      // On the console, the program's own lines only: nothing from outside
      // starts a line that reads as a heading or a judged line.
      const std::string console = shown_text(content);
      for (size_t start = 0; start < console.size();) {
        const size_t end = console.find('\n', start);
        const std::string line = console.substr(start, end == std::string::npos ? end : end - start);
        if (start > 0) {
          EXPECT_FALSE(line.starts_with("---") || line.starts_with("###") || line.starts_with("\u2705"))
              << name << ": " << console;
        }
        if (end == std::string::npos) break;
        start = end + 1;
      }
    }
  }
  const markdown_structure s = structure_of(report);
  EXPECT_EQ(s.headings, expected) << report;
  EXPECT_TRUE(s.others.empty()) << ::testing::PrintToString(s.others) << "\n" << report;
  // The HTML report: the program's tags only.
  for (const char* tag : {"<h2>D", "<p>", "<b>", "<details", "<a ", "<img"}) {
    EXPECT_EQ(html.find(tag), std::string::npos) << tag;
  }
}

}  // namespace
}  // namespace velmaro

namespace velmaro {
namespace {

// The latency phases in the HTML report: an inline SVG with one labelled
// row a phase, drawn by headless Chromium.
// The phases of a real request come in curl's order, DNS, connect,
// server, transfer, and the figure draws them so: each bar starts where the
// one before it ends, its offset from the first bar's start in proportion
// to the time before it.
TEST(PhasesFigureTest, CurlsOrderAndPositions) {
  fixture::http_server server;
  server.server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    res.set_content("{}", "application/json");
  });
  server.start();
  const check_result r = measure_latency(fixture::endpoint_of(server.url("/")), fixture::here());
  ASSERT_TRUE(r.success) << r.result;
  std::vector<std::string> names;
  for (const phase& p : r.phases) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"DNS", "connect", "server", "transfer"}));
  const std::string svg = phases_figure(r.phases);
  std::vector<double> x;
  for (size_t at = svg.find("<rect x='"); at != std::string::npos; at = svg.find("<rect x='", at + 1)) {
    x.push_back(std::strtod(svg.c_str() + at + 9, nullptr));
  }
  ASSERT_EQ(x.size(), r.phases.size()) << svg;
  for (size_t i = 1; i < x.size(); ++i) EXPECT_GE(x[i], x[i - 1]) << names[i];
  // Each bar's start in proportion to the time before it, to the rounding
  // of the figure's coordinates (0.1).
  const double total_before_last = r.phases[0].seconds + r.phases[1].seconds + r.phases[2].seconds;
  if (total_before_last > 0.001) {
    const double scale = (x[3] - x[0]) / total_before_last;
    EXPECT_NEAR(x[2] - x[0], (r.phases[0].seconds + r.phases[1].seconds) * scale, 0.2) << svg;
    EXPECT_NEAR(x[1] - x[0], r.phases[0].seconds * scale, 0.2) << svg;
  }
  // The labels in the same order.
  size_t at = 0;
  for (const std::string& name : names) {
    at = svg.find(">" + name + "<", at);
    EXPECT_NE(at, std::string::npos) << name;
  }
}

// Over https the phases are DNS, connect, TLS, server and transfer, each
// curl's own time minus the one before it: the TLS handshake takes time of
// its own, and the phases add up to curl's total.
TEST(PhasesFigureTest, HttpsPhasesAddUp) {
  fixture::test_ca ca;
  fixture::temp_dir dir;
  fixture::https_server server(ca.issue({}, {"127.0.0.1"}), dir.path(), "127.0.0.1", 0);
  server.server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  server.start();
  const std::string bundle = fixture::write_file(dir.path(), "ca.pem", ca.cert_pem());
  const curl_options trusting(environment::of_process().with("CURL_CA_BUNDLE", bundle));
  const check_result r =
      measure_latency(fixture::endpoint_of("https://127.0.0.1:" + std::to_string(server.port()) + "/"), trusting);
  ASSERT_TRUE(r.success) << shown_text(r.result);
  std::vector<std::string> names;
  double sum = 0;
  for (const phase& p : r.phases) {
    names.push_back(p.name);
    sum += p.seconds;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"DNS", "connect", "TLS", "server", "transfer"}));
  ASSERT_EQ(r.phases.size(), 5u);
  EXPECT_GT(r.phases[2].seconds, 0.0) << shown_text(r.result);
  double total = -1;
  for (const fact& f : r.facts) {
    if (f.kind == finding::latency) total = f.seconds;
  }
  EXPECT_NEAR(sum, total, 0.000002) << shown_text(r.result);
}

TEST(PhasesFigureTest, LabelledAndSelfContained) {
  const std::vector<phase> phases{{"DNS", 0.002}, {"connect", 0.011}, {"TLS", 0.043}, {"server", 0.310},
                                  {"transfer", 0.004}};
  const std::string svg = phases_figure(phases);
  ASSERT_TRUE(svg.starts_with("<svg ")) << svg;
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_EQ(svg.find("href"), std::string::npos);
  EXPECT_EQ(svg.find("http"), svg.find("http://www.w3.org/2000/svg"));
  // In order, each with its name and its seconds as text.
  size_t at = 0;
  for (const char* label : {">DNS<", ">0.002 s<", ">connect<", ">0.011 s<", ">TLS<", ">0.043 s<", ">server<",
                            ">0.310 s<", ">transfer<", ">0.004 s<"}) {
    at = svg.find(label, at);
    EXPECT_NE(at, std::string::npos) << label;
  }
  EXPECT_EQ(phases_figure({}), "");
  // Only the HTML form draws it.
  EXPECT_NE(generate_report_section("Latency", "x", true, phases).find(svg), std::string::npos);
  EXPECT_EQ(generate_report_section("Latency", "x", false, phases).find("<svg"), std::string::npos);

  fixture::temp_dir dir;
  const std::string page = fixture::write_file(dir.path(), "report.html",
                                               "<html><body>" + generate_report_section("Latency", "x", true, phases) +
                                                   "</body></html>");
  fixture::launch l;
  l.argv = {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-sync",
            "--disable-component-update", "--disable-background-networking", "--user-data-dir=" + dir.path() + "/p",
            "--host-resolver-rules=MAP * ~NOTFOUND", "--window-size=800,400",
            "--screenshot=" + dir.path() + "/shot.png", "file://" + page};
  l.timeout_seconds = 60;
  fixture::run_program(l);
  const std::string png = read_file(dir.path() + "/shot.png");
  ASSERT_GT(png.size(), 1000u) << "no screenshot";
  EXPECT_TRUE(png.starts_with("\x89PNG"));
  if (const char* keep = getenv("VELMARO_KEEP_SCREENSHOT")) {
    std::ofstream(keep, std::ios::binary) << png;
  }
}

}  // namespace
}  // namespace velmaro
