#include "checks/tls_check.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <regex>

#include "support/tls_fixture.h"

namespace velmaro {
namespace {

using fixture::key_and_cert;
using fixture::tls_server;

// A test authority that OpenSSL's default verify paths trust for the whole
// test program, through the standard SSL_CERT_FILE setting.
class TlsCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new fixture::test_ca;
    dir_ = new fixture::temp_dir;
    setenv("SSL_CERT_FILE", fixture::write_file(dir_->path(), "ca.pem", ca_->cert_pem()).c_str(), 1);
    setenv("SSL_CERT_DIR", dir_->path().c_str(), 1);
    // Dates must come out in UTC whatever the local zone.
    setenv("TZ", "IST-5:30", 1);
    tzset();
  }
  static void TearDownTestSuite() {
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
  check_result r = check_ssl_on_port("localhost", server.port());
  ASSERT_TRUE(r.success) << r.result;
  // The dates are read back from the certificate; allow the second to tick.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.result, m,
                               std::regex("\u2705 SSL Certificate Information for localhost:\n"
                                          "  - Valid From: (.*)\n"
                                          "  - Valid Until: (.*)\n"
                                          "  - Expires in 1 days.\n"
                                          "  - TLS Version: TLSv1.3")))
      << r.result;
  EXPECT_TRUE(m[1] == format_utc(now - 3600) || m[1] == format_utc(now - 3601)) << m[1];
  EXPECT_EQ(server.server_name(), "localhost");
  EXPECT_TRUE(m[2] == format_utc(now + 36 * 3600) || m[2] == format_utc(now + 36 * 3600 - 1)) << m[2];
}

TEST_F(TlsCheckTest, ExpiringWithinADayShowsZero) {
  tls_server server(ca_->issue({"localhost"}, {}, -3600, 3 * 3600), "127.0.0.1", 0);
  check_result r = check_ssl_on_port("localhost", server.port());
  EXPECT_NE(r.result.find("\n  - Expires in 0 days.\n"), std::string::npos) << r.result;
}

TEST_F(TlsCheckTest, Ipv4LiteralMatchesAddressInCertificate) {
  tls_server server(ca_->issue({}, {"127.0.0.1"}), "127.0.0.1", 0);
  check_result r = check_ssl_on_port("127.0.0.1", server.port());
  EXPECT_TRUE(r.success) << r.result;
  EXPECT_EQ(server.server_name(), "");  // no SNI for an address
  EXPECT_TRUE(r.result.starts_with("\u2705 SSL Certificate Information for 127.0.0.1:\n"));
}

TEST_F(TlsCheckTest, VerificationFailuresNameTheReason) {
  const struct {
    key_and_cert kc;
    const char* host;
    const char* text;
  } cases[] = {
      {ca_->issue({"localhost"}, {}, -10 * 86400, -3600), "localhost",
       "\u274C SSL error: certificate verify failed: certificate has expired"},
      {fixture::self_signed("localhost"), "localhost",
       "\u274C SSL error: certificate verify failed: self-signed certificate"},
      {ca_->issue({"other.example"}, {}), "localhost",
       "\u274C SSL error: certificate verify failed: hostname mismatch"},
      {ca_->issue({"localhost"}, {}), "127.0.0.1",
       "\u274C SSL error: certificate verify failed: IP address mismatch"},
  };
  for (const auto& c : cases) {
    tls_server server(c.kc, "127.0.0.1", 0);
    check_result r = check_ssl_on_port(c.host, server.port());
    EXPECT_EQ(r.result, c.text);
    EXPECT_FALSE(r.success);
  }
}

TEST_F(TlsCheckTest, SilentServerTimesOut) {
  tls_server server(ca_->issue({"localhost"}, {}), "127.0.0.1", 0, /*silent=*/true);
  auto start = std::chrono::steady_clock::now();
  check_result r = check_ssl_on_port("localhost", server.port());
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.result, "\u274C SSL connection timed out.");
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(7));
}

TEST_F(TlsCheckTest, ConnectionFailures) {
  int port = fixture::free_port();
  static const struct {
    std::string host;
    const char* text;
  } cases[] = {
      {"localhost", "\u274C SSL certificate check failed: [Errno 111] Connection refused"},
      {"", "\u274C SSL certificate check failed: [Errno -2] Name or service not known"},
      {"a..b", "\u274C SSL certificate check failed: Cannot convert host name 'a..b' to ASCII: label empty or too long"},
  };
  for (const auto& c : cases) {
    check_result r = check_ssl_on_port(c.host, port);
    EXPECT_EQ(r.result, c.text);
    EXPECT_FALSE(r.success);
  }
}

// A bundle file that records whether anyone opened it: a FIFO whose writer
// side serves the bundle's text to the first reader.
class watched_bundle {
 public:
  watched_bundle(const std::string& dir, std::string text) : path_(dir + "/bundle.pem") {
    mkfifo(path_.c_str(), 0600);
    thread_ = std::thread([this, text] {
      while (!stop_ && !opened_) {
        int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        opened_ = true;
        fcntl(fd, F_SETFL, 0);
        ssize_t ignored = write(fd, text.data(), text.size());
        (void)ignored;
        close(fd);
      }
    });
  }
  ~watched_bundle() {
    stop_ = true;
    thread_.join();
  }
  const std::string& path() const { return path_; }
  bool opened() const { return opened_; }

 private:
  std::string path_;
  std::atomic<bool> stop_{false}, opened_{false};
  std::thread thread_;
};

// Where the authority sits decides what is read: a hashed directory entry
// suffices without the bundle; otherwise the bundle is read; in neither, the
// issuer is missing.
TEST_F(TlsCheckTest, TrustAnchorsAreReadLazily) {
  fixture::temp_dir hashed, empty, files;
  fixture::write_file(hashed.path(), ca_->hashed_name(), ca_->cert_pem());
  std::string other_ca = fixture::test_ca().cert_pem();

  const struct {
    const char* name;
    std::string dir;
    std::string bundle_text;
    bool bundle_read;
    std::string first_line;
  } cases[] = {
      {"only in the directory", hashed.path(), other_ca, false, "\u2705 SSL Certificate Information for localhost:"},
      {"only in the bundle", empty.path(), ca_->cert_pem(), true, "\u2705 SSL Certificate Information for localhost:"},
      {"in neither", empty.path(), "", true,
       "\u274C SSL error: certificate verify failed: unable to get local issuer certificate"},
  };
  tls_server server(ca_->issue({"localhost"}, {}), "127.0.0.1", 0);
  std::string old_file = getenv("SSL_CERT_FILE"), old_dir = getenv("SSL_CERT_DIR");
  for (const auto& c : cases) {
    watched_bundle bundle(files.path(), c.bundle_text);
    setenv("SSL_CERT_FILE", bundle.path().c_str(), 1);
    setenv("SSL_CERT_DIR", c.dir.c_str(), 1);
    check_result r = check_ssl_on_port("localhost", server.port());
    EXPECT_EQ(r.result.substr(0, r.result.find('\n')), c.first_line) << c.name;
    EXPECT_EQ(bundle.opened(), c.bundle_read) << c.name;
    unlink(bundle.path().c_str());
  }
  setenv("SSL_CERT_FILE", old_file.c_str(), 1);
  setenv("SSL_CERT_DIR", old_dir.c_str(), 1);
}

}  // namespace
}  // namespace velmaro
