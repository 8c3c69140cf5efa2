#pragma once
// Owner of the posix_spawn attribute and file-action objects used to start
// every child: the child begins with default signal dispositions and an empty
// signal mask, whatever this process ignores or blocks.

#include <signal.h>
#include <spawn.h>

#include "common/signals.h"

namespace velmaro {

class spawn_attributes {
 public:
  spawn_attributes() {
    note(posix_spawnattr_init(&attr));
    note(posix_spawn_file_actions_init(&actions));
    sigset_t defaults, empty;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    for (int sig : signals::handled_signals) sigaddset(&defaults, sig);
    note(posix_spawnattr_setsigdefault(&attr, &defaults));
    note(posix_spawnattr_setsigmask(&attr, &empty));
    note(posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  }
  ~spawn_attributes() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  spawn_attributes(const spawn_attributes&) = delete;
  spawn_attributes& operator=(const spawn_attributes&) = delete;

  // The child's descriptor target becomes a copy of fd.
  void dup2(int fd, int target) { note(posix_spawn_file_actions_adddup2(&actions, fd, target)); }
  // The child's descriptor fd is closed.
  void close(int fd) { note(posix_spawn_file_actions_addclose(&actions, fd)); }
  // The child's descriptor target is path, opened with flags.
  void open(int target, const char* path, int flags) {
    note(posix_spawn_file_actions_addopen(&actions, target, path, flags, 0));
  }

  // 0, or the error number of the first call that failed: the child must
  // not be started with settings that did not take.
  int error() const { return error_; }

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;

 private:
  void note(int rc) {
    if (error_ == 0 && rc != 0) error_ = rc;
  }
  int error_ = 0;
};

}  // namespace velmaro
