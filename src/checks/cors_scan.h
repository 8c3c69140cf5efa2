#pragma once
// The scan of careless matches: origins a server matching carelessly lets
// in, derived from the front end's, sent all at once in one curl run and
// each judged as the typed origin is, after its redirects.

#include <string>
#include <string_view>
#include <vector>

#include "checks/cors_redirects.h"
#include "common/check_result.h"
#include "common/url.h"

namespace velmaro {

// An origin that nobody owns: a server that allows it allows any origin.
inline constexpr std::string_view unowned_origin = "https://velmaro-check.invalid";

// Whether the server lets sites in that it should not: every probe origin
// sent to the endpoint, without credentials, in one curl run within the
// check's bound; each final answer (after redirects, as a browser follows
// them) judged by the code that judges the typed origin. Its lines and
// facts go to r.
void scan_origins(const endpoint_url& endpoint, const origin_value& origin, const curl_options& options,
                  cors_clock::time_point deadline, check_result* r);

// The origins the scan of careless matches sends, in its order, for the
// front end's origin (or the endpoint's own when none was typed): one an
// origin nobody owns, null, and those that a prefix, suffix, unescaped-dot,
// plain-http or subdomain match lets in. Empty for an endpoint with
// user-info, which a browser's fetch refuses at all.
std::vector<std::string> scan_origins_for(const endpoint_url& endpoint, const origin_value& origin);

}  // namespace velmaro
