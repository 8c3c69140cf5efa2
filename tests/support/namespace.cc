// Private network and mount namespaces for tests and benchmarks: only a
// loopback interface, and a hosts file and name-service order of our own, so
// that no name lookup can leave the machine.

#include "support/namespace.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>

#include "common/unique_fd.h"
#include "support/process.h"
#include "support/tls_fixture.h"

namespace velmaro::fixture {

namespace {

// many.test: twenty-two addresses, 127.0.1.1 to 127.0.1.22.
#define MANY(n) "127.0.1." #n " many.test\n"
#define MANY_TEST                                                                                       \
  MANY(1) MANY(2) MANY(3) MANY(4) MANY(5) MANY(6) MANY(7) MANY(8) MANY(9) MANY(10) MANY(11) MANY(12) \
  MANY(13) MANY(14) MANY(15) MANY(16) MANY(17) MANY(18) MANY(19) MANY(20) MANY(21) MANY(22)

// crowd.test: forty addresses, 127.0.2.1 to 127.0.2.40, more than curl
// tries within its connect limit when all but the last refuse.
#define CROWD(n) "127.0.2." #n " crowd.test\n"
#define CROWD_TEN(t) CROWD(t##1) CROWD(t##2) CROWD(t##3) CROWD(t##4) CROWD(t##5) CROWD(t##6) CROWD(t##7) \
  CROWD(t##8) CROWD(t##9)
#define CROWD_TEST CROWD(1) CROWD(2) CROWD(3) CROWD(4) CROWD(5) CROWD(6) CROWD(7) CROWD(8) CROWD(9) CROWD(10) \
  CROWD_TEN(1) CROWD(20) CROWD_TEN(2) CROWD(30) CROWD_TEN(3) CROWD(40)

const char hosts[] =
    "127.0.0.1 localhost\n"
    "::1 localhost ip6-localhost\n"
    "127.0.0.5 api.test api.test. foo.api.test\n"
    "127.0.0.6 other.test\n"
    "127.0.0.7 xn--caf-dma.test\n"
    "fd00::5 v6only.test\n"
    "198.51.100.7 unroutable.test\n"
    "203.0.113.9 dead.test\n"
    "::1 dual.test\n"
    "127.0.0.1 dual.test\n"
    "198.51.100.7 mixed.test\n"
    "127.0.0.1 mixed.test\n"
    MANY_TEST CROWD_TEST;

const char nsswitch[] =
    "passwd: files\n"
    "group: files\n"
    "shadow: files\n"
    "hosts: files\n";

// The loopback test program's names: localhost is 127.0.0.1 alone, whatever
// the machine's own hosts file says (Debian's names ::1 localhost too).
const char loopback_hosts[] =
    "127.0.0.1 localhost\n"
    "::1 ip6-localhost ip6-loopback\n";

// Makes this mount namespace's mounts private and puts hosts_text and our
// nsswitch.conf over the machine's files. Returns "" or why not.
std::string mount_own_files(const char* hosts_text) {
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("cannot make mounts private: ") + std::strerror(errno);
  }
  // The files live as long as the process; the mounts vanish with the namespace.
  static temp_dir files;
  for (auto [name, text, target] : {std::tuple{"hosts", hosts_text, "/etc/hosts"},
                                    std::tuple{"nsswitch.conf", nsswitch, "/etc/nsswitch.conf"}}) {
    std::string path = write_file(files.path(), name, text);
    chmod(path.c_str(), 0644);
    if (mount(path.c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
      return std::string("cannot bind-mount ") + target + ": " + std::strerror(errno);
    }
  }
  chmod(files.path().c_str(), 0755);
  return "";
}

// Writes text to a /proc/self file of the user namespace's maps.
bool write_proc(const char* path, const std::string& text) {
  unique_fd fd(open(path, O_WRONLY | O_CLOEXEC));
  return fd && write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace

std::string other_users_skip_reason = "the private namespaces are not set up";

std::string enter_private_namespace() {
  if (geteuid() == 0) {
    other_users_skip_reason.clear();
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
      return std::string("cannot create network and mount namespaces: ") + std::strerror(errno);
    }
  } else {
    // An ordinary user becomes root of a user namespace of its own, which
    // owns the new network and mount namespaces: ip(8), run as that root,
    // keeps the rights over them, and a server may bind port 80 there.
    other_users_skip_reason = "needs root: it switches to another user, and a user namespace maps only this one";
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) {
      return std::string("cannot create user, network and mount namespaces (run as root, or allow unprivileged "
                         "user namespaces): ") +
             std::strerror(errno);
    }
    char map[64];
    std::snprintf(map, sizeof map, "0 %u 1\n", static_cast<unsigned>(uid));
    bool mapped = write_proc("/proc/self/setgroups", "deny") && write_proc("/proc/self/uid_map", map);
    std::snprintf(map, sizeof map, "0 %u 1\n", static_cast<unsigned>(gid));
    mapped = mapped && write_proc("/proc/self/gid_map", map);
    if (!mapped) return std::string("cannot map this user into its user namespace: ") + std::strerror(errno);
  }
  unique_fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = sock && ioctl(sock.get(), SIOCGIFFLAGS, &ifr) == 0 && ((ifr.ifr_flags |= IFF_UP), true) &&
            ioctl(sock.get(), SIOCSIFFLAGS, &ifr) == 0;
  if (!up) return std::string("cannot bring up loopback: ") + std::strerror(errno);
  // unroutable.test sits behind an "unreachable" route: a connection to it
  // fails at once with "No route to host".
  launch route;
  route.argv = {"ip", "route", "add", "unreachable", "198.51.100.0/24"};
  route.timeout_seconds = 10;
  run_output added = run_program(route);
  if (added.exit_status != 0) return "cannot add an unreachable route with ip(8): " + added.err;
  // dead.test's packets go to loopback, where no address takes them: a
  // connection to it is never answered.
  route.argv = {"ip", "route", "add", "203.0.113.0/24", "dev", "lo"};
  added = run_program(route);
  if (added.exit_status != 0) return "cannot add a route for dropped packets with ip(8): " + added.err;
  // fd00:acc::15 is an address of this namespace's loopback interface, for
  // an endpoint that names it with a zone.
  route.argv = {"ip", "-6", "addr", "add", "fd00:acc::15/128", "dev", "lo", "nodad"};
  added = run_program(route);
  if (added.exit_status != 0) return "cannot add an IPv6 address with ip(8): " + added.err;
  return mount_own_files(hosts);
}

std::string enter_private_hosts() {
  if (geteuid() == 0) {
    if (unshare(CLONE_NEWNS) != 0) return std::string("cannot create a mount namespace: ") + std::strerror(errno);
    return mount_own_files(loopback_hosts);
  }
  // An ordinary user gets a mount namespace inside a user namespace of its
  // own, where it is root over its own mounts only.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    return std::string("cannot create user and mount namespaces (run as root, or allow unprivileged user "
                       "namespaces): ") +
           std::strerror(errno);
  }
  char map[64];
  std::snprintf(map, sizeof map, "%u %u 1\n", static_cast<unsigned>(uid), static_cast<unsigned>(uid));
  bool mapped = write_proc("/proc/self/setgroups", "deny") && write_proc("/proc/self/uid_map", map);
  std::snprintf(map, sizeof map, "%u %u 1\n", static_cast<unsigned>(gid), static_cast<unsigned>(gid));
  mapped = mapped && write_proc("/proc/self/gid_map", map);
  if (!mapped) return std::string("cannot map this user into its user namespace: ") + std::strerror(errno);
  return mount_own_files(loopback_hosts);
}

}  // namespace velmaro::fixture

