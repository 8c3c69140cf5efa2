#include "session/answers.h"

#include <gtest/gtest.h>

#include <optional>

#include "curl/curl_adapter.h"
#include "common/url.h"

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
      // Every C0 control makes the endpoint invalid: curl refuses TAB, CR and
      // LF, and every C call would see the URL cut at a NUL.
      {"ht\ttps://api.example.com", false},
      {"http:/\t/ann:s3cret@127.0.0.1:18080/", false},
      {"http://ann:s3cret@127.0.0.1:18080/\t", false},
      // Two "@" in the authority, and ports curl refuses or reads otherwise.
      {"http://a@b@host/", false},
      {"https://a:p@ss@h/", false},
      {"http://h:0/", false},
      {"http://h:65536/", false},
      {"http://h:99999/", false},
      {"http://h:8x/", false},
      {"http://h:+80/", false},
      {"http://h:80:81/", false},
      {"http://[::1]:0/", false},
      {"http://h:/", true},  // an empty port is the default one
      {"http://h:65535/", true},
      {"http://h:0080/", true},
      {"http://h/a@b", true},  // "@" in the path
      {"http://u@h/?x=@", true},
      {"https:/\n/api.example.com", false},
      {"https://\r\n", false},
      {std::string("http://README\0x/", 17), false},
      {"http://a\x1b[2J.example/", false},
      {"http://a\x7f.example/", false},  // curl refuses DEL in a host
      // Brackets.
      {"http://[::1]/x", true},
      {"http://[::1]:8080/x", true},
      {"http://[fe80::1%eth0]/", true},
      {"http://[fe80::1%]/", false},
      {"http://[fe80::1%a%b]/", true},  // curl takes "a%b" for the zone
      {"http://[v1.fe]/", false},  // curl knows no IPvFuture address
      {"http://[v1.]/", false},
      {"http://[vz.x]/", false},
      {"http://[127.0.0.1]/", false},
      {"http://[::1/", false},
      {"http://::1]/", false},
      {"http://[nothex]/", false},
      {"http://x[::1]/", false},
      {"http://[::1]x/", false},
      {"http://user@[::1]:80/", true},
      {"http://a[b]@host/", true},  // brackets in the user-info, as curl reads it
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

// The host string is the authority as typed, password masked (the report's
// file name); the direct checks look at the host as curl reads it and the
// port it names.
TEST(EndpointTest, WhatTheEndpointNames) {
  static const struct {
    const char* endpoint;
    const char* host_string;
    const char* host;
    const char* zone;
    int port;
    const char* origin;
    const char* tls_name;
  } cases[] = {
      {"https://api.example.com/users", "api.example.com", "api.example.com", "", 443, "api.example.com",
       "api.example.com"},
      {"http://api.example.com:8080/health", "api.example.com:8080", "api.example.com", "", 8080,
       "api.example.com:8080", "api.example.com"},
      {"https://user@api.example.com/", "user@api.example.com", "api.example.com", "", 443, "api.example.com",
       "api.example.com"},
      {"https://user:pw@api.example.com:8443/", "user:****@api.example.com:8443", "api.example.com", "", 8443,
       "api.example.com:8443", "api.example.com"},
      {"https://api.example.com?x=1", "api.example.com", "api.example.com", "", 443, "api.example.com",
       "api.example.com"},
      {"https://api.example.com/a//b", "api.example.com", "api.example.com", "", 443, "api.example.com",
       "api.example.com"},
      {"https://[::1]:8443/x", "[::1]:8443", "::1", "", 8443, "[::1]:8443", "::1"},
      {"http://h:/", "h:", "h", "", 80, "h:", "h"},
      // Read as curl reads them: percent-decoded, the zone apart, the
      // trailing dot kept for the name lookup but not for TLS.
      {"http://%61pi.example/", "%61pi.example", "api.example", "", 80, "%61pi.example", "api.example"},
      {"http://[fe80::1%25eth0]:8080/", "[fe80::1%25eth0]:8080", "fe80::1", "eth0", 8080, "[fe80::1%25eth0]:8080",
       "fe80::1"},
      {"https://api.example.com./", "api.example.com.", "api.example.com.", "", 443, "api.example.com.",
       "api.example.com"},
      {"HTTPS://Api.Example.com/x", "Api.Example.com", "Api.Example.com", "", 443, "Api.Example.com",
       "Api.Example.com"},
  };
  for (const auto& c : cases) {
    std::optional<endpoint_url> e = parse_endpoint(c.endpoint);
    ASSERT_TRUE(e.has_value()) << c.endpoint;
    EXPECT_EQ(e->text, c.endpoint);
    EXPECT_EQ(e->authority, c.host_string) << c.endpoint;
    EXPECT_EQ(e->host, c.host) << c.endpoint;
    EXPECT_EQ(e->zone, c.zone) << c.endpoint;
    EXPECT_EQ(e->port, c.port) << c.endpoint;
    EXPECT_EQ(e->origin_authority, c.origin) << c.endpoint;
    EXPECT_EQ(e->tls_name(), c.tls_name) << c.endpoint;
  }
}

