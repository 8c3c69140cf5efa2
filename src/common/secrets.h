#pragma once
// The secrets a session knows (the endpoint's password, each proxy
// variable's password, the credentials typed at the prompts) and the
// matcher that finds them in outside text, in every form a server or curl
// sends them back in. Only the output edge (output_edge.h) masks.

#include <string>
#include <string_view>
#include <vector>

namespace velmaro::secrets {

// From now on, raw is shown as masked wherever it appears in outside text:
// a URL or proxy value with its password, say, shown with the password as
// "****". Empty text is ignored.
void remember_as(std::string_view raw, std::string_view masked);

// From now on, secret is shown as "****" wherever it appears, as given,
// percent-decoded (a server that decodes a query or a URL shows it so),
// with "+" read as a space, and in base64 (with or without padding,
// base64url too). No form shorter than four bytes is looked for, as
// typed or decoded: masking every "1", "a" or "://" would make the output
// false, not safer. The URL and proxy values that carry such a password are still
// masked whole (remember_as, remember_pair).
void remember(std::string_view secret);

// A user-info pair (user and password as they stand in a URL or proxy
// value, percent-encoded or not), in every form it comes back in: the pair
// "user:password" as given and decoded, matched whole; its base64, as curl
// sends it in Basic credentials (Authorization, Proxy-Authorization), with
// or without padding and in base64url too; and the URL form
// "user:password@", shown as "user:****@" whatever the password's length.
// Nothing is remembered for an empty password.
void remember_pair(std::string_view user, std::string_view password);

// A "user:password" pair exactly as it goes into Basic credentials: the
// pair whole, and its base64 in every form (with and without padding,
// base64url). Nothing is remembered when password is empty.
void remember_basic(std::string_view user, std::string_view password);

// Forgets every secret (for tests).
void forget_all();

// The length of the longest remembered value, as it is looked for.
size_t longest();

// text with every remembered value replaced, the longest first. Values are
// found in a view of text with its escapes undone, again and again until
// nothing changes: percent-encoding (either case of hex digit, any
// character encoded, twice encoded too), JSON string escapes ("\/",
// "\u002F") and HTML character references ("&#x2F;", "&#47;", "&sol;"). The
// whole escaped span is replaced.
std::string mask(std::string_view text);

// mask's result in pieces: the text as it was, and each replacement
// ("****", "user:****@") apart, as the output edge escapes the one and not
// the other.
struct masked_segment {
  std::string text;
  bool replaced = false;
};
std::vector<masked_segment> mask_segments(std::string_view text);

// Whether text holds a remembered value in any of the forms mask finds.
bool holds(std::string_view text);

// text with its escapes undone as mask reads it.
std::string normalized(std::string_view text);

// text percent-decoded as curl decodes a URL's parts.
std::string percent_decoded(std::string_view text);

// text in base64, as curl encodes Basic credentials.
std::string base64(std::string_view text);

}  // namespace velmaro::secrets
