#include "common/temp_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace velmaro {

temp_file::temp_file(std::string pattern) {
  // Made and registered as one step: an interrupt in between would leave
  // the file behind.
  signals::blocker block;
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    error_ = errno;
    return;
  }
  fd_.reset(fd);
  path_ = std::move(pattern);
  registration_.emplace(path_.c_str());
}

temp_file::~temp_file() {
  if (registration_) unlink(path_.c_str());
}

int temp_file::close() {
  return ::close(fd_.release()) == 0 ? 0 : errno;
}

int temp_file::rename_to(const std::string& target) {
  if (std::rename(path_.c_str(), target.c_str()) != 0) return errno;
  registration_.reset();
  return 0;
}

}  // namespace velmaro