// A non-ASCII host goes to curl in its IDNA form, set into libcurl's parse
// of the rest; every other endpoint goes as typed.
TEST(EndpointTest, WhatCurlIsGiven) {
  static const struct {
    const char* endpoint;
    const char* curl_text;
  } cases[] = {
      {"https://api.example.com/users", "https://api.example.com/users"},
      {"https://caf\u00E9.example/menu?x=1", "https://xn--caf-dma.example/menu?x=1"},
      {"http://u:p@B\u00FCcher.example:8080/a", "http://u:p@xn--bcher-kva.example:8080/a"},
      {"https://caf%C3%A9.example/", "https://xn--caf-dma.example/"},
  };
  for (const auto& c : cases) {
    std::optional<endpoint_url> e = parse_endpoint(c.endpoint);
    ASSERT_TRUE(e.has_value()) << c.endpoint;
    EXPECT_EQ(e->curl_text, c.curl_text) << c.endpoint;
  }
}

// The typed front-end origin as a browser sends it.
TEST(EndpointTest, OriginsAsABrowserSendsThem) {
  static const struct {
    const char* typed;
    const char* sent;  // empty: not an origin
  } cases[] = {
      {"https://app.example.com", "https://app.example.com"},
      {"https://app.example.com/", "https://app.example.com"},
      {"https://app.example.com/path?q=1#top", "https://app.example.com"},
      {"http://FRONT.test:8080", "http://front.test:8080"},
      {"HTTP://front.test:80", "http://front.test"},
      {"https://front.test:443/", "https://front.test"},
      {"https://front.test:8443", "https://front.test:8443"},
      {"https://caf\u00E9.example", "https://xn--caf-dma.example"},
      {"https://[::1]:8443/", "https://[::1]:8443"},
      {"null", "null"},
      {"front.test", ""},
      {"https://", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    origin_value o = parse_origin(c.typed, true);
    EXPECT_EQ(o.serialized, c.sent) << c.typed;
    EXPECT_EQ(o.typed, c.typed);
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
    const char* password;
  } cases[] = {
      {"https://alice:wonder@api.example.com/users", "https://alice:****@api.example.com/users", "wonder"},
      {"http://a:b:c@h:8080", "http://a:****@h:8080", "b:c"},  // from the first ":" of the user-info
      {"http://a:%2F%40x@h/", "http://a:****@h/", "%2F%40x"},
      // Nothing to hide: unchanged byte for byte.
      {"https://alice@api.example.com/", nullptr, ""},
      {"https://a:@h/", nullptr, ""},
      {"https://h/?u=a:b@c", nullptr, ""},  // not in the authority
      {"https://h?u=a:b@c", nullptr, ""},
      {"https://h#a:b@c", nullptr, ""},
      {"https://h:443/", nullptr, ""},
  };
  for (const auto& c : cases) {
    std::optional<endpoint_url> e = parse_endpoint(c.url);
    ASSERT_TRUE(e.has_value()) << c.url;
    EXPECT_EQ(e->shown, c.shown ? c.shown : c.url) << c.url;
    EXPECT_EQ(e->password, c.password) << c.url;
  }
}

// A proxy value's password runs from the first ":" of its user-info to the
// value's last "@", whatever it holds.
TEST(EndpointTest, ProxyPasswordMask) {
  static const struct {
    const char* value;
    const char* shown;
    const char* password;
  } cases[] = {
      {"http://bob:s3cret@proxy:3128", "http://bob:****@proxy:3128", "s3cret"},
      {"http://user:p@ss@proxy:3128", "http://user:****@proxy:3128", "p@ss"},
      {"http://u:pa/ss:x@proxy:3128", "http://u:****@proxy:3128", "pa/ss:x"},
      {"foo://user:s3cret@proxy:3128", "foo://user:****@proxy:3128", "s3cret"},
      {"bob:s3cret@proxy:3128", "bob:****@proxy:3128", "s3cret"},
      {"http://proxy:3128", "http://proxy:3128", ""},
      {"http://bob@proxy:3128", "http://bob@proxy:3128", ""},
      {"http://bob:@proxy:3128", "http://bob:@proxy:3128", ""},
  };
  for (const auto& c : cases) {
    std::string password;
    EXPECT_EQ(mask_proxy_password(c.value, &password), c.shown) << c.value;
    EXPECT_EQ(password, c.password) << c.value;
  }
}

// A URL that carries a password reaches curl through its configuration on
// standard input; any other URL stays the last argument.
TEST(EndpointTest, PasswordUrlIsNotAnArgument) {
  curl_invocation plain = curl_request(curl_probe::status_code, {"https://h/x", false});
  EXPECT_EQ(plain.argv.back(), "https://h/x");
  EXPECT_EQ(plain.config, "");

  curl_invocation secret = curl_request(curl_probe::cors, {"https://a:s3cret@h/x", true}, {"Origin: https://a:****@h"});
  for (const auto& arg : secret.argv) EXPECT_EQ(arg.find("s3cret"), std::string::npos) << arg;
  EXPECT_EQ(secret.config, "url = \"https://a:s3cret@h/x\"\n");
  EXPECT_EQ(std::vector<std::string>(secret.argv.end() - 2, secret.argv.end()), (std::vector<std::string>{"-K", "-"}));

  // A user name alone is a credential too (a token typed as the user).
  const std::optional<endpoint_url> user_only = parse_endpoint("https://t0ken-abcdef@h/x");
  ASSERT_TRUE(user_only);
  curl_invocation named = curl_request(curl_probe::status_code, target_of(*user_only));
  for (const auto& arg : named.argv) EXPECT_EQ(arg.find("t0ken-abcdef"), std::string::npos) << arg;
  EXPECT_NE(named.config.find("t0ken-abcdef"), std::string::npos);
}

}  // namespace
}  // namespace velmaro

