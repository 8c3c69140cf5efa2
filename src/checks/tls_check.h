#pragma once
// The TLS certificate check: a verified TLS connection to the host,
// reporting the certificate's validity period, the days left and the
// negotiated protocol, or why the connection failed and which certificate
// was at fault.

#include <chrono>
#include <ctime>
#include <string>

#include "checks/check_context.h"
#include "net/host_lookup.h"
#include "common/check_result.h"
#include "common/environment.h"

namespace velmaro {

// check_ssl_on_port against port 443, each step within 5 seconds.
check_result check_ssl(const std::string& domain, const environment& env);

// The check against any port; each blocking step (connect, handshake) waits
// at most step_limit. The trust anchors are those curl reads in env. An IPv4
// or IPv6 address literal is verified as an address, without a server name.
// The first line names the host, with the port when it is not 443.
check_result check_ssl_on_port(const std::string& domain, int port, std::chrono::milliseconds step_limit,
                               const environment& env);

// The same on addresses looked up already (by the DNS check); domain is the
// name shown.
check_result check_ssl_on_port(const std::string& domain, const resolved_host& resolved, int port,
                               std::chrono::milliseconds step_limit, const environment& env);

// The check of one run on the DNS check's addresses, with the environment
// the session read.
check_result check_ssl_on_port(const check_context& run, int port, std::chrono::milliseconds step_limit);

// Whether a TLS server answers on port: a handshake, unverified, that
// completes within limit. For an http:// endpoint whose server answered
// curl's plain request with nothing usable.
bool answers_tls(const resolved_host& resolved, int port, std::chrono::milliseconds limit);

// Whole days from now until not_after, rounded toward negative infinity.
long days_left(std::time_t not_after, std::time_t now);

// "YYYY-MM-DD HH:MM:SS" in UTC.
std::string format_utc(std::time_t when);

}  // namespace velmaro
