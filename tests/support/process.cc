#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "common/spawn_attributes.h"
#include "common/unique_fd.h"

extern char** environ;

namespace velmaro::fixture {

std::vector<std::string> make_environment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (changes.count(name) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

run_output run_program(const launch& l) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  unique_fd child_in(in[0]), in_fd(in[1]), out_read(out[0]), child_out(out[1]), err_read(err[0]), child_err(err[1]);
  spawn_attributes sp;
  sp.dup2(child_in.get(), 0);
  unique_fd full;
  if (l.stdout_to == output_sink::full_disk) {
    full.reset(open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (!full) throw std::runtime_error("cannot open /dev/full");
    sp.dup2(full.get(), 1);
  } else {
    sp.dup2(child_out.get(), 1);
  }
  sp.dup2(child_err.get(), 2);
  if (!l.cwd.empty()) posix_spawn_file_actions_addchdir_np(&sp.actions, l.cwd.c_str());
  std::vector<char*> args;
  for (const auto& a : l.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env = make_environment(l.env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &sp.actions, &sp.attr, args.data(), envp.data());
  child_in.reset();
  child_out.reset();
  child_err.reset();
  full.reset();
  if (rc != 0) throw std::runtime_error("spawn failed: " + l.argv[0]);
  // Nobody reads: every write to standard output fails with EPIPE.
  if (l.stdout_to != output_sink::captured) out_read.reset();

  run_output result;
  std::string_view to_send = l.input;
  fcntl(in_fd.get(), F_SETFL, O_NONBLOCK);
  if (to_send.empty()) in_fd.reset();
  unique_fd* fds[2] = {&out_read, &err_read};
  std::string* sinks[2] = {&result.out, &result.err};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(l.timeout_seconds);
  while (*fds[0] || *fds[1]) {
    pollfd p[3];
    int n = 0;
    for (int i = 0; i < 2; ++i) p[n++] = {fds[i]->get(), POLLIN, 0};
    p[n++] = {in_fd.get(), POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(p, static_cast<nfds_t>(n), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (!*fds[i] || p[i].revents == 0) continue;
      char buf[65536];
      ssize_t r = read(fds[i]->get(), buf, sizeof buf);
      if (r > 0) {
        sinks[i]->append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        fds[i]->reset();
      }
    }
    if (in_fd && p[2].revents != 0) {
      ssize_t w = write(in_fd.get(), to_send.data(), to_send.size());
      if (w > 0) to_send.remove_prefix(static_cast<size_t>(w));
      if (to_send.empty() || (w < 0 && errno != EAGAIN)) in_fd.reset();
    }
  }
  for (unique_fd* fd : fds) fd->reset();
  in_fd.reset();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.term_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

}  // namespace velmaro::fixture
