#pragma once
// Two of the operator's answers read as values: whether the endpoint answer
// is a usable http(s) URL, and the port answer.

#include <string>
#include <string_view>

namespace velmaro {

// True when parse_endpoint (url.h) accepts the endpoint.
bool is_valid_endpoint(std::string_view endpoint);

enum class port_answer { valid, not_a_number, out_of_range };

// Reads a trimmed port answer: ASCII digits with an optional sign, any
// length, 1 to 65535. *port is set only for port_answer::valid.
port_answer parse_port_answer(std::string_view answer, int* port);

}  // namespace velmaro
