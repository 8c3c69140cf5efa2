#include "support/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "common/spawn_attributes.h"

namespace velmaro::fixture {

terminal_launch job_control_shell(std::vector<std::string> env, const std::string& shell) {
  terminal_launch l;
  if (shell == "dash") l.argv = {"/bin/dash", "-i", "-m"};
  else l.argv = {"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"};
  env.push_back("PS1=$ ");
  l.env = std::move(env);
  l.controlling_terminal = true;
  return l;
}

terminal_session::terminal_session(const std::vector<std::string>& env) : terminal_session([&] {
    terminal_launch l;
    l.env = env;
    return l;
  }()) {}

terminal_session::terminal_session(const terminal_launch& launch) {
  int master = -1, slave = -1;
  char name[256];
  winsize size{};
  size.ws_row = 24;
  size.ws_col = launch.columns;
  if (openpty(&master, &slave, name, nullptr, &size) != 0) throw std::runtime_error("openpty");
  master_.reset(master);
  slave_.reset(slave);
  fcntl(master, F_SETFD, FD_CLOEXEC);

  spawn_attributes sp;
  int terminal_fd = slave;
  if (launch.controlling_terminal) {
    // A new session's leader that opens a terminal acquires it as its
    // controlling terminal.
    short flags = 0;
    posix_spawnattr_getflags(&sp.attr, &flags);
    posix_spawnattr_setflags(&sp.attr, static_cast<short>(flags | POSIX_SPAWN_SETSID));
    sp.open(100, name, O_RDWR);
    terminal_fd = 100;
  }
  for (int fd : {0, 1, 2}) sp.dup2(launch.fds[fd] >= 0 ? launch.fds[fd] : terminal_fd, fd);
  if (launch.controlling_terminal) posix_spawn_file_actions_addclose(&sp.actions, 100);

  std::vector<std::string> argv = launch.argv.empty() ? std::vector<std::string>{VELMARO_BINARY} : launch.argv;
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env = launch.env;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int rc = posix_spawn(&pid_, args[0], &sp.actions, &sp.attr, args.data(), envp.data());
  if (rc != 0) throw std::runtime_error("posix_spawn");
}

terminal_session::~terminal_session() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    wait();
  }
}

bool terminal_session::expect(const std::string& text) {
  // Well inside ctest's limit, so that a missed expectation fails on its own
  // and shows the screen.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (seen_.find(text, scan_from_) == std::string::npos) {
    bool ended = false;
    if (std::chrono::steady_clock::now() > deadline) {
      ended = true;
    } else {
      pollfd p{master_.get(), POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master_.get(), buf, sizeof buf);
      if (n > 0) seen_.append(buf, static_cast<size_t>(n));
      ended = n <= 0;
    }
    if (ended) {
      ADD_FAILURE() << "the terminal never showed \"" << text << "\"; after the last match it held:\n"
                    << seen_.substr(scan_from_);
      return false;
    }
  }
  scan_from_ = seen_.find(text, scan_from_) + text.size();
  return true;
}

void terminal_session::type(const std::string& text) {
  ASSERT_EQ(write(master_.get(), text.data(), text.size()), ssize_t(text.size()));
}

void terminal_session::resize(unsigned short columns) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  ASSERT_EQ(ioctl(master_.get(), TIOCSWINSZ, &size), 0);
}

bool terminal_session::echo_on() const {
  termios t;
  tcgetattr(slave_.get(), &t);
  return (t.c_lflag & ECHO) != 0;
}

bool terminal_session::wait_for_echo_off() const {
  for (int i = 0; i < 200 && echo_on(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !echo_on();
}

int terminal_session::wait() {
  int status = 0;
  pid_t r = 0;
  for (int i = 0; i < 1500 && (r = waitpid(pid_, &status, WNOHANG)) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (r == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  if (r <= 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace velmaro::fixture
