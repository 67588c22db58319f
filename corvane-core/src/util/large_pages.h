#pragma once

// Large buffers filled once from end to end (a record file of a hundred
// megabytes, the answer listing it): the kernel is asked to back them with
// 2 MiB pages, so that filling one takes a page fault every 2 MiB instead
// of every 4 KiB. Only a hint: where the system offers no such pages,
// nothing changes.

#include <cstddef>
#include <string>

namespace corvane {

void advise_large_pages(void* data, std::size_t size);

// For the room a string has reserved, before it is written.
inline void advise_large_pages(std::string& s) {
    advise_large_pages(s.data(), s.capacity());
}

}  // namespace corvane
