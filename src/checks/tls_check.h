#pragma once
// The TLS certificate check: a verified TLS connection to port 443 of the
// host, reporting the certificate's validity period, the days left and the
// negotiated protocol, or why the connection failed.

#include <ctime>
#include <string>

#include "common/common.h"

namespace velmaro {

// check_ssl_on_port against port 443.
check_result check_ssl(const std::string& domain);

// The check against any port; each blocking step (connect, handshake) waits
// at most 5 seconds. Trust anchors come from OpenSSL's default verify paths.
check_result check_ssl_on_port(const std::string& domain, int port);

// Whole days from now until not_after, rounded toward negative infinity.
long days_left(std::time_t not_after, std::time_t now);

// "YYYY-MM-DD HH:MM:SS" in UTC.
std::string format_utc(std::time_t when);

}  // namespace velmaro
