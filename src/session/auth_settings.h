#pragma once
// The authentication menu and its follow-up questions.

#include "checks/auth_check.h"

namespace velmaro {

// Writes the menu, asks the follow-up questions (secrets without echo) and
// returns the settings. Every answer maps to a record; nothing is re-asked.
auth_data ask_auth_settings();

// Remembers the typed credentials as secrets (secrets.h): the token, the API
// key, the Basic password and the Basic credentials as they travel in the
// Authorization header (base64), which an echoing server may send back.
void remember_credentials(const auth_data& auth);

}  // namespace velmaro
