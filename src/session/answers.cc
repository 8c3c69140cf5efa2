#include "session/answers.h"

#include "common/text.h"
#include "common/url.h"

namespace velmaro {

bool is_valid_endpoint(std::string_view endpoint) { return parse_endpoint(endpoint).has_value(); }

port_answer parse_port_answer(std::string_view answer, int* port) {
  bool in_range = false;
  long value = 0;
  if (!parse_bounded_integer(trim_view(answer), 1, 65535, &in_range, &value)) return port_answer::not_a_number;
  if (!in_range) return port_answer::out_of_range;
  *port = static_cast<int>(value);
  return port_answer::valid;
}

}  // namespace velmaro
