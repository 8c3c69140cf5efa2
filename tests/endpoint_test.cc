#include "session/endpoint.h"

#include <gtest/gtest.h>

#include "checks/curl_probes.h"
#include "common/url.h"
#include "common/userinfo.h"

namespace velmaro {
namespace {

TEST(EndpointTest, Validation) {
  static const struct {
    std::string endpoint;
    bool valid;
  } cases[] = {
      {"http://api.example.com", true},
      {"https://api.example.com/users", true},
      {"HTTPS://Api.Example.com/x", true},
      {"hTtP://h", true},
      {"https://user:pw@api.example.com:8080/a?b#c", true},
      {"https://api.example.com?x=1", true},
      {"https://api.example.com#frag", true},
      {"ftp://host/x", false},
      {"api.example.com", false},
      {"https://", false},
      {"https:///path", false},
      {"https:/api.example.com", false},
      {"://api.example.com", false},
      {"1http://api.example.com", false},
      {"ht tp://api.example.com", false},
      {"https://?q", false},
      {"", false},
      // Tab is ignored by the split; any other C0 control makes the endpoint
      // invalid, since every C call would see the URL cut at a NUL.
      {"ht\ttps://api.example.com", true},
      {"https:/\n/api.example.com", false},
      {"https://\r\n", false},
      {std::string("http://README\0x/", 17), false},
      {"http://a\x1b[2J.example/", false},
      {"http://a\x7f.example/", true},
      // Brackets.
      {"http://[::1]/x", true},
      {"http://[::1]:8080/x", true},
      {"http://[fe80::1%eth0]/", true},
      {"http://[fe80::1%]/", false},
      {"http://[fe80::1%a%b]/", false},
      {"http://[v1.fe]/", true},
      {"http://[v1.]/", false},
      {"http://[vz.x]/", false},
      {"http://[127.0.0.1]/", false},
      {"http://[::1/", false},
      {"http://::1]/", false},
      {"http://[nothex]/", false},
      {"http://x[::1]/", false},
      {"http://[::1]x/", false},
      {"http://user@[::1]:80/", true},
      {"http://a[b]@host/", false},
      // Compatibility normalization that produces a delimiter.
      {"http://a\u2100b/", false},      // ℀ becomes a/c
      {"http://ex\uFF1Aample.com/", false},  // fullwidth colon
      {"http://\u00E9xample.com/", true},
      {"http://\uFF21pi.example/", true},  // fullwidth A: changes, but into no delimiter
      {"http://\xff\xfe/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_endpoint(c.endpoint), c.valid) << c.endpoint;
  }
}

// The host string is the authority as typed (the report's file name); the
// direct checks look at the host and port it names.
TEST(EndpointTest, HostStringAndWhatItNames) {
  static const struct {
    const char* endpoint;
    const char* host_string;
    const char* host;
    int tls_port;  // what an https endpoint's TLS check connects to
    const char* origin;
  } cases[] = {
      {"https://api.example.com/users", "api.example.com", "api.example.com", 443, "api.example.com"},
      {"https://api.example.com", "api.example.com", "api.example.com", 443, "api.example.com"},
      {"http://api.example.com:8080/health", "api.example.com:8080", "api.example.com", 8080, "api.example.com:8080"},
      {"https://user@api.example.com/", "user@api.example.com", "api.example.com", 443, "api.example.com"},
      {"https://user:pw@api.example.com:8443/", "user:pw@api.example.com:8443", "api.example.com", 8443,
       "api.example.com:8443"},
      {"https://a@b@api.example.com/", "a@b@api.example.com", "api.example.com", 443, "api.example.com"},
      {"https://api.example.com?x=1", "api.example.com", "api.example.com", 443, "api.example.com"},
      {"https://api.example.com#frag", "api.example.com", "api.example.com", 443, "api.example.com"},
      {"https://api.example.com/a//b", "api.example.com", "api.example.com", 443, "api.example.com"},
      {"https://api.example.com/users//", "api.example.com", "api.example.com", 443, "api.example.com"},
      {"https://[::1]:8443/x", "[::1]:8443", "::1", 8443, "[::1]:8443"},
      {"https://[2001:db8::1]/", "[2001:db8::1]", "2001:db8::1", 443, "[2001:db8::1]"},
      {"http://localhost:3000/api", "localhost:3000", "localhost", 3000, "localhost:3000"},
      {"https://h:99999/", "h:99999", "h", 443, "h:99999"},
      {"https://h:/", "h:", "h", 443, "h:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_string(c.endpoint), c.host_string) << c.endpoint;
    url_parts parts = split_url(c.endpoint);
    EXPECT_EQ(parts.host, c.host) << c.endpoint;
    EXPECT_EQ(port_or(parts, 443), c.tls_port) << c.endpoint;
    EXPECT_EQ(host_and_port(parts), c.origin) << c.endpoint;
  }
}

TEST(EndpointTest, PortAnswers) {
  static const struct {
    const char* answer;
    port_answer kind;
    int port;
  } cases[] = {
      {"443", port_answer::valid, 443},
      {"  443  ", port_answer::valid, 443},
      {"+443", port_answer::valid, 443},
      {"0443", port_answer::valid, 443},
      {"1", port_answer::valid, 1},
      {"65535", port_answer::valid, 65535},
      {"\u3000443\u00A0", port_answer::valid, 443},
      {"0", port_answer::out_of_range, 0},
      {"65536", port_answer::out_of_range, 0},
      {"-1", port_answer::out_of_range, 0},
      {"-0", port_answer::out_of_range, 0},
      {"12345678901234567890", port_answer::out_of_range, 0},
      {"80a", port_answer::not_a_number, 0},
      {"4.5", port_answer::not_a_number, 0},
      {"", port_answer::not_a_number, 0},
      {"+", port_answer::not_a_number, 0},
      {"4_43", port_answer::not_a_number, 0},
      {"\u0664\u0664\u0663", port_answer::not_a_number, 0},  // Arabic-Indic digits
      {"+-1", port_answer::not_a_number, 0},
  };
  for (const auto& c : cases) {
    int port = 0;
    EXPECT_EQ(parse_port_answer(c.answer, &port), c.kind) << c.answer;
    if (c.kind == port_answer::valid) { EXPECT_EQ(port, c.port) << c.answer; }
  }
}

TEST(EndpointTest, PasswordMask) {
  static const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://alice:wonder@api.example.com/users", "https://alice:****@api.example.com/users"},
      {"http://a:b:c@h:8080", "http://a:****@h:8080"},  // the password runs to the last "@"
      {"https://a:p@ss@h/", "https://a:****@h/"},
      // Nothing to hide: unchanged byte for byte.
      {"https://alice@api.example.com/", nullptr},
      {"https://a:@h/", nullptr},
      {"https://h/?u=a:b@c", nullptr},  // not in the authority
      {"https://h?u=a:b@c", nullptr},
      {"https://h#a:b@c", nullptr},
      {"https://h:443/", nullptr},
      {"api.example.com", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_password(c.url), c.shown ? c.shown : c.url) << c.url;
    EXPECT_EQ(has_password(c.url), c.shown != nullptr) << c.url;
  }
}

// A URL that carries a password reaches curl through its configuration on
// standard input; any other URL stays the last argument.
TEST(EndpointTest, PasswordUrlIsNotAnArgument) {
  curl_invocation plain = curl_request(curl_probe::status_code, "https://h/x");
  EXPECT_EQ(plain.argv.back(), "https://h/x");
  EXPECT_EQ(plain.config, "");

  curl_invocation secret = curl_request(curl_probe::cors, "https://a:s3cret@h/x", "Origin: https://a:****@h");
  for (const auto& arg : secret.argv) EXPECT_EQ(arg.find("s3cret"), std::string::npos) << arg;
  EXPECT_EQ(secret.config, "url = \"https://a:s3cret@h/x\"\n");
  EXPECT_EQ(std::vector<std::string>(secret.argv.end() - 2, secret.argv.end()), (std::vector<std::string>{"-K", "-"}));
}

}  // namespace
}  // namespace velmaro
