#include "runtime/large_memory.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace korvane {
namespace {

// Blocks this large are frames or frame-sized buffers, which are written whole right after:
// their pages are made present in one call rather than one fault at a time.
constexpr std::size_t kPopulateFrom = std::size_t{1} << 20;

void populate(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) / page * page;
    // Kernels before 5.14 refuse the advice (EINVAL): the pages then come on first touch.
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace

void* allocate_large(std::size_t count, std::size_t size) {
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
    const std::size_t bytes = count * size == 0 ? 1 : count * size;
    void* p = std::malloc(bytes);
    if (p && bytes >= kPopulateFrom) populate(p, bytes);
    return p;
}

void release_large(void* p) { std::free(p); }

}  // namespace korvane
