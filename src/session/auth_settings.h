#pragma once
// The authentication menu and its follow-up questions.

#include "checks/auth_check.h"

namespace velmaro {

// Writes the menu, asks the follow-up questions (secrets without echo) and
// returns the settings. Every answer maps to a record; nothing is re-asked.
auth_data ask_auth_settings();

}  // namespace velmaro
