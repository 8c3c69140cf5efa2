#include "session/endpoint.h"

#include <gtest/gtest.h>

#include "checks/curl_probes.h"
#include "common/userinfo.h"

namespace velmaro {
namespace {

TEST(EndpointTest, Validation) {
  static const struct {
    const char* endpoint;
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
      // Tab, CR and LF are ignored by the split.
      {"ht\ttps://api.example.com", true},
      {"https:/\n/api.example.com", true},
      {"https://\r\n", false},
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

TEST(EndpointTest, HostString) {
  static const struct {
    const char* endpoint;
    const char* host;
  } cases[] = {
      {"https://api.example.com/users", "api.example.com"},
      {"https://api.example.com", "api.example.com"},
      {"http://api.example.com:8080/health", "api.example.com:8080"},
      {"https://user@api.example.com/", "user@api.example.com"},
      {"https://api.example.com?x=1", "api.example.com?x=1"},
      {"https://api.example.com:8080/users", "api.example.com:8080"},
      {"https://api.example.com/a//b", "b"},
      {"https://api.example.com/users//", ""},
      {"https://api.example.com/a///b", ""},
      {"https://[::1]:8443/x", "[::1]:8443"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_string(c.endpoint), c.host) << c.endpoint;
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
