#include "curl/output_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace velmaro {

void ask_for_huge_pages(const void* data, size_t size) {
  constexpr size_t worth_it = 8u << 20;
  if (size < worth_it) return;
  // The range is rounded inward to whole pages.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

output_buffer::~output_buffer() {
  if (data_ != nullptr) munmap(data_, capacity_);
}

char* output_buffer::space(size_t n) {
  if (capacity_ - size_ < n) {
    size_t grown = std::max<size_t>({capacity_ * 2, size_ + n, 1u << 16});
    void* p = data_ == nullptr ? mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                               : mremap(data_, capacity_, grown, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return nullptr;
    ask_for_huge_pages(p, grown);
    data_ = static_cast<char*>(p);
    capacity_ = grown;
  }
  return data_ + size_;
}

}  // namespace velmaro
