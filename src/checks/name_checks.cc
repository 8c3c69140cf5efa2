#include "checks/name_checks.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <idn2.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "common/text.h"

namespace velmaro {
namespace {

bool is_ascii(const std::string& s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string marked(std::string_view mark, const std::string& text) { return std::string(mark) + " " + text; }

}  // namespace

bool host_to_ascii(const std::string& host, bool strict_ascii, std::string* ascii, std::string* error) {
  if (is_ascii(host)) {
    if (strict_ascii) {
      // Every label must have 1 to 63 characters; only the one after a
      // final "." may be empty.
      size_t start = 0;
      for (;;) {
        size_t dot = host.find('.', start);
        size_t len = (dot == std::string::npos ? host.size() : dot) - start;
        bool trailing = dot == std::string::npos && start > 0;
        if ((len == 0 && !trailing) || len >= 64) {
          *error = "Cannot convert host name '" + host + "' to ASCII: label empty or too long";
          return false;
        }
        if (dot == std::string::npos) break;
        start = dot + 1;
      }
    }
    *ascii = host;
    return true;
  }
  // As curl does: IDNA2008 with TR46 non-transitional mapping, falling back to
  // transitional processing for names only IDNA2003 accepts.
  char* out = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(host.c_str()), reinterpret_cast<uint8_t**>(&out),
                          IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) {
    rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(host.c_str()), reinterpret_cast<uint8_t**>(&out),
                        IDN2_TRANSITIONAL);
  }
  if (rc != IDN2_OK) {
    *error = "Cannot convert host name '" + host + "' to ASCII: " + idn2_strerror(rc);
    return false;
  }
  *ascii = out;
  idn2_free(out);
  return true;
}

std::string resolver_error_text(int code) {
  if (code == EAI_SYSTEM) return errno_text(errno);
  return "[Errno " + std::to_string(code) + "] " + gai_strerror(code);
}

check_result dns_lookup(const std::string& hostname) {
  std::cout << "Running DNS check..." << std::endl;
  const std::string failed = "DNS resolution failed: ";
  if (hostname.empty()) return {marked(mark_fail, failed + resolver_error_text(EAI_NONAME)), false};
  std::string ascii, error;
  if (!host_to_ascii(hostname, true, &ascii, &error)) return {marked(mark_fail, failed + error), false};

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  addrinfo* raw = nullptr;
  int rc = getaddrinfo(ascii.c_str(), nullptr, &hints, &raw);
  addrinfo_ptr list(raw);
  if (rc != 0) return {marked(mark_fail, failed + resolver_error_text(rc)), false};

  std::vector<std::string> addresses;
  for (addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = "";
    if (ai->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof text);
    } else if (ai->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    bool seen = false;
    for (const auto& a : addresses) seen = seen || a == text;
    if (!seen) addresses.emplace_back(text);
  }
  std::string joined;
  for (const auto& a : addresses) joined += (joined.empty() ? "" : ", ") + a;
  return {marked(mark_ok, "DNS Resolution successful: Resolved IP addresses: " + joined), true};
}

connect_outcome connect_ipv4(const std::string& host, int port, std::chrono::milliseconds timeout,
                             unique_fd* fd, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  // An empty name would mean the local host to the resolver; it names no host.
  int rc = host.empty() ? EAI_NONAME : getaddrinfo(host.c_str(), nullptr, &hints, &raw);
  addrinfo_ptr list(raw);
  if (rc != 0) {
    *error = resolver_error_text(rc);
    return connect_outcome::not_resolved;
  }
  sockaddr_in address = *reinterpret_cast<sockaddr_in*>(list->ai_addr);
  address.sin_port = htons(static_cast<uint16_t>(port));

  unique_fd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock) {
    *error = errno_text(errno);
    return connect_outcome::socket_failed;
  }
  if (connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) {
      *error = errno_text(errno);
      return connect_outcome::refused;
    }
    pollfd pfd{sock.get(), POLLOUT, 0};
    int ready;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      ready = poll(&pfd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      *error = errno_text(ETIMEDOUT);
      return connect_outcome::timed_out;
    }
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (ready < 0) so_error = errno;
    else getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &so_error, &len);
    if (so_error != 0) {
      *error = errno_text(so_error);
      return connect_outcome::refused;
    }
  }
  *fd = std::move(sock);
  return connect_outcome::connected;
}

check_result check_open_port(const std::string& hostname, int port) {
  const std::string port_text = std::to_string(port);
  std::string ascii, error;
  if (!host_to_ascii(hostname, false, &ascii, &error)) {
    return {marked(mark_fail, "Error checking port " + port_text + ": " + error), false};
  }
  unique_fd sock;
  switch (connect_ipv4(ascii, port, std::chrono::seconds(5), &sock, &error)) {
    case connect_outcome::connected:
      return {marked(mark_ok, "Port " + port_text + " is OPEN on " + hostname + "."), true};
    case connect_outcome::refused:
    case connect_outcome::timed_out:
      return {marked(mark_fail, "Port " + port_text + " is CLOSED on " + hostname + "."), false};
    case connect_outcome::not_resolved:
    case connect_outcome::socket_failed:
      break;
  }
  return {marked(mark_fail, "Error checking port " + port_text + ": " + error), false};
}

}  // namespace velmaro
