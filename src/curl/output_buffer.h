#pragma once
// Where the command runner collects a child's output: pages of its own,
// read into directly and grown without copying, and the huge-page advice
// for large buffers.

#include <cstddef>
#include <string_view>

namespace velmaro {

// Asks for huge pages for a buffer of 8 MiB or more, where the system allows
// it: on a virtual machine a page fault per 4 KiB costs more than copying
// the data. Smaller buffers (every curl run) stay in small pages. Only
// advice: nothing fails.
void ask_for_huge_pages(const void* data, size_t size);

// A growing buffer of privately mapped pages. Move-less and copy-less: one
// owner, which unmaps them.
class output_buffer {
 public:
  output_buffer() = default;
  ~output_buffer();
  output_buffer(const output_buffer&) = delete;
  output_buffer& operator=(const output_buffer&) = delete;

  // Room for at least n more bytes at the end, or nullptr when the system
  // has no more memory to give (the buffer then stays as it was).
  char* space(size_t n);
  // Counts n bytes written into the room space() gave as part of the buffer.
  void commit(size_t n) { size_ += n; }
  std::string_view view() const { return {data_, size_}; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace velmaro
