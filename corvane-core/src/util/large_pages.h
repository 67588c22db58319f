#pragma once

// Large buffers filled once from end to end (a record file of a hundred
// megabytes, the answer listing it): the kernel is asked to back them with
// 2 MiB pages, so that filling one takes a page fault every 2 MiB instead
// of every 4 KiB. Only a hint: where the system offers no such pages,
// nothing changes.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace corvane {

void advise_large_pages(void* data, std::size_t size);

// For the room a string has reserved, before it is written.
inline void advise_large_pages(std::string& s) {
    advise_large_pages(s.data(), s.capacity());
}

// Doubles a full vector's room into a buffer advised before the elements
// move in (reserve() would fill the new buffer at once).
template <class T>
void grow_into_large_pages(std::vector<T>& v) {
    std::vector<T> bigger;
    bigger.reserve(std::max<std::size_t>(64, 2 * v.capacity()));
    advise_large_pages(bigger.data(), bigger.capacity() * sizeof(T));
    std::move(v.begin(), v.end(), std::back_inserter(bigger));
    v.swap(bigger);
}

}  // namespace corvane
