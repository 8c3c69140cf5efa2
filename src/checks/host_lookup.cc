#include "checks/host_lookup.h"

#include <idn2.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/deadline.h"
#include "common/text.h"

namespace velmaro {
namespace {

bool is_ascii(const std::string& s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

connect_outcome outcome_of(int err) {
  switch (err) {
    case ECONNREFUSED: return connect_outcome::refused;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EADDRNOTAVAIL: return connect_outcome::unreachable;
    case ETIMEDOUT: return connect_outcome::timed_out;
    default: return connect_outcome::failed;
  }
}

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

connect_outcome connect_to_host(const std::string& host, int port, std::chrono::milliseconds timeout,
                                unique_fd* fd, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  // An empty name would mean the local host to the resolver; it names no host.
  int rc = host.empty() ? EAI_NONAME : getaddrinfo(host.c_str(), nullptr, &hints, &raw);
  addrinfo_ptr list(raw);
  if (rc != 0) {
    *error = resolver_error_text(rc);
    return connect_outcome::not_resolved;
  }
  const addrinfo* chosen = nullptr;
  for (const addrinfo* ai = list.get(); ai != nullptr && (chosen == nullptr || chosen->ai_family != AF_INET);
       ai = ai->ai_next) {
    if (ai->ai_family == AF_INET || (ai->ai_family == AF_INET6 && chosen == nullptr)) chosen = ai;
  }
  if (chosen == nullptr) {
    *error = resolver_error_text(EAI_ADDRFAMILY);
    return connect_outcome::not_resolved;
  }
  sockaddr_storage address{};
  std::memcpy(&address, chosen->ai_addr, chosen->ai_addrlen);
  if (chosen->ai_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(static_cast<uint16_t>(port));
  } else {
    reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(static_cast<uint16_t>(port));
  }

  unique_fd sock(socket(chosen->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock) {
    *error = errno_text(errno);
    return connect_outcome::socket_failed;
  }
  if (connect(sock.get(), reinterpret_cast<sockaddr*>(&address), chosen->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      *error = errno_text(errno);
      return outcome_of(errno);
    }
    pollfd pfd{sock.get(), POLLOUT, 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int ready;
    do {
      ready = poll(&pfd, 1, poll_timeout(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      *error = errno_text(ETIMEDOUT);
      return connect_outcome::timed_out;
    }
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (ready < 0) so_error = errno;
    else if (getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) so_error = errno;
    if (so_error != 0) {
      *error = errno_text(so_error);
      return outcome_of(so_error);
    }
  }
  *fd = std::move(sock);
  return connect_outcome::connected;
}

}  // namespace velmaro
