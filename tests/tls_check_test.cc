#include "common/output_edge.h"
#include "checks/tls_check.h"
#include "checks/tls_names.h"
#include "common/text.h"
#include "net/openssl_ptr.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <functional>
#include <cstdio>
#include <thread>
#include <regex>

#include "common/unique_fd.h"
#include "support/namespace.h"
#include "support/process.h"
#include "support/tls_fixture.h"

namespace velmaro {
namespace {

using fixture::key_and_cert;
using fixture::tls_server;

// The check as these tests run it: in this process's environment, which
// the suite sets up (CURL_CA_BUNDLE names the test authority).
check_result tls_on(const std::string& host, int port, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  return check_ssl_on_port(host, port, limit, environment::of_process());
}

// A test authority that the check trusts for the whole test program, as
// curl would: through CURL_CA_BUNDLE.
class TlsCheckTest : public ::testing::Test {
 protected:
  // The checks look localhost up: only the tests' own hosts file says that
  // it is 127.0.0.1 alone, where the servers listen.
  void SetUp() override {
    if (!fixture::hosts_skip_reason.empty()) GTEST_SKIP() << fixture::hosts_skip_reason;
  }
  static void SetUpTestSuite() {
    ca_ = new fixture::test_ca;
    dir_ = new fixture::temp_dir;
    setenv("CURL_CA_BUNDLE", fixture::write_file(dir_->path(), "ca.pem", ca_->cert_pem()).c_str(), 1);
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
    // Dates must come out in UTC whatever the local zone.
    setenv("TZ", "IST-5:30", 1);
    tzset();
  }
  static void TearDownTestSuite() {
    unsetenv("CURL_CA_BUNDLE");
    unsetenv("TZ");
    tzset();
    delete ca_;
    delete dir_;
  }
  static fixture::test_ca* ca_;
  static fixture::temp_dir* dir_;
};
fixture::test_ca* TlsCheckTest::ca_ = nullptr;
fixture::temp_dir* TlsCheckTest::dir_ = nullptr;

// A failed check ends with the line naming where TLS was tried, after the
// one naming the test's trust anchors for a certificate they do not hold;
// the rest is returned for the caller's comparison.
std::string without_tried_line(const std::string& result, const std::string& where) {
  const std::string line = "\nThe check tried TLS on " + where + ".";
  EXPECT_TRUE(result.ends_with(line)) << result;
  std::string rest = result.ends_with(line) ? result.substr(0, result.size() - line.size()) : result;
  const std::string trust = "\nThe check trusted the certificates that curl reads, from CURL_CA_BUNDLE=";
  if (size_t at = rest.rfind(trust); at != std::string::npos && rest.find('\n', at + 1) == std::string::npos) {
    rest.resize(at);
  }
  return rest;
}

TEST(TlsDatesTest, DaysLeftRoundsDown) {
  static const struct {
    long seconds;
    long days;
  } cases[] = {{36 * 3600, 1}, {-2 * 3600, -1}, {23 * 3600, 0}, {0, 0}, {86400, 1}, {-86400, -1}, {-86401, -2}};
  for (const auto& c : cases) EXPECT_EQ(days_left(1000000 + c.seconds, 1000000), c.days) << c.seconds;
  setenv("TZ", "IST-5:30", 1);
  tzset();
  EXPECT_EQ(format_utc(0), "1970-01-01 00:00:00");
  EXPECT_EQ(format_utc(1767323045), "2026-01-02 03:04:05");
  unsetenv("TZ");
  tzset();
}

TEST_F(TlsCheckTest, ValidCertificate) {
  key_and_cert kc = ca_->issue({"localhost"}, {}, -3600, 36 * 3600);
  tls_server server(kc, "127.0.0.1", 0);
  std::time_t now = std::time(nullptr);
  check_result r = tls_on("localhost", server.port());
  ASSERT_TRUE(r.success) << shown_text(r.result);
  // The dates are read back from the certificate; allow the second to tick.
  // A port other than 443 is named.
  std::smatch m;
  const std::string shown = shown_text(r.result);
  ASSERT_TRUE(std::regex_match(shown, m,
                               std::regex("\u2705 SSL Certificate Information for localhost:" +
                                          std::to_string(server.port()) + ":\n"
                                          "  - Valid From: (.*)\n"
                                          "  - Valid Until: (.*)\n"
                                          "  - Expires in 1 days.\n"
                                          "  - TLS Version: TLSv1.3\n"
                                          "\u26A0\uFE0F The certificate expires in 1 day, (11|12) hours and "
                                          "[0-9]+ minutes?, on (.*) UTC.")))
      << shown_text(r.result);
  EXPECT_TRUE(m[1] == format_utc(now - 3600) || m[1] == format_utc(now - 3601)) << m[1];
  EXPECT_EQ(server.server_name(), "localhost");
  EXPECT_TRUE(m[2] == format_utc(now + 36 * 3600) || m[2] == format_utc(now + 36 * 3600 - 1)) << m[2];
  EXPECT_EQ(m[4], m[2]);
}

// The warnings a certificate that verifies can still earn.
TEST_F(TlsCheckTest, WarningsOnSuccess) {
  static const struct {
    const char* name;
    key_and_cert kc;
    std::string warnings;  // after the TLS Version line
  } cases[] = {
      {"thirty days left", ca_->issue({"localhost"}, {}, -3600, 30L * 86400 + 600), ""},
      {"two hours left", ca_->issue({"localhost"}, {}, -3600, 2 * 3600 - 30),
       "\n\u26A0\uFE0F The certificate expires in 0 days, 1 hour and 59 minutes, on <DATE> UTC."},
      {"common name only", ca_->issue({"localhost"}, {}, -3600, 31L * 86400, /*san=*/false),
       "\n\u26A0\uFE0F The certificate names its host only in the common name and has no subjectAltName: browsers "
       "refuse it, although OpenSSL and curl accept it."},
  };
  for (const auto& c : cases) {
    tls_server server(c.kc, "127.0.0.1", 0);
    check_result r = tls_on("localhost", server.port());
    ASSERT_TRUE(r.success) << c.name << shown_text(r.result);
    std::string tail = shown_text(r.result).substr(shown_text(r.result).find("  - TLS Version: TLSv1.3") + 24);
    EXPECT_EQ(std::regex_replace(tail, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}"), "<DATE>"), c.warnings)
        << c.name;
  }
}

TEST_F(TlsCheckTest, ExpiringWithinADayShowsZero) {
  tls_server server(ca_->issue({"localhost"}, {}, -3600, 3 * 3600), "127.0.0.1", 0);
  check_result r = tls_on("localhost", server.port());
  EXPECT_NE(shown_text(r.result).find("\n  - Expires in 0 days.\n"), std::string::npos) << shown_text(r.result);
}

TEST_F(TlsCheckTest, AddressLiteralsMatchAddressesInCertificate) {
  static const struct {
    const char* address;
    const char* shown;
  } cases[] = {{"127.0.0.1", "127.0.0.1"}, {"::1", "[::1]"}};
  for (const auto& c : cases) {
    tls_server server(ca_->issue({}, {c.address}), c.address, 0);
    check_result r = tls_on(c.address, server.port());
    EXPECT_TRUE(r.success) << shown_text(r.result);
    EXPECT_EQ(server.server_name(), "");  // no SNI for an address
    EXPECT_TRUE(shown_text(r.result).starts_with(std::string("\u2705 SSL Certificate Information for ") + c.shown + ":" +
                                     std::to_string(server.port()) + ":\n"))
        << shown_text(r.result);
  }
}

// Each refusal names the certificate it is about: its place in the chain,
// its subject and, for a date, the date in UTC.
TEST_F(TlsCheckTest, VerificationFailuresNameTheCertificate) {
  auto expired_ca = ca_->intermediate("Example Intermediate CA", -10 * 86400, -86400);
  auto good_ca = ca_->intermediate("Example Intermediate CA", -10 * 86400, 20 * 86400);
  key_and_cert unsent = good_ca->issue({"localhost"}, {});
  unsent.chain_pem.clear();
  const std::string expired_on = format_utc(std::time(nullptr) - 86400);
  const struct {
    const char* name;
    key_and_cert kc;
    const char* host;
    std::string text;
  } cases[] = {
      {"expired leaf", ca_->issue({"localhost"}, {}, -10 * 86400, -86400), "localhost",
       "\u274C SSL error: certificate verify failed: certificate has expired\n"
       "certificate has expired: server certificate CN=localhost, not valid after " + expired_on + " UTC"},
      {"expired intermediate", expired_ca->issue({"localhost"}, {}), "localhost",
       "\u274C SSL error: certificate verify failed: certificate has expired\n"
       "certificate has expired: intermediate CN=Example Intermediate CA, not valid after " + expired_on + " UTC"},
      {"missing intermediate", unsent, "localhost",
       "\u274C SSL error: certificate verify failed: unable to get local issuer certificate\n"
       "unable to get local issuer certificate: the issuer CN=Example Intermediate CA of the server certificate "
       "CN=localhost is missing; either the server did not send it or the system does not trust it."},
      {"self-signed", fixture::self_signed("localhost"), "localhost",
       "\u274C SSL error: certificate verify failed: self-signed certificate\n"
       "self-signed certificate: server certificate CN=localhost"},
      {"name mismatch", ca_->issue({"a.example", "b.example", "c.example", "d.example", "e.example", "f.example"}, {}),
       "localhost",
       "\u274C SSL error: certificate verify failed: hostname mismatch\n"
       "hostname mismatch: the certificate covers only a.example, b.example, c.example, d.example, e.example and "
       "1 more"},
      {"address mismatch", ca_->issue({"localhost"}, {}), "127.0.0.1",
       "\u274C SSL error: certificate verify failed: IP address mismatch\n"
       "IP address mismatch: the certificate covers only localhost"},
      {"the address as a DNS name", ca_->issue({"127.0.0.1"}, {}), "127.0.0.1",
       "\u274C SSL error: certificate verify failed: IP address mismatch\n"
       "IP address mismatch: the certificate covers only 127.0.0.1\nIt names 127.0.0.1 as a DNS name, not as an IP "
       "address, so it does not cover the address."},
  };
  for (const auto& c : cases) {
    tls_server server(c.kc, "127.0.0.1", 0);
    check_result r = tls_on(c.host, server.port());
    std::string where = c.host;
    where += ':';
    where += std::to_string(server.port());
    const std::string text = without_tried_line(shown_text(r.result), where);
    // The date may tick over by a second between the two readings.
    EXPECT_EQ(text.substr(0, text.size() - 12), c.text.substr(0, c.text.size() - 12)) << c.name;
    EXPECT_FALSE(r.success);
  }
}

// Names in a certificate are outside text: a line break in a CN or a
// subjectAltName is shown as "\n" inside the program's own line, and no
// line of the block begins with certificate text. A huge name is cut.
TEST_F(TlsCheckTest, CertificateNamesCannotForgeLines) {
  const std::string forged_cn = "evil\n\u2705 SSL Certificate Information for ctlcn.test:";
  const std::string forged_san = "x.test\n  - Valid Until: 2099-01-01 00:00:00";
  const std::string huge(10000, 'n');
  auto forged_ca = ca_->intermediate(forged_cn, -10 * 86400, -86400);
  const struct {
    const char* name;
    key_and_cert kc;
    const char* second_line;  // how the line after the first begins
    std::string shown;        // the name as the block shows it
  } cases[] = {
      {"expired, line break in CN", forged_ca->issue({"localhost"}, {}), "certificate has expired: intermediate CN=",
       "CN=evil\\n\u2705 SSL Certificate Information for ctlcn.test:"},
      {"mismatch, line break in SAN", ca_->issue({forged_san}, {}), "hostname mismatch: ",
       "x.test\\n  - Valid Until: 2099-01-01 00:00:00"},
      {"mismatch, 10 KB name", ca_->issue({huge}, {}), "hostname mismatch: ", std::string(256, 'n') + "\u2026"},
  };
  for (const auto& c : cases) {
    tls_server server(c.kc, "127.0.0.1", 0);
    check_result r = tls_on("localhost", server.port());
    EXPECT_FALSE(r.success) << c.name;
    r.result = own(without_tried_line(shown_text(r.result), "localhost:" + std::to_string(server.port())));
    std::vector<std::string> lines;
    for (size_t start = 0, end; start <= shown_text(r.result).size(); start = end + 1) {
      end = shown_text(r.result).find('\n', start);
      if (end == std::string::npos) end = shown_text(r.result).size();
      lines.push_back(shown_text(r.result).substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 2u) << c.name << ": " << shown_text(r.result);
    EXPECT_TRUE(lines[0].starts_with("\u274C SSL error: certificate verify failed: ")) << c.name;
    EXPECT_TRUE(lines[1].starts_with(c.second_line)) << c.name << ": " << lines[1];
    EXPECT_NE(lines[1].find(c.shown), std::string::npos) << c.name << ": " << lines[1];
    EXPECT_LT(lines[1].size(), 400u) << c.name;
  }
}

// Handshakes that fail before any certificate: OpenSSL's words, then plain ones.
TEST_F(TlsCheckTest, HandshakeFailuresInPlainWords) {
  {
    // A plain HTTP server on the TLS port answers the ClientHello with text.
    int port = 0;
    unique_fd listener(fixture::listen_on("127.0.0.1", 0, &port));
    std::thread http([&] {
      unique_fd conn(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      const char reply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
      ssize_t ignored = write(conn.get(), reply, sizeof reply - 1);
      (void)ignored;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    check_result r = tls_on("localhost", port);
    http.join();
    EXPECT_EQ(without_tried_line(shown_text(r.result), "localhost:" + std::to_string(port)),
              "\u274C SSL error: wrong version number\nThe server on port " + std::to_string(port) +
                  " does not speak TLS: it answered the handshake with something else, such as plain HTTP.");
  }
  {
    tls_server old(ca_->issue({"localhost"}, {}), "127.0.0.1", 0, false, TLS1_1_VERSION);
    check_result r = tls_on("localhost", old.port());
    r.result = own(without_tried_line(shown_text(r.result), "localhost:" + std::to_string(old.port())));
    EXPECT_TRUE(shown_text(r.result).ends_with("\nThe server offers no TLS version from 1.2 on, and this check accepts nothing "
                                   "older."))
        << shown_text(r.result);
    EXPECT_TRUE(shown_text(r.result).starts_with("\u274C SSL error: ")) << shown_text(r.result);
    // A fact for the Diagnosis, which names the cause for curl's 35.
    bool old_versions = false;
    for (const fact& f : r.facts) old_versions = old_versions || f.kind == finding::tls_version_old;
    EXPECT_TRUE(old_versions);
  }
}

// A server that requires a client certificate: under TLS 1.2 the handshake
// fails and under TLS 1.3 it completes here, and both say that the server
// asked for one, naming the issuer it accepts.
TEST_F(TlsCheckTest, ClientCertificateRequested) {
  fixture::test_ca client_ca;
  const std::string warning =
      "\u26A0\uFE0F The server asks for a client certificate issued by CN=velmaro test authority. This check sent "
      "none; requests without one may be refused, and curl sends none unless it is given one.";
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    // Valid well past the 30 days under which the check warns, however slow the run.
    tls_server server(ca_->issue({"localhost"}, {}, -3600, 90L * 86400), "127.0.0.1", 0, false, version,
                      client_ca.cert_pem());
    check_result r = tls_on("localhost", server.port());
    const std::string where = "\nThe check tried TLS on localhost:" + std::to_string(server.port()) + ".";
    if (version == TLS1_2_VERSION) {
      EXPECT_TRUE(shown_text(r.result).starts_with("\u274C SSL error: ")) << shown_text(r.result);
      EXPECT_TRUE(shown_text(r.result).ends_with("\n" + warning + where)) << shown_text(r.result);
    } else {
      EXPECT_TRUE(shown_text(r.result).starts_with("\u2705 SSL Certificate Information for localhost:")) << shown_text(r.result);
      EXPECT_TRUE(shown_text(r.result).ends_with("\n  - TLS Version: TLSv1.3\n" + warning)) << shown_text(r.result);
    }
  }
}

// An address named only in the common name of a certificate with no
// subjectAltName: curl 7.88 accepts it, and so does the check.
TEST_F(TlsCheckTest, AddressOnlyInCommonName) {
  tls_server server(ca_->issue({}, {"127.0.0.54"}, -3600, 30L * 86400, /*san=*/false), "127.0.0.54", 0);
  check_result r = tls_on("127.0.0.54", server.port());
  EXPECT_TRUE(r.success) << shown_text(r.result);
}

// Failures whose library text says little to most readers get a line in
// plain words after it.
TEST_F(TlsCheckTest, PlainWordsForCrypticFailures) {
  // A server that reads the ClientHello, sends reply, and then closes the
  // connection at once or holds it for two seconds.
  struct raw_tls {
    raw_tls(std::string reply, bool close) : listener(fixture::listen_on("127.0.0.1", 0, &port)) {
      thread = std::thread([this, reply, close] {
        // Bounded, so that a check that never connects cannot hang the test.
        pollfd p{listener.get(), POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return;
        unique_fd conn(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        char hello[4096];
        ssize_t ignored = read(conn.get(), hello, sizeof hello);
        if (!reply.empty()) ignored = write(conn.get(), reply.data(), reply.size());
        (void)ignored;
        if (!close) std::this_thread::sleep_for(std::chrono::seconds(2));
      });
    }
    ~raw_tls() { thread.join(); }
    int port = 0;
    unique_fd listener;
    std::thread thread;
  };
  const struct {
    const char* name;
    std::function<int(std::unique_ptr<tls_server>&, std::unique_ptr<raw_tls>&)> serve;
    const char* host;
    std::string line;
    std::chrono::milliseconds limit;
  } cases[] = {
      {"weak key",
       [&](auto& tls, auto&) {
         tls = std::make_unique<tls_server>(
             ca_->issue_with("localhost", evp_pkey_ptr(EVP_RSA_gen(1024)), EVP_sha256()), "127.0.0.1", 0);
         return tls->port();
       },
       "localhost",
       "\nIts RSA key has 1024 bits; OpenSSL here (security level 2) accepts RSA keys of at least 2048 bits.",
       std::chrono::seconds(5)},
      {"SHA-1 signature",
       [&](auto& tls, auto&) {
         tls = std::make_unique<tls_server>(ca_->issue_with("localhost", evp_pkey_ptr(EVP_EC_gen("P-256")), EVP_sha1()),
                                            "127.0.0.1", 0);
         return tls->port();
       },
       "localhost",
       "\nThe server certificate CN=localhost is signed with SHA1, which OpenSSL here (security level 2) refuses.",
       std::chrono::seconds(5)},
      {"wildcard for its apex",
       [&](auto& tls, auto&) {
         tls = std::make_unique<tls_server>(ca_->issue({"*.localhost"}, {}), "127.0.0.1", 0);
         return tls->port();
       },
       "localhost", "\nA wildcard covers only names one label below it: *.localhost does not cover localhost.",
       std::chrono::seconds(5)},
      {"closed during the handshake",
       [&](auto&, auto& raw) {
         raw = std::make_unique<raw_tls>("", true);
         return raw->port;
       },
       "localhost", "\nThe server closed the connection during the handshake.", std::chrono::seconds(5)},
      {"a few bytes, then nothing",
       [&](auto&, auto& raw) {
         raw = std::make_unique<raw_tls>(std::string("\x16\x03\x03\x00\x40", 5), false);
         return raw->port;
       },
       "localhost", "\nThe server accepted the connection, but sent only 5 bytes of its handshake within 1 second.",
       std::chrono::seconds(1)},
  };
  for (const auto& c : cases) {
    std::unique_ptr<tls_server> tls;
    std::unique_ptr<raw_tls> raw;
    const int port = c.serve(tls, raw);
    check_result r = tls_on(c.host, port, c.limit);
    EXPECT_FALSE(r.success) << c.name;
    EXPECT_NE(shown_text(r.result).find(c.line + "\nThe check tried TLS on "), std::string::npos) << c.name << ":\n" << shown_text(r.result);
  }
}

TEST_F(TlsCheckTest, SilentServerTimesOut) {
  tls_server server(ca_->issue({"localhost"}, {}), "127.0.0.1", 0, /*silent=*/true);
  auto start = std::chrono::steady_clock::now();
  check_result r = tls_on("localhost", server.port());
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(shown_text(r.result), "\u274C SSL connection timed out.\nThe server accepted the connection, but sent nothing "
                      "within 5 seconds of the handshake.\nThe check tried TLS on localhost:" +
                          std::to_string(server.port()) + ".");
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(7));
}

TEST_F(TlsCheckTest, ConnectionFailures) {
  int port = fixture::free_port();
  static const struct {
    std::string host;
    const char* text;
  } cases[] = {
      {"localhost", "\u274C SSL certificate check failed: [Errno 111] Connection refused\nThe check tried TLS on localhost:PORT."},
      {"", "\u274C SSL certificate check failed: [Errno -2] Name or service not known"},
      {"a..b", "\u274C SSL certificate check failed: Cannot convert host name 'a..b' to ASCII: label empty or too long"
               "\nThe check tried TLS on a..b:PORT."},
  };
  for (const auto& c : cases) {
    check_result r = tls_on(c.host, port);
    std::string text = c.text;
    if (size_t at = text.find("PORT"); at != std::string::npos) text.replace(at, 4, std::to_string(port));
    EXPECT_EQ(shown_text(r.result), text);
    EXPECT_FALSE(r.success);
  }
}

// The installed curl's own exit code for an https request to localhost on
// port, in the environment given: 60 and 77 are its verdicts on the
// certificate and on its trust setting; anything else got past both.
int curl_exit_for(int port, const std::string& host, const std::map<std::string, std::optional<std::string>>& env) {
  fixture::launch l;
  const std::string p = std::to_string(port);
  l.argv = {"curl", "-q", "-s", "-o", "/dev/null", "--max-time", "5", "--resolve", host + ":" + p + ":127.0.0.1",
            "https://" + host + ":" + p + "/"};
  l.env = env;
  l.timeout_seconds = 20;
  return fixture::run_program(l).exit_status;
}

// The trust and the names the check accepts are those the installed curl
// accepts, each row asked of curl too: curl reads the file CURL_CA_BUNDLE
// names and neither SSL_CERT_FILE nor SSL_CERT_DIR; a file it cannot use
// fails every request; a chain that reaches a trusted intermediate
// verifies; the common name counts when the subjectAltName names no DNS
// name or address; trailing dots and letter case do not matter.
TEST_F(TlsCheckTest, TrustsAndMatchesAsCurl) {
  fixture::temp_dir files, hashed;
  auto middle = ca_->intermediate("Example Intermediate CA", -3600, 20 * 86400);
  fixture::write_file(hashed.path(), ca_->hashed_name(), ca_->cert_pem());
  const std::string ours = fixture::write_file(files.path(), "ours.pem", ca_->cert_pem());
  const std::string middle_only = fixture::write_file(files.path(), "middle.pem", middle->cert_pem());
  const std::string empty = fixture::write_file(files.path(), "empty.pem", "");
  // An authority of another name: one of the same name would fail the
  // signature, which curl reports as a handshake failure (35).
  fixture::test_ca unrelated;
  const std::string other =
      fixture::write_file(files.path(), "other.pem", unrelated.intermediate("Other Authority", -3600, 86400)->cert_pem());
  const std::string missing = files.path() + "/missing.pem";
  key_and_cert leaf_alone = middle->issue({"localhost"}, {});
  leaf_alone.chain_pem.clear();
  enum verdict { accepted, untrusted, unusable };
  using env = std::map<std::string, std::optional<std::string>>;
  const env unset{{"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", std::nullopt}};
  auto with = [&](env more) {
    env e = unset;
    for (auto& [k, v] : more) e[k] = v;
    return e;
  };
  const struct {
    const char* name;
    key_and_cert kc;
    std::string host;
    env settings;
    verdict expected;
  } cases[] = {
      {"CURL_CA_BUNDLE holds the root", ca_->issue({"localhost"}, {}), "localhost", with({{"CURL_CA_BUNDLE", ours}}), accepted},
      {"SSL_CERT_FILE holds the root", ca_->issue({"localhost"}, {}), "localhost",
       with({{"CURL_CA_BUNDLE", std::nullopt}, {"SSL_CERT_FILE", ours}}), accepted},
      {"SSL_CERT_DIR holds the root", ca_->issue({"localhost"}, {}), "localhost",
       with({{"CURL_CA_BUNDLE", std::nullopt}, {"SSL_CERT_DIR", hashed.path()}}), accepted},
      {"CURL_CA_BUNDLE comes first", ca_->issue({"localhost"}, {}), "localhost",
       with({{"CURL_CA_BUNDLE", other}, {"SSL_CERT_DIR", hashed.path()}}), untrusted},
      {"SSL_CERT_DIR comes before SSL_CERT_FILE", ca_->issue({"localhost"}, {}), "localhost",
       with({{"CURL_CA_BUNDLE", std::nullopt}, {"SSL_CERT_DIR", hashed.path()}, {"SSL_CERT_FILE", missing}}), accepted},
      {"SSL_CERT_FILE names a missing file", ca_->issue({"localhost"}, {}), "localhost",
       with({{"CURL_CA_BUNDLE", std::nullopt}, {"SSL_CERT_FILE", missing}}), unusable},
      {"another authority", ca_->issue({"localhost"}, {}), "localhost", with({{"CURL_CA_BUNDLE", other}}), untrusted},
      {"a missing file", ca_->issue({"localhost"}, {}), "localhost", with({{"CURL_CA_BUNDLE", missing}}), unusable},
      {"a directory", ca_->issue({"localhost"}, {}), "localhost", with({{"CURL_CA_BUNDLE", files.path()}}), unusable},
      {"a file without certificates", ca_->issue({"localhost"}, {}), "localhost", with({{"CURL_CA_BUNDLE", empty}}),
       unusable},
      {"a chain that ends at a trusted intermediate", middle->issue({"localhost"}, {}), "localhost",
       with({{"CURL_CA_BUNDLE", middle_only}}), accepted},
      {"the leaf alone, its intermediate trusted", leaf_alone, "localhost", with({{"CURL_CA_BUNDLE", middle_only}}),
       accepted},
      {"the leaf alone", leaf_alone, "localhost", with({{"CURL_CA_BUNDLE", ours}}), untrusted},
      {"a subjectAltName with a URI only", ca_->issue_named("localhost", "URI:https://elsewhere.test/"), "localhost",
       with({{"CURL_CA_BUNDLE", ours}}), accepted},
      {"a subjectAltName with an address only", ca_->issue_named("localhost", "IP:127.0.0.9"), "localhost",
       with({{"CURL_CA_BUNDLE", ours}}), untrusted},
      {"a trailing dot in the subjectAltName", ca_->issue({"localhost."}, {}), "localhost",
       with({{"CURL_CA_BUNDLE", ours}}), accepted},
      {"a host typed in capitals", ca_->issue({"localhost"}, {}), "LOCALHOST", with({{"CURL_CA_BUNDLE", ours}}),
       accepted},
      {"a wildcard for part of a label", ca_->issue({"local*"}, {}), "localhost", with({{"CURL_CA_BUNDLE", ours}}),
       untrusted},
  };
  for (const auto& c : cases) {
    tls_server server(c.kc, "127.0.0.1", 0);
    const int curl_exit = curl_exit_for(server.port(), c.host, c.settings);
    // The check is given the same settings as a value; the process's own
    // environment stays as it is.
    environment env = environment::of_process();
    for (const auto& [name, value] : c.settings) env = env.with(name, value);
    const check_result r = check_ssl_on_port(c.host, server.port(), std::chrono::seconds(5), env);
    const std::string shown = shown_text(r.result);
    const verdict ours_said = r.success ? accepted
                              : shown.starts_with("\u274C SSL certificate check failed: error setting certificate file: ")
                                  ? unusable
                                  : untrusted;
    const verdict curl_said = curl_exit == 77 ? unusable : curl_exit == 60 ? untrusted : accepted;
    EXPECT_EQ(curl_said, c.expected) << c.name << ": curl exited " << curl_exit;
    EXPECT_EQ(ours_said, c.expected) << c.name << "\n" << shown;
    // The name is sent in SNI as curl sends it: in lower case.
    if (c.expected != unusable) {
      EXPECT_EQ(server.server_name(), lower_ascii(c.host)) << c.name;
    }
    if (c.expected == unusable) {
      ASSERT_FALSE(r.facts.empty()) << c.name;
      EXPECT_EQ(r.facts.front().kind, finding::ca_setting_unusable) << c.name;
      EXPECT_NE(shown_text(r.facts.front().setting).find(missing.substr(0, files.path().size())), std::string::npos)
          << c.name;
    }
    if (c.expected == untrusted && !r.facts.empty() && !r.facts.front().setting.empty()) {
      EXPECT_NE(shown.find("\nThe check trusted the certificates that curl reads, from "),
                std::string::npos)
          << c.name << "\n" << shown;
    }
  }
}

// A certificate's names against a host, as the installed curl matches them
// (asked through --resolve, so any name will do): a wildcard needs a pattern
// of two dots at least, and of two common names only the last counts.
TEST_F(TlsCheckTest, NamesMatchAsCurlMatchesThem) {
  fixture::temp_dir files;
  const std::string ours = fixture::write_file(files.path(), "ours.pem", ca_->cert_pem());
  const struct {
    const char* name;
    key_and_cert kc;
    std::string host;
    bool matches;
  } cases[] = {
      {"a wildcard over a top-level name", ca_->issue({"*.test"}, {}), "api.test", false},
      {"a wildcard over a name of two labels", ca_->issue({"*.example.test"}, {}), "api.example.test", true},
      {"a wildcard does not cover its own base", ca_->issue({"*.example.test"}, {}), "example.test", false},
      {"the last of two common names", ca_->issue_named("wrong.test", "", "names.test"), "names.test", true},
      {"not the first of two common names", ca_->issue_named("names.test", "", "wrong.test"), "names.test", false},
  };
  for (const auto& c : cases) {
    tls_server server(c.kc, "127.0.0.1", 0);
    const int curl_exit = curl_exit_for(server.port(), c.host, {{"CURL_CA_BUNDLE", ours}});
    // The test server ends each connection after its handshake (curl's 52).
    EXPECT_EQ(curl_exit != 60, c.matches) << c.name << ": curl exited " << curl_exit;
    bio_ptr pem(BIO_new_mem_buf(c.kc.cert_pem.data(), static_cast<int>(c.kc.cert_pem.size())));
    x509_ptr cert(PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(cert) << c.name;
    EXPECT_EQ(curl_names_host(cert.get(), c.host, ""), c.matches) << c.name;
  }
}

// The diagnosis' evidence for a certificate that did not verify: what was
// wrong, typed, and what its sentence names.
TEST_F(TlsCheckTest, CertificateProblemsAreTyped) {
  auto middle = ca_->intermediate("Example Intermediate CA", -3600, 20 * 86400);
  key_and_cert leaf_alone = middle->issue({"localhost"}, {});
  leaf_alone.chain_pem.clear();
  const struct {
    const char* name;
    key_and_cert kc;
    const char* host;
    certificate_problem problem;
    std::string evidence;
  } cases[] = {
      {"another name", ca_->issue({"other.test", "www.other.test"}, {}), "localhost",
       certificate_problem::name_not_covered, "other.test, www.other.test"},
      {"an address typed, a name certified", ca_->issue({"localhost"}, {}), "127.0.0.1",
       certificate_problem::name_not_covered, "localhost"},
      {"the intermediate not sent", leaf_alone, "localhost", certificate_problem::chain_incomplete,
       "CN=Example Intermediate CA"},
      {"expired", ca_->issue({"localhost"}, {}, -10 * 86400, -86400), "localhost", certificate_problem::expired,
       "server certificate CN=localhost (not valid after "},
      {"not yet valid", ca_->issue({"localhost"}, {}, 86400, 10 * 86400), "localhost",
       certificate_problem::not_yet_valid, "server certificate CN=localhost (not valid before "},
      {"self-signed", fixture::self_signed("localhost"), "localhost", certificate_problem::self_signed, "CN=localhost"},
      // Properties of a certificate from a trusted authority.
      {"a 1024-bit key", ca_->issue_with("localhost", evp_pkey_ptr(EVP_RSA_gen(1024)), EVP_sha256()), "localhost",
       certificate_problem::key_too_small,
       "server certificate CN=localhost has a 1024-bit RSA key, where OpenSSL here takes at least 2048 bits"},
      {"signed with SHA-1", ca_->issue_with("localhost", evp_pkey_ptr(EVP_EC_gen("P-256")), EVP_sha1()), "localhost",
       certificate_problem::weak_signature, "server certificate CN=localhost (signed with SHA1)"},
      {"made for clients", ca_->issue_with("localhost", evp_pkey_ptr(EVP_EC_gen("P-256")), EVP_sha256(),
                                           {{NID_ext_key_usage, "clientAuth"}}),
       "localhost", certificate_problem::wrong_purpose,
       "server certificate CN=localhost (made for client authentication)"},
      {"a key for signing certificates only",
       ca_->issue_with("localhost", evp_pkey_ptr(EVP_EC_gen("P-256")), EVP_sha256(),
                       {{NID_key_usage, "critical,keyCertSign"}}),
       "localhost", certificate_problem::key_usage, "server certificate CN=localhost"},
  };
  for (const auto& c : cases) {
    tls_server server(c.kc, "127.0.0.1", 0);
    // The installed curl refuses each certificate too, as one it does not trust.
    EXPECT_EQ(curl_exit_for(server.port(), c.host, {}), 60) << c.name;
    const check_result r = tls_on(c.host, server.port());
    const fact* untrusted = nullptr;
    for (const auto& f : r.facts) {
      if (f.kind == finding::certificate_untrusted) untrusted = &f;
    }
    ASSERT_NE(untrusted, nullptr) << c.name << "\n" << shown_text(r.result);
    EXPECT_EQ(untrusted->problem, c.problem) << c.name;
    EXPECT_TRUE(shown_text(untrusted->evidence).starts_with(c.evidence)) << c.name << ": " << shown_text(untrusted->evidence);
  }
}

}  // namespace
}  // namespace velmaro
