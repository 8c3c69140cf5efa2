#pragma once
// HTTP status codes with their registered reasons, as every part of the
// program names them.

#include <string_view>

#include "common/output_edge.h"

namespace velmaro {

// The registered reason phrase for a status code given as text; "Unknown
// Status" for a code the registry does not list (or that is not a code).
std::string_view status_reason(std::string_view code);

// "404 Not Found": a status code with its registered reason.
text status_text(int code);

}  // namespace velmaro
