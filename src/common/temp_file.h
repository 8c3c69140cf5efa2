#pragma once
// The owner of a temporary file: made owner-only from a mkstemp pattern,
// registered with the signal handlers so that an interrupt removes it, and
// removed when the owner goes away unless it was renamed into place.

#include <optional>
#include <string>

#include "common/signals.h"
#include "common/unique_fd.h"

namespace velmaro {

class temp_file {
 public:
  // pattern ends in "XXXXXX". On failure, fd() is -1 and error() says why.
  explicit temp_file(std::string pattern);
  ~temp_file();
  temp_file(const temp_file&) = delete;
  temp_file& operator=(const temp_file&) = delete;

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  // The errno of the failure to make the file; 0 when it was made.
  int error() const { return error_; }

  // Closes the descriptor, reporting what close reports; 0 on success.
  int close();
  // Renames the file to target, after which the owner no longer removes
  // it; 0 on success, else the errno.
  int rename_to(const std::string& target);

 private:
  std::string path_;
  int error_ = 0;
  unique_fd fd_;
  std::optional<signals::temp_file_registration> registration_;
};

}  // namespace velmaro
