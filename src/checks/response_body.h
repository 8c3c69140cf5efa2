#pragma once
// Where curl writes a response body that a check reads the start of: an
// owner-only temporary file in the system's temporary directory, which a
// run never grows past body_limit and which goes with its owner.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/environment.h"

namespace velmaro {

// The body file never grows past this; what is shown of a body needs at
// most a few KiB.
inline constexpr off_t body_limit = 64 * 1024;

// A mkstemp pattern for a body file in $TMPDIR (else /tmp), named after its
// use: "velmaro-auth-XXXXXX".
std::string body_file_pattern(std::string_view use, const environment& env);

// Reads at most limit bytes from the start of fd.
std::string read_prefix(int fd, size_t limit);

}  // namespace velmaro
