// A small, predictable child program for the runner and preflight tests.
// Arguments are a sequence of operations:
//   o TEXT   write TEXT to standard output      e TEXT   ... to standard error
//   s MS     sleep MS milliseconds               x CODE   exit with CODE
//   f BYTES  write BYTES to both outputs at once, interleaved in 64 KiB chunks
//   a        write every remaining argument followed by a NUL byte, then exit 0
//   i        copy standard input to standard output
//   c        close standard output and standard error
//   n        write what standard input is: "tty", "null" or "other"
//   v        write the environment, a variable a line
// Started under the name "sudo" it exits with the status in STUB_SUDO_EXIT;
// under the name "curl" it creates the file STUB_CURL_RAN names, writes
// STUB_CURL_STDERR to standard error and exits 7.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace {

void write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w <= 0) std::exit(3);
    data += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* base = std::strrchr(argv[0], '/');
  base = base ? base + 1 : argv[0];
  if (std::strcmp(base, "sudo") == 0) {
    const char* code = std::getenv("STUB_SUDO_EXIT");
    return code ? std::atoi(code) : 0;
  }
  if (std::strcmp(base, "curl") == 0) {
    if (const char* mark = std::getenv("STUB_CURL_RAN"); mark != nullptr) close(creat(mark, 0600));
    if (const char* err = std::getenv("STUB_CURL_STDERR"); err != nullptr) write_all(2, err, std::strlen(err));
    return 7;
  }
  for (int i = 1; i < argc; ++i) {
    std::string op = argv[i];
    const char* arg = i + 1 < argc ? argv[i + 1] : "";
    if (op == "o") {
      write_all(1, arg, std::strlen(arg)), ++i;
    } else if (op == "e") {
      write_all(2, arg, std::strlen(arg)), ++i;
    } else if (op == "s") {
      usleep(static_cast<useconds_t>(std::atol(arg)) * 1000), ++i;
    } else if (op == "x") {
      return std::atoi(arg);
    } else if (op == "f") {
      size_t total = std::strtoull(arg, nullptr, 10);
      ++i;
      std::string chunk(65536, 'x');
      for (size_t k = 0; k < chunk.size(); k += 64) chunk[k] = '\n';
      for (size_t done = 0; done < total;) {
        size_t n = std::min(chunk.size(), total - done);
        write_all(1, chunk.data(), n);
        write_all(2, chunk.data(), n);
        done += n;
      }
    } else if (op == "a") {
      for (int k = i + 1; k < argc; ++k) write_all(1, argv[k], std::strlen(argv[k]) + 1);
      return 0;
    } else if (op == "c") {
      close(1);
      close(2);
    } else if (op == "n") {
      struct stat st {};
      const char* kind = "other";
      if (isatty(0)) kind = "tty";
      else if (fstat(0, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3)) kind = "null";
      write_all(1, kind, std::strlen(kind));
    } else if (op == "v") {
      // The environment, a line a variable.
      for (char** e = environ; *e != nullptr; ++e) {
        write_all(1, *e, std::strlen(*e));
        write_all(1, "\n", 1);
      }
    } else if (op == "i") {
      char buf[4096];
      ssize_t r;
      while ((r = read(0, buf, sizeof buf)) > 0) write_all(1, buf, static_cast<size_t>(r));
    }
  }
  return 0;
}
