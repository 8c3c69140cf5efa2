#include "net/connect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/deadline.h"
#include "common/text.h"

namespace velmaro {
namespace {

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

int connect_attempts::first_connected() const {
  for (size_t i = 0; i < attempts.size(); ++i) {
    if (attempts[i].outcome == connect_outcome::connected) return static_cast<int>(i);
  }
  return -1;
}

bool connect_to(const resolved_host& host, int port, std::chrono::milliseconds timeout, bool first_only,
                connect_attempts* result, std::string* error) {
  if (!host.resolved()) {
    *error = host.error;
    return false;
  }
  std::vector<sockaddr_storage> addresses = host.addresses;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto& attempts = result->attempts;
  attempts.resize(addresses.size());
  std::vector<bool> pending(addresses.size(), false);
  size_t started = 0, waiting = 0;
  // Starts the next address's connection.
  auto start_next = [&] {
    const size_t i = started++;
    sockaddr_storage& address = addresses[i];
    attempts[i].address = address_text(address);
    socklen_t length = address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (address.ss_family == AF_INET) {
      reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(static_cast<uint16_t>(port));
    } else {
      reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(static_cast<uint16_t>(port));
    }
    unique_fd sock(socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock) {
      attempts[i].outcome = connect_outcome::socket_failed;
      attempts[i].error = errno_text(errno);
      return;
    }
    if (connect(sock.get(), reinterpret_cast<sockaddr*>(&address), length) == 0) {
      attempts[i].outcome = connect_outcome::connected;
    } else if (errno == EINPROGRESS) {
      pending[i] = true;
      ++waiting;
    } else {
      attempts[i].outcome = outcome_of(errno);
      attempts[i].error = errno_text(errno);
    }
    attempts[i].fd = std::move(sock);
  };

  // Every address is tried, at most most_at_once at a time, all within the
  // one bound. Done once nothing is pending and nothing is left to start,
  // or (first_only) once an address has accepted: like curl, the first to
  // accept wins.
  for (;;) {
    while (started < addresses.size() && waiting < most_at_once) start_next();
    if (first_only && result->first_connected() >= 0) break;
    if (waiting == 0 && started == addresses.size()) break;
    if (waiting == 0) continue;
    std::vector<pollfd> fds;
    std::vector<size_t> which;
    for (size_t i = 0; i < started; ++i) {
      if (!pending[i]) continue;
      fds.push_back({attempts[i].fd.get(), POLLOUT, 0});
      which.push_back(i);
    }
    int ready = poll(fds.data(), fds.size(), poll_timeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    for (size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      address_attempt& a = attempts[which[k]];
      pending[which[k]] = false;
      --waiting;
      int so_error = 0;
      socklen_t len = sizeof so_error;
      if (getsockopt(a.fd.get(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) so_error = errno;
      if (so_error == 0) {
        a.outcome = connect_outcome::connected;
      } else {
        a.outcome = outcome_of(so_error);
        a.error = errno_text(so_error);
      }
    }
  }
  // Still pending, or never started before the bound ran out: no answer in
  // time.
  for (size_t i = 0; i < attempts.size(); ++i) {
    if (i >= started) attempts[i].address = address_text(addresses[i]);
    if (pending[i] || i >= started) {
      attempts[i].outcome = connect_outcome::timed_out;
      attempts[i].error = errno_text(ETIMEDOUT);
    }
  }
  // Only the socket the caller goes on with is kept; an address still
  // pending then was not waited for.
  const int keep = first_only ? result->first_connected() : -1;
  for (int i = 0; i < static_cast<int>(attempts.size()); ++i) {
    if (i != keep) attempts[static_cast<size_t>(i)].fd.reset();
  }
  return true;
}

}  // namespace velmaro
