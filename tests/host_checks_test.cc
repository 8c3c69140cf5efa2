#include "common/output_edge.h"
#include "checks/dns_check.h"
#include "net/host_lookup.h"
#include "checks/port_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "support/namespace.h"
#include "support/tls_fixture.h"

namespace velmaro {
namespace {

TEST(HostToAsciiTest, Table) {
  static const struct {
    const char* host;
    host_check check;
    bool ok;
    const char* ascii;
  } cases[] = {
      {"api.example.com", host_check::strict, true, "api.example.com"},
      {"api.example.com.", host_check::strict, true, "api.example.com."},
      {"api..example.com", host_check::strict, false, ""},
      {".example.com", host_check::strict, false, ""},
      {"api..example.com", host_check::lenient, true, "api..example.com"},
      {"caf\u00E9.example", host_check::strict, true, "xn--caf-dma.example"},
      {"CAF\u00C9.example", host_check::strict, true, "xn--caf-dma.example"},
      {"b\u00FCcher\u3002example", host_check::strict, true, "xn--bcher-kva.example"},
      {"stra\u00DFe.example", host_check::strict, true, "xn--strae-oqa.example"},  // non-transitional, as curl
      {"api.example.com:8080", host_check::strict, true, "api.example.com:8080"},
      {"api.test..", host_check::strict, false, ""},  // only the label after the final dot may be empty
      {".", host_check::strict, false, ""},
      {"localhost.", host_check::strict, true, "localhost."},
  };
  for (const auto& c : cases) {
    std::string ascii, error;
    EXPECT_EQ(host_to_ascii(c.host, c.check, &ascii, &error), c.ok) << c.host << " " << error;
    if (c.ok) { EXPECT_EQ(ascii, c.ascii) << c.host; }
  }
  std::string long_label(64, 'a'), ascii, error;
  EXPECT_FALSE(host_to_ascii(long_label + ".example", host_check::strict, &ascii, &error));
  EXPECT_EQ(error, "Cannot convert host name '" + long_label + ".example' to ASCII: label empty or too long");
  EXPECT_TRUE(host_to_ascii(long_label.substr(1) + ".example", host_check::strict, &ascii, &error));
}

TEST(DnsLookupTest, Localhost) {
  // The check itself writes nothing; the session announces it.
  ::testing::internal::CaptureStdout();
  check_result r = dns_lookup("localhost");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(r.success);
  EXPECT_TRUE(shown_text(r.result).starts_with("\u2705 DNS Resolution successful: Resolved IP addresses: ")) << shown_text(r.result);
  EXPECT_NE(shown_text(r.result).find("127.0.0.1"), std::string::npos);
  // Listed once although the resolver returns it once per socket type.
  EXPECT_EQ(shown_text(r.result).find("127.0.0.1"), shown_text(r.result).rfind("127.0.0.1"));
}

TEST(DnsLookupTest, LiteralsAndFailuresBeforeTheResolver) {
  static const struct {
    const char* host;
    const char* text;
    bool success;
  } cases[] = {
      {"127.0.0.3", "\u2705 DNS Resolution successful: Resolved IP addresses: 127.0.0.3", true},
      {"", "\u274C DNS resolution failed: [Errno -2] Name or service not known", false},
      {"a..b", "\u274C DNS resolution failed: Cannot convert host name 'a..b' to ASCII: label empty or too long",
       false},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    check_result r = dns_lookup(c.host);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(shown_text(r.result), c.text);
    EXPECT_EQ(r.success, c.success);
  }
}

TEST(OpenPortTest, OpenAndClosed) {
  int open_port = 0;
  unique_fd v4(fixture::listen_on("127.0.0.1", 0, &open_port));
  int closed_port = fixture::free_port();
  int open6_port = 0;
  unique_fd v6(fixture::listen_on("::1", 0, &open6_port));

  static const struct {
    std::string host;
    int port;
    std::string text;
    bool success;
  } cases[] = {
      {"127.0.0.1", open_port, "\u2705 Port " + std::to_string(open_port) + " is OPEN on 127.0.0.1.", true},
      {"localhost", open_port, "\u2705 Port " + std::to_string(open_port) + " is OPEN on localhost.", true},
      {"127.0.0.1", closed_port,
       "\u274C Port " + std::to_string(closed_port) +
           " is CLOSED on 127.0.0.1.\nThe connection was refused ([Errno 111] Connection refused): nothing is "
           "listening on that port, or a firewall rejects it.",
       false},
      {"::1", open6_port, "\u2705 Port " + std::to_string(open6_port) + " is OPEN on ::1.", true},
      {"", 80, "\u274C Error checking port 80: [Errno -2] Name or service not known", false},
  };
  for (const auto& c : cases) {
    // Only the tests' own hosts file makes localhost 127.0.0.1 alone.
    if (c.host == "localhost" && !fixture::hosts_skip_reason.empty()) continue;
    auto start = std::chrono::steady_clock::now();
    check_result r = check_open_port(c.host, c.port);
    EXPECT_EQ(shown_text(r.result), c.text);
    EXPECT_EQ(r.success, c.success);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  if (!fixture::hosts_skip_reason.empty()) GTEST_SKIP() << "the localhost row: " << fixture::hosts_skip_reason;
}

// A port whose connection attempts go unanswered: the listener's queue is
// full, so the kernel drops further SYNs. The 5 seconds run out: CLOSED.
TEST(OpenPortTest, UnansweredConnectIsClosed) {
  fixture::unanswered_port unanswered;
  const int port = unanswered.port();
  auto start = std::chrono::steady_clock::now();
  check_result r = check_open_port("127.0.0.1", port);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(shown_text(r.result), "\u274C Port " + std::to_string(port) +
                          " is CLOSED on 127.0.0.1.\nNo answer within 5 seconds: a firewall may drop the packets, "
                          "or the server's connection backlog is full.");
  EXPECT_FALSE(r.success);
  EXPECT_GE(took, std::chrono::milliseconds(4900));
}

}  // namespace
}  // namespace velmaro
