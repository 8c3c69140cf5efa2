#pragma once
// The secrets a session knows (the endpoint's password, each proxy
// variable's password, the credentials typed at the prompts) and the one
// edge every text passes on its way to the console, a report or a file
// name, where they are masked and control characters escaped.

#include <string>
#include <string_view>

namespace velmaro::secrets {

// From now on, raw is shown as masked wherever it appears: a URL or proxy
// value with its password, say, shown with the password as "****". Empty
// text is ignored.
void remember_as(std::string_view raw, std::string_view masked);

// From now on, secret is shown as "****" wherever it appears, as given and
// percent-decoded (as a server that decodes a query or a URL shows it).
// Secrets shorter than four bytes are not looked for in free text: masking
// every "1" or "a" would make the output false, not safer. The URL and
// proxy values that carry such a password are still masked whole
// (remember_as, remember_pair).
void remember(std::string_view secret);

// A user-info pair (user and password as they stand in a URL or proxy
// value, percent-encoded or not), in every form it comes back in: the pair
// "user:password" as given and decoded, matched whole; its base64, as curl
// sends it in Basic credentials (Authorization, Proxy-Authorization); and
// the URL form "user:password@", shown as "user:****@" whatever the
// password's length. Nothing is remembered for an empty password.
void remember_pair(std::string_view user, std::string_view password);

// Forgets every secret (for tests).
void forget_all();

// The length of the longest remembered value.
size_t longest();

// text with every remembered value replaced, the longest first.
std::string mask(std::string_view text);

// text percent-decoded as curl decodes a URL's parts.
std::string percent_decoded(std::string_view text);

// text in base64, as curl encodes Basic credentials.
std::string base64(std::string_view text);

}  // namespace velmaro::secrets

namespace velmaro {

// The form in which any text reaches the console, a report or a file name:
// control and format characters escaped (neutralize_controls). The
// program's own words are never masked: secrets are masked where outside
// text comes in (outside_block, one_line).
std::string shown_text(std::string_view text);

// Outside text that stands as a block of lines (a header section, a body,
// what curl wrote): every remembered secret masked, and a line that would
// read as the program's own structure (a block heading "--- X ---", a
// Markdown heading or fence, the report's title) shown with a leading
// backslash, so that it cannot pass for one.
std::string outside_block(std::string_view text);

// Outside text (a certificate name, an environment value, curl's message, a
// header value) placed inside one of the program's own lines: masked, escaped
// as shown_text does, with LF as "\n" and TAB as "\t" too, so that it
// cannot start a line of its own, and cut at 256 characters with "…".
std::string one_line(std::string_view text);

// one_line for what the user typed that holds no secret of its own (the
// host, the origin): escaped and cut the same way, never masked, so that a
// secret that happens to stand inside a host name does not rewrite it.
std::string echo_line(std::string_view text);

}  // namespace velmaro