namespace velmaro {
namespace {

// A Location read as a browser's URL parser reads it; the rows that change
// a browser's verdict are checked against headless Chromium in the CORS
// browser test.
TEST(BrowserLocationTest, AsABrowserReadsIt) {
  const endpoint_url base = parse_endpoint("http://api.test:8081/x?row=1").value();
  static const struct {
    std::string location;
    std::string url;  // empty: the browser stops
    std::string why = {};
  } cases[] = {
      {"/y", "http://api.test:8081/y"},
      {"/\ty?row=2\n", "http://api.test:8081/y?row=2"},
      {"\x01 /y \x1f", "http://api.test:8081/y"},
      {"/a\x7f" "b c\x1b" "d", "http://api.test:8081/a%7Fb%20c%1Bd"},
      {"http:/127.0.0.1:9/final", "http://api.test:8081/127.0.0.1:9/final"},
      {"HTTP:final", "http://api.test:8081/final"},
      {"https:/other.test/z", "https://other.test/z"},
      {"https:other.test/z", "https://other.test/z"},
      {"/\\other.test/z", "http://other.test/z"},
      {"\\\\other.test\\z?a\\b", "http://other.test/z?a\\b"},
      {"//u:pw@other.test/", "http://u:pw@other.test/"},
      {"data:text/plain,hi", "", "the Location names the scheme data:, which a browser's fetch does not follow"},
      {"ftp://other.test/", "", "the Location names the scheme ftp:, which a browser's fetch does not follow"},
      {"http://[::1", "", "the Location cannot be read as a URL, which a browser takes for a network error"},
  };
  for (const auto& c : cases) {
    std::string why, url;
    const std::optional<endpoint_url> target = browser_redirect(base, c.location, &url, &why);
    EXPECT_EQ(url, c.url) << c.location;
    EXPECT_EQ(why, c.why) << c.location;
    // The target is read from libcurl's parse, as the endpoint is.
    if (!c.url.empty()) {
      ASSERT_TRUE(target) << c.location;
      EXPECT_EQ(target->text, c.url);
      EXPECT_EQ(target->origin, parse_endpoint(c.url)->origin);
      EXPECT_EQ(target->where(), parse_endpoint(c.url)->where());
      EXPECT_EQ(target->user, parse_endpoint(c.url)->user);
    }
  }
}

}  // namespace
}  // namespace velmaro
