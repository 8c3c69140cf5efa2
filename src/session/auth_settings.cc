#include "session/auth_settings.h"

#include <iostream>

#include "common/text.h"
#include "common/secrets.h"
#include "session/console.h"

namespace velmaro {

auth_data ask_auth_settings() {
  std::cout << "\n\U0001F510 Select authentication method:\n"
            << "\n  1) \U0001F511 Bearer Token (JWT or opaque token)\n"
            << "\n  2) \U0001F510 API Key (header or query param)\n"
            << "\n  3) \U0001F464 Basic Auth (username/password)\n"
            << "\n  4) \U0001F6AB No Authentication (skip)\n"
            << "\n";
  std::string choice = trim(ask("Enter choice [1-4]: "));
  std::cout << "\n";

  auth_data auth;
  if (choice == "1") {
    auth.type = auth_type::bearer;
    auth.token = trim(ask_hidden("Enter Bearer token: "));
  } else if (choice == "2") {
    auth.type = auth_type::api_key;
    auth.key = trim(ask_hidden("Enter API key: "));
    std::string where = trim(ask("Send API key in (1) Header or (2) Query parameter? [1/2]: "));
    if (where == "1") {
      auth.location = key_location::header;
      std::string name = trim(ask("Enter header name (default: 'x-api-key'): "));
      auth.header_name = name.empty() ? "x-api-key" : name;
    } else {
      auth.location = key_location::query;
      std::string name = trim(ask("Enter query parameter name (default: 'api_key'): "));
      auth.query_name = name.empty() ? "api_key" : name;
    }
  } else if (choice == "3") {
    auth.type = auth_type::basic;
    auth.username = trim(ask("Enter username: "));
    auth.password = trim(ask_hidden("Enter password: "));
  }
  return auth;
}

}  // namespace velmaro

namespace velmaro {

void remember_credentials(const auth_data& auth) {
  secrets::remember(auth.token);
  secrets::remember(auth.key);
  secrets::remember(auth.password);
  // The typed pair goes to curl as typed: the pair, and its base64 as an
  // echoing server sends Authorization back.
  if (auth.type == auth_type::basic) secrets::remember_basic(auth.username, auth.password);
}

}  // namespace velmaro
