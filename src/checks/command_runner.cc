#include "checks/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "common/interrupt.h"
#include "common/spawn_attributes.h"
#include "common/text.h"
#include "common/unique_fd.h"

extern char** environ;

namespace velmaro {
namespace {

using clock = std::chrono::steady_clock;

// Length of the line separator starting at s[i], or 0 when there is none.
// The text is known to be valid UTF-8, so 0xC2 and 0xE2 are lead bytes here.
size_t separator_length(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == '\n' || c == '\v' || c == '\f' || (c >= 0x1C && c <= 0x1E)) return 1;
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
    return 3;
  return 0;
}

int milliseconds_left(clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
  if (left <= 0) return 0;
  return left > 60000 ? 60000 : static_cast<int>(left) + 1;
}

// Kills and reaps the child; used on the timeout path.
void kill_and_reap(pid_t pid) {
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::optional<std::string> clean_output(std::string_view out, std::string_view err) {
  if (!is_valid_utf8(out) || !is_valid_utf8(err)) return std::nullopt;
  std::string stdout_text = normalize_line_ends(out);
  std::string joined;
  joined.reserve(stdout_text.size());
  std::string_view rest = stdout_text;
  bool first = true;
  size_t start = 0;
  auto take_line = [&](std::string_view line) {
    std::string_view t = trim_view(line);
    if (!t.empty() && t[0] == '%') return;
    if (!first) joined.push_back('\n');
    joined.append(line);
    first = false;
  };
  for (size_t i = 0; i < rest.size();) {
    size_t n = separator_length(rest, i);
    if (n == 0) {
      ++i;
      continue;
    }
    take_line(rest.substr(start, i - start));
    i += n;
    start = i;
  }
  if (start < rest.size()) take_line(rest.substr(start));

  std::string stderr_text = normalize_line_ends(err);
  std::string_view stderr_trimmed = trim_view(stderr_text);
  if (!stderr_trimmed.empty()) {
    joined.push_back('\n');
    joined.append(stderr_trimmed);
  }
  std::string_view whole = trim_view(joined);
  if (whole.size() == joined.size()) return joined;
  return std::string(whole);
}

check_result run_cmd(const std::vector<std::string>& argv, const run_options& options) {
  auto fail = [](std::string e) { return check_result{std::string(mark_fail) + " Error: " + e, false}; };

  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return fail(errno_text(errno));
  unique_fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return fail(errno_text(errno));
  unique_fd err_read(err_pipe[0]), err_write(err_pipe[1]);
  unique_fd in_read, in_write;
  if (options.stdin_data) {
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return fail(errno_text(errno));
    in_read.reset(in_pipe[0]);
    in_write.reset(in_pipe[1]);
    fcntl(in_write.get(), F_SETFL, O_NONBLOCK);
  }

  spawn_attributes sp;
  posix_spawn_file_actions_adddup2(&sp.actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&sp.actions, err_write.get(), STDERR_FILENO);
  if (in_read) posix_spawn_file_actions_adddup2(&sp.actions, in_read.get(), STDIN_FILENO);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  std::optional<interrupt::child_registration> registration;
  {
    interrupt::blocker block;
    int rc = posix_spawnp(&pid, args[0], &sp.actions, &sp.attr, args.data(), environ);
    if (rc != 0) return fail(errno_text(rc) + ": '" + argv[0] + "'");
    registration.emplace(pid);
  }
  const auto deadline = clock::now() + options.timeout;
  out_write.reset();
  err_write.reset();
  in_read.reset();

  std::string out, err;
  std::string_view to_send = options.stdin_data ? std::string_view(*options.stdin_data) : std::string_view();
  if (in_write && to_send.empty()) in_write.reset();
  char buffer[65536];
  bool timed_out = false;
  while (out_read || err_read || in_write) {
    pollfd fds[3];
    nfds_t n = 0;
    unique_fd* owners[3];
    std::string* sinks[3];
    for (auto [fd, sink] : {std::pair{&out_read, &out}, std::pair{&err_read, &err}}) {
      if (*fd) {
        fds[n] = {fd->get(), POLLIN, 0};
        owners[n] = fd;
        sinks[n++] = sink;
      }
    }
    if (in_write) {
      fds[n] = {in_write.get(), POLLOUT, 0};
      owners[n] = &in_write;
      sinks[n++] = nullptr;
    }
    int wait_ms = milliseconds_left(deadline);
    if (wait_ms == 0) {
      timed_out = true;
      break;
    }
    int ready = poll(fds, n, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      timed_out = true;  // cannot wait any more; treat like the deadline
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (sinks[i] == nullptr) {
        ssize_t w = write(fds[i].fd, to_send.data(), to_send.size());
        if (w > 0) to_send.remove_prefix(static_cast<size_t>(w));
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || to_send.empty()) owners[i]->reset();
        continue;
      }
      ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
      if (r > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        owners[i]->reset();
      }
    }
  }

  int status = 0;
  if (!timed_out) {
    // Both pipes are closed; the child may still be running, so keep waiting
    // within the same deadline.
    long sleep_us = 200;
    for (;;) {
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) break;
      if (r < 0 && errno != EINTR) break;
      if (milliseconds_left(deadline) == 0) {
        timed_out = true;
        break;
      }
      timespec ts{0, sleep_us * 1000};
      nanosleep(&ts, nullptr);
      if (sleep_us < 10000) sleep_us *= 2;
    }
  }
  if (timed_out) {
    kill_and_reap(pid);
    return {std::string(mark_fail) + " Command timed out.", false};
  }
  registration.reset();

  std::optional<std::string> text = clean_output(out, err);
  if (!text) return fail("output is not valid UTF-8");
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return {std::move(*text), ok};
}

}  // namespace velmaro
