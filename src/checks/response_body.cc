#include "checks/response_body.h"

#include <unistd.h>

#include <cerrno>

namespace velmaro {

std::string body_file_pattern(std::string_view use, const environment& env) {
  const std::string* dir = env.set("TMPDIR");
  std::string pattern = dir != nullptr ? *dir : "/tmp";
  if (pattern.back() != '/') pattern += '/';
  pattern += "velmaro-";
  pattern += use;
  pattern += "-XXXXXX";
  return pattern;
}

std::string read_prefix(int fd, size_t limit) {
  std::string data(limit, '\0');
  size_t got = 0;
  while (got < limit) {
    ssize_t r = pread(fd, data.data() + got, limit - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  data.resize(got);
  return data;
}

}  // namespace velmaro
