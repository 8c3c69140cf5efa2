#include "curl/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "curl/output_buffer.h"
#include "common/deadline.h"
#include "common/signals.h"
#include "common/spawn_attributes.h"
#include "common/text.h"
#include "common/unique_fd.h"

extern char** environ;

namespace velmaro {
namespace {

using clock = std::chrono::steady_clock;

// Bytes that end a plain run: CR (which may start a CR LF pair) and every
// non-ASCII byte (which may be invalid UTF-8).
struct byte_classes {
  bool special[256] = {};
  constexpr byte_classes() {
    special[0x0D] = true;
    for (int c = 0x80; c < 256; ++c) special[c] = true;
  }
};
constexpr byte_classes classes;

// Appends text to out in one pass: invalid UTF-8 becomes U+FFFD and every
// CR LF pair becomes LF. Lines are curl's own, split at LF alone: any other
// separator a server sent (a lone CR, VT, U+2028, ...) stays inside its line,
// for the output edge to show as an escape.
void append_cleaned(std::string& out, std::string_view text) {
  walk_utf8(
      text, [](uint8_t b) { return !classes.special[b]; },
      [&](std::string_view run) {
        out.append(run);
        return true;
      },
      [&](char32_t c, std::string_view bytes, std::string_view after, size_t* skip) {
        if (c == '\r') {
          bool pair = after.starts_with('\n');
          out.push_back(pair ? '\n' : '\r');
          *skip = pair ? 1 : 0;
        } else {
          append_decoded(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), c);
        }
        return true;
      });
}

// The text with its white space trimmed at both ends, in place.
void trim_in_place(std::string& text) {
  std::string_view whole = trim_view(text);
  if (whole.size() == text.size()) return;
  size_t lead = static_cast<size_t>(whole.data() - text.data());
  text.resize(lead + whole.size());
  text.erase(0, lead);
}

// For its lifetime, the soft file-size limit is lowered and SIGXFSZ ignored,
// so that a child spawned meanwhile inherits both (an ignored signal stays
// ignored across exec). This process writes no file in that window.
class file_size_limit {
 public:
  explicit file_size_limit(off_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_limit_);
    rlimit lowered = saved_limit_;
    // Never raise a limit the user has set lower.
    if (static_cast<rlim_t>(bytes) < lowered.rlim_cur) lowered.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~file_size_limit() { setrlimit(RLIMIT_FSIZE, &saved_limit_); }
  file_size_limit(const file_size_limit&) = delete;
  file_size_limit& operator=(const file_size_limit&) = delete;

 private:
  rlimit saved_limit_{};
  signals::file_size_signal_ignored ignored_;
};

// Waits up to the deadline for pid to exit, without reaping it.
bool wait_for_exit(pid_t pid, clock::time_point deadline) {
  long sleep_us = 200;
  for (;;) {
    siginfo_t info{};
    int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid) return true;
    if (r < 0 && errno != EINTR) return true;  // nothing left to wait for
    if (poll_timeout(deadline) == 0) return false;
    timespec ts{0, sleep_us * 1000};
    nanosleep(&ts, nullptr);
    if (sleep_us < 10000) sleep_us *= 2;
  }
}

// Clears the child's registration and reaps it as one step, so that an
// interrupt never sees a registered pid that may already belong to another
// process. With kill_first, the child is stopped first.
int reap(pid_t pid, std::optional<signals::child_registration>& registration, bool kill_first) {
  signals::blocker block;
  if (kill_first) kill(pid, SIGKILL);
  registration.reset();
  int status = -1;  // not an exit status, should the child be gone already
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

namespace {

// Standard output cleaned, in fresh pages written once from start to end;
// its final line end closes the last line and adds no empty line of its own.
std::string clean_standard_output(std::string_view out, size_t room_for_err) {
  std::string text;
  text.reserve(out.size() + room_for_err + 1);
  ask_for_huge_pages(text.data(), text.capacity());
  append_cleaned(text, out);
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// The result text: standard output, then the cleaned standard error after
// an LF, trimmed as a whole.
std::string join_outputs(std::string out_text, std::string_view err_text) {
  if (!err_text.empty()) {
    out_text.push_back('\n');
    out_text.append(err_text);
  }
  trim_in_place(out_text);
  return out_text;
}

}  // namespace

std::string clean_output(std::string_view out, std::string_view err) {
  return join_outputs(clean_standard_output(out, err.size()), clean_error_output(err));
}

std::string clean_error_output(std::string_view err) {
  std::string text;
  append_cleaned(text, err);
  trim_in_place(text);
  return text;
}

namespace {

// The child's environment: the process's own, with each variable env holds
// set or removed as env has it.
std::vector<std::string> child_environment(const environment& env) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool given = false;
    for (const auto& [n, value] : env.variables()) given = given || n == name;
    if (!given) entries.emplace_back(entry);
  }
  for (const auto& [n, value] : env.variables()) {
    if (value) entries.push_back(n + "=" + *value);
  }
  return entries;
}

// How the pump stopped, when not by both outputs closing.
struct pump_end {
  bool timed_out = false;
  bool out_of_memory = false;
  int wait_error = 0;  // poll's errno
};

// Reads the child's two outputs into out and err and writes to_send to its
// input, all at once, until both outputs close or the deadline passes.
pump_end pump(unique_fd& out_read, unique_fd& err_read, unique_fd& in_write, std::string_view to_send,
              output_buffer& out, output_buffer& err, clock::time_point deadline) {
  pump_end end;
  while (out_read || err_read || in_write) {
    pollfd fds[3];
    nfds_t n = 0;
    unique_fd* owners[3];
    output_buffer* sinks[3];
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
    int wait_ms = poll_timeout(deadline);
    if (wait_ms == 0) {
      end.timed_out = true;
      return end;
    }
    int ready = poll(fds, n, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      end.wait_error = errno;
      return end;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (sinks[i] == nullptr) {
        ssize_t w = write(fds[i].fd, to_send.data(), to_send.size());
        if (w > 0) to_send.remove_prefix(static_cast<size_t>(w));
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || to_send.empty()) owners[i]->reset();
        continue;
      }
      char* room = sinks[i]->space(65536);
      if (room == nullptr) {
        end.out_of_memory = true;
        return end;
      }
      ssize_t r = read(fds[i].fd, room, 65536);
      if (r > 0) {
        sinks[i]->commit(static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        owners[i]->reset();
      }
    }
  }
  return end;
}

}  // namespace

