// The port answer: valid exactly for ASCII digits with one optional sign
// whose value lies in 1..65535, however many leading zeros.
#include "fuzz_support.h"
#include "session/answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view answer = velmaro::fuzz::as_text(data, size);
  int port = -1;
  velmaro::port_answer got = velmaro::parse_port_answer(answer, &port);

  std::string_view t = velmaro::trim_view(answer);
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  bool number = !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
  if (!number) {
    FUZZ_REQUIRE(got == velmaro::port_answer::not_a_number);
    return 0;
  }
  size_t nz = t.find_first_not_of('0');
  std::string_view digits = nz == std::string_view::npos ? std::string_view() : t.substr(nz);
  long value = digits.size() <= 6 ? std::atol(std::string(digits).c_str()) : 1000000;
  bool in_range = !negative && value >= 1 && value <= 65535;
  FUZZ_REQUIRE(got == (in_range ? velmaro::port_answer::valid : velmaro::port_answer::out_of_range));
  if (in_range) FUZZ_REQUIRE(port == value);
  return 0;
}
