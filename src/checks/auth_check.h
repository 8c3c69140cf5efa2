#pragma once
// The authentication settings record and the check that sends one GET with
// those credentials and classifies the answer. Credentials reach curl only
// through its configuration on a private pipe, never its argument list.

#include <optional>
#include <string>

#include "checks/check_context.h"
#include "curl/curl_adapter.h"
#include "common/check_result.h"
#include "common/url.h"

namespace velmaro {

enum class auth_type { none, bearer, api_key, basic };
enum class key_location { header, query };

struct auth_data {
  auth_type type = auth_type::none;
  std::string token;                         // bearer
  std::string key;                           // api_key
  key_location location = key_location::header;
  std::optional<std::string> header_name;    // api_key in header mode
  std::string query_name = "api_key";        // api_key in query mode
  std::string username;                      // basic
  std::string password;                      // basic
};

// Runs the authenticated request. Refusals (401, 403) are successful checks
// that report the refusal; only a curl failure, an unreadable status code or
// a temporary file that cannot be created give success false. The temporary
// file that receives the body is owner-only and removed before returning.
//
// status_without is the code the status check's request, sent without
// credentials, was answered with (0 when it got none): when it is a 2xx as
// this answer is, a warning follows the first line (and the auth_not_enforced
// fact), since the result then does not show that the credentials are
// checked; it says so when that request carried the endpoint's own user-info.
check_result check_authentication(const endpoint_url& endpoint, const auth_data& auth,
                                  const curl_options& options, int status_without = 0);

// The check of one run, with its endpoint and curl's options.
check_result check_authentication(const check_context& run, const auth_data& auth, int status_without);

// The curl configuration text that carries the credential (and, in query
// mode, the URL) for auth. Empty for auth_type::none.
std::string auth_curl_config(const endpoint_url& endpoint, const auth_data& auth);

}  // namespace velmaro