check_result run_cmd(const std::vector<std::string>& argv, const run_options& options, run_details* details) {
  run_details ignored;
  run_details& d = details != nullptr ? *details : ignored;
  d = run_details{};
  auto fail = [&](std::string e) {
    d.runner_failed = true;
    d.error = e;
    return check_result{marked(mark_fail, "Error: " + own(e)), false};
  };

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
    if (fcntl(in_write.get(), F_SETFL, O_NONBLOCK) != 0) return fail(errno_text(errno));
  }

  spawn_attributes sp;
  sp.dup2(out_write.get(), STDOUT_FILENO);
  sp.dup2(err_write.get(), STDERR_FILENO);
  // The operator's terminal is never the child's: it reads its pipe or nothing.
  if (in_read) sp.dup2(in_read.get(), STDIN_FILENO);
  else sp.open(STDIN_FILENO, "/dev/null", O_RDONLY);
  // The descriptors the caller hands on, as the child's 3, 4, ...: first
  // out of the way, so that no copy overwrites a descriptor still to be copied.
  constexpr int aside = 1000;
  for (size_t i = 0; i < options.pass_fds.size(); ++i) sp.dup2(options.pass_fds[i], aside + static_cast<int>(i));
  for (size_t i = 0; i < options.pass_fds.size(); ++i) {
    sp.dup2(aside + static_cast<int>(i), 3 + static_cast<int>(i));
    sp.close(aside + static_cast<int>(i));
  }
  if (sp.error() != 0) return fail(errno_text(sp.error()));

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The environment given, over the process's own.
  std::vector<std::string> env_entries;
  std::vector<char*> envp;
  if (options.env != nullptr) {
    env_entries = child_environment(*options.env);
    for (auto& entry : env_entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }

  pid_t pid = 0;
  std::optional<signals::child_registration> registration;
  {
    signals::blocker block;
    std::optional<file_size_limit> limit;
    if (options.file_size_limit) limit.emplace(*options.file_size_limit);
    int rc = posix_spawnp(&pid, args[0], &sp.actions, &sp.attr, args.data(), envp.empty() ? environ : envp.data());
    if (rc != 0) return fail(errno_text(rc) + ": '" + argv[0] + "'");
    registration.emplace(pid);
  }
  const auto deadline = clock::now() + options.timeout;
  out_write.reset();
  err_write.reset();
  in_read.reset();

  output_buffer out, err;
  std::string_view to_send = options.stdin_data ? std::string_view(*options.stdin_data) : std::string_view();
  if (in_write && to_send.empty()) in_write.reset();
  const pump_end end = pump(out_read, err_read, in_write, to_send, out, err, deadline);
  if (end.out_of_memory) {
    // No room for the output: the child must not outlive the call.
    reap(pid, registration, true);
    return fail("out of memory while reading the output of '" + argv[0] + "'");
  }
  bool timed_out = end.timed_out;
  const int wait_error = end.wait_error;

  // Both pipes are closed, but the child may still be running (or have
  // handed them on): it gets the same deadline.
  if (!timed_out && wait_error == 0 && !wait_for_exit(pid, deadline)) timed_out = true;
  if (timed_out || wait_error != 0) {
    reap(pid, registration, true);
    if (wait_error != 0) return fail(errno_text(wait_error) + " while waiting for '" + argv[0] + "'");
    d.timed_out = true;
    // What arrived before the deadline, for a caller that keeps it.
    if (details != nullptr) d.raw_out = out.view();
    return {marked(mark_fail, "Command timed out."), false};
  }
  int status = reap(pid, registration, false);

  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (WIFEXITED(status)) d.exit_code = WEXITSTATUS(status);
  // Each output is cleaned once; the caller that asks for them alone gets
  // copies of the pieces the result is joined from.
  std::string out_text = clean_standard_output(out.view(), err.view().size());
  std::string err_text = clean_error_output(err.view());
  if (details != nullptr) {
    d.out = trim_view(out_text);
    d.err = err_text;
    d.raw_out = out.view();
  }
  return {outside_lines(outside_kind::curl, join_outputs(std::move(out_text), err_text)), ok};
}

}  // namespace velmaro
