#pragma once
// A password in a URL's user-info ("https://user:secret@host/") is a secret
// like any other: it is shown masked and never put on a command line.

#include <string>
#include <string_view>

namespace velmaro {

// The URL with a non-empty password in its user-info replaced by "****"; the
// user name and everything else stay as typed. Text without such a password
// comes back unchanged, byte for byte.
std::string mask_password(std::string_view url);

// True when the URL holds a non-empty password in its user-info.
bool has_password(std::string_view url);

}  // namespace velmaro
