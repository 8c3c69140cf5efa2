#include "checks/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "common/interrupt.h"
#include "common/spawn_attributes.h"
#include "common/text.h"
#include "common/unique_fd.h"

extern char** environ;

namespace velmaro {
namespace {

using clock = std::chrono::steady_clock;

// Bytes that end the plain run of a line: the ASCII line separators, CR, and
// every non-ASCII byte (which may start U+0085, U+2028, U+2029 or be invalid).
struct byte_classes {
  bool special[256] = {};
  constexpr byte_classes() {
    for (int c : {0x0A, 0x0D, 0x0B, 0x0C, 0x1C, 0x1D, 0x1E}) special[c] = true;
    for (int c = 0x80; c < 256; ++c) special[c] = true;
  }
};
constexpr byte_classes classes;

bool is_line_separator(char32_t c) {
  return c == '\n' || c == '\r' || c == '\v' || c == '\f' || (c >= 0x1C && c <= 0x1E) || c == 0x85 ||
         c == 0x2028 || c == 0x2029;
}

// Appends standard output's lines to out, in one pass: invalid UTF-8 becomes
// U+FFFD, every CR LF, CR and other line separator ends a line, lines whose
// trimmed text starts with "%" are left out, the rest are joined with LF.
void append_lines(std::string& out, std::string_view text) {
  auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  bool first = true;
  size_t i = 0;
  while (i < n) {
    const size_t line_start = out.size();
    if (!first) out.push_back('\n');
    // Leading white space decides whether the line is a "%" line.
    size_t j = i;
    for (char32_t c; j < n;) {
      size_t len = decode_utf8(s + j, n - j, &c);
      if (!is_unicode_space(c) || is_line_separator(c)) break;
      j += len;
    }
    const bool dropped = j < n && s[j] == '%';
    while (i < n) {
      size_t run = i;
      while (run < n && !classes.special[s[run]]) ++run;
      if (!dropped) out.append(text.data() + i, run - i);
      i = run;
      if (i == n) break;
      if (s[i] < 0x80) {
        // An ASCII separator; CR LF counts as one.
        if (s[i] == '\r' && i + 1 < n && s[i + 1] == '\n') ++i;
        ++i;
        break;
      }
      char32_t c;
      size_t len = decode_utf8(s + i, n - i, &c);
      if (is_line_separator(c)) {
        i += len;
        break;
      }
      if (!dropped) append_decoded(out, s + i, len, c);
      i += len;
    }
    if (dropped) out.resize(line_start);
    else first = false;
  }
}

int milliseconds_left(clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
  if (left <= 0) return 0;
  return left > 60000 ? 60000 : static_cast<int>(left) + 1;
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
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &saved_action_);
  }
  ~file_size_limit() {
    sigaction(SIGXFSZ, &saved_action_, nullptr);
    setrlimit(RLIMIT_FSIZE, &saved_limit_);
  }
  file_size_limit(const file_size_limit&) = delete;
  file_size_limit& operator=(const file_size_limit&) = delete;

 private:
  rlimit saved_limit_{};
  struct sigaction saved_action_ {};
};

// Large buffers are backed by huge pages where the system allows it: on a
// virtual machine a page fault per 4 KiB costs more than copying the data.
// Small ones (every curl run) stay in small pages. The range is rounded
// inward to whole pages.
void ask_for_huge_pages(const void* data, size_t size) {
  constexpr size_t worth_it = 8u << 20;
  if (size < worth_it) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Collects a child's output, read into directly. Its pages are mapped
// privately and grown with mremap, so growing never copies.
class output_buffer {
 public:
  output_buffer() = default;
  ~output_buffer() {
    if (data_ != nullptr) munmap(data_, capacity_);
  }
  output_buffer(const output_buffer&) = delete;
  output_buffer& operator=(const output_buffer&) = delete;

  // Room for at least n more bytes at the end.
  char* space(size_t n) {
    if (capacity_ - size_ < n) {
      size_t grown = std::max<size_t>({capacity_ * 2, size_ + n, 1u << 16});
      void* p = data_ == nullptr ? mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                 : mremap(data_, capacity_, grown, MREMAP_MAYMOVE);
      if (p == MAP_FAILED) throw std::bad_alloc();
      ask_for_huge_pages(p, grown);
      data_ = static_cast<char*>(p);
      capacity_ = grown;
    }
    return data_ + size_;
  }
  void commit(size_t n) { size_ += n; }
  std::string_view view() const { return {data_, size_}; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Kills and reaps the child; used on the timeout path.
void kill_and_reap(pid_t pid) {
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string clean_output(std::string_view out, std::string_view err) {
  std::string joined;
  joined.reserve(out.size() + err.size() + 1);
  // Fresh pages, written once from start to end.
  ask_for_huge_pages(joined.data(), joined.capacity());
  append_lines(joined, out);
  // Standard error, trimmed, after an LF. It is usually empty or clean, and
  // then needs no copy.
  std::string stderr_copy;
  std::string_view stderr_text = err;
  if (!is_valid_utf8(err) || err.find('\r') != std::string_view::npos) {
    stderr_copy = normalize_line_ends(to_valid_utf8(err));
    stderr_text = stderr_copy;
  }
  std::string_view stderr_trimmed = trim_view(stderr_text);
  if (!stderr_trimmed.empty()) {
    joined.push_back('\n');
    joined.append(stderr_trimmed);
  }
  std::string_view whole = trim_view(joined);
  if (whole.size() == joined.size()) return joined;
  size_t lead = static_cast<size_t>(whole.data() - joined.data());
  joined.resize(lead + whole.size());
  joined.erase(0, lead);
  return joined;
}

check_result run_cmd(const std::vector<std::string>& argv, const run_options& options, int* exit_code) {
  if (exit_code != nullptr) *exit_code = -1;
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
    std::optional<file_size_limit> limit;
    if (options.file_size_limit) limit.emplace(*options.file_size_limit);
    int rc = posix_spawnp(&pid, args[0], &sp.actions, &sp.attr, args.data(), environ);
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
  bool timed_out = false;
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
      ssize_t r = read(fds[i].fd, sinks[i]->space(65536), 65536);
      if (r > 0) {
        sinks[i]->commit(static_cast<size_t>(r));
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

  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (exit_code != nullptr && WIFEXITED(status)) *exit_code = WEXITSTATUS(status);
  return {clean_output(out.view(), err.view()), ok};
}

}  // namespace velmaro
