#include "util/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace corvane {

namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;

}  // namespace

void advise_large_pages(void* data, std::size_t size) {
    // Only the whole large pages inside the buffer; smaller buffers gain
    // nothing.
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t end = (start + size) & ~(kLargePage - 1);
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace corvane
