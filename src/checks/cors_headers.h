#pragma once
// What a browser reads in a header block for CORS: the final response's
// fields, the Access-Control-Allow-* values combined as Fetch combines them,
// and the verdict on one answer for one origin.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/output_edge.h"

namespace velmaro {

// The header lines of the final response in curl's header block (interim
// blocks skipped), with obsolete line folding replaced by a space. Never
// fails: a block without header lines gives an empty list.
std::vector<std::string> final_header_lines(std::string_view header_block);

// One field of a header section: its name and value as a browser reads
// them (white space around each left out) and the line as received.
struct header_field {
  std::string name;
  std::string value;
  std::string line;
  // Whether the name, in lower case, is lower_name.
  bool is(std::string_view lower_name) const;
};

// The fields of the final response's header section (final_header_lines),
// the one parse that the listing and the verdict share. Lines without a
// colon, and the status line, are left out.
std::vector<header_field> final_header_fields(std::string_view header_block);

// The value of every field named lower_name in the final response, in
// order, joined with ", " as Fetch combines a header list; nullopt when
// there is none.
std::optional<std::string> combined_value(std::string_view header_block, std::string_view lower_name);

// The CORS listing for curl's header block: the Access-Control-Allow-*
// lines as received, or "No relevant CORS headers found.", with the
// wildcard note on its own last line when the allowed origin is "*".
text cors_message(std::string_view header_block);

// Whether a browser at origin may read the response: a "✅" line, or a "❌"
// line with the reason, then a "⚠️" line when requests with credentials
// would still be refused.
// With a refusal, *refusal (when given) receives its reason.
// sent, when not empty, is the Origin the request carried instead of origin
// ("null" once a redirect tainted it).
// *without_credentials (when given) becomes true with that "⚠️" line.
text cors_verdict(std::string_view header_block, const std::string& origin, text* refusal = nullptr,
                  const std::string& sent = {}, bool* without_credentials = nullptr);

// What the final answer allows, read as Fetch reads it: the combined
// Access-Control-Allow-Origin, and whether the combined
// Access-Control-Allow-Credentials is exactly "true" (so "true, true", or
// an empty field before a "true", allows nothing).
struct allowance {
  std::optional<std::string> origin;
  bool credentials = false;
};

allowance allowance_of(std::string_view header_block);

// A field value read as Fetch reads a list of tokens (method names, header
// names): comma-separated, white space around each element left out, empty
// elements skipped. False when an element is not a token.
bool token_list(std::string_view value, std::vector<std::string>* tokens);

// The Location of a 3xx answer as sent, or empty.
std::string location_of(std::string_view header_block);

}  // namespace velmaro
