#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace tavrin::platform {

// Advice for a large buffer that is about to be written. Fresh memory costs a page fault for
// every 4 KiB page on first touch, which for tens of MiB outweighs the work done on them; huge
// pages cut the faults 512-fold. Only whole 2 MiB pages inside a buffer of 4 MiB or more are
// advised; where the system has no huge pages the advice is ignored.
inline void prefer_huge_pages(void* data, size_t size) {
    constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
    if (size < 2 * kHugePage) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace tavrin::platform
