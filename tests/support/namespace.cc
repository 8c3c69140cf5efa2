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
#include <cstring>
#include <string>
#include <tuple>

#include "common/unique_fd.h"
#include "support/tls_fixture.h"

namespace velmaro::fixture {

namespace {

const char hosts[] =
    "127.0.0.1 localhost\n"
    "::1 localhost ip6-localhost\n"
    "127.0.0.5 api.test\n"
    "127.0.0.6 other.test\n"
    "127.0.0.7 xn--caf-dma.test\n"
    "fd00::5 v6only.test\n";

const char nsswitch[] =
    "passwd: files\n"
    "group: files\n"
    "shadow: files\n"
    "hosts: files\n";

}  // namespace

std::string enter_private_namespace() {
  if (geteuid() != 0) return "needs root to create network and mount namespaces";
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
    return std::string("cannot create network and mount namespaces: ") + std::strerror(errno);
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("cannot make mounts private: ") + std::strerror(errno);
  }
  unique_fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = sock && ioctl(sock.get(), SIOCGIFFLAGS, &ifr) == 0 && ((ifr.ifr_flags |= IFF_UP), true) &&
            ioctl(sock.get(), SIOCSIFFLAGS, &ifr) == 0;
  if (!up) return std::string("cannot bring up loopback: ") + std::strerror(errno);
  // The files live as long as the process; the mounts vanish with the namespace.
  static temp_dir files;
  for (auto [name, text, target] : {std::tuple{"hosts", hosts, "/etc/hosts"},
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

}  // namespace velmaro::fixture

