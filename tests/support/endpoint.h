#pragma once
// Endpoints for checks called directly in tests: parsed as the session
// parses what the operator typed.

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "common/environment.h"
#include "common/url.h"
#include "curl/curl_adapter.h"

namespace velmaro::fixture {

// The parsed endpoint; a test that names an invalid one fails here.
inline endpoint_url endpoint_of(std::string_view text) {
  std::optional<endpoint_url> parsed = parse_endpoint(text);
  EXPECT_TRUE(parsed.has_value()) << "not a valid endpoint: " << text;
  return parsed.value_or(endpoint_url{});
}

// An origin as if typed at the prompt.
inline origin_value origin_of(std::string_view typed) { return parse_origin(typed, true); }

// Options for a check's curl runs with the test process's environment as it
// stands now (a test may have set a proxy variable before).
inline curl_options here() { return curl_options(environment::of_process()); }

}  // namespace velmaro::fixture
