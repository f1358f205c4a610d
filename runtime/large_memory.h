// Memory for whole frames and the filter's frame-sized buffers: never zero-filled, since whoever
// sizes a frame writes all of it before reading it. It comes in the system's usual pages, made
// present in one call where the kernel offers that (Linux 5.14's MADV_POPULATE_WRITE) rather than
// one fault at a time as it is first written: on a virtual machine every fault traps out of the
// guest. Huge pages are not asked for: some guests then spend seconds compacting memory.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace korvane {

// count * size bytes, or null when they cannot be had (or the product overflows). Release with
// release_large (or std::free).
void* allocate_large(std::size_t count, std::size_t size);
void release_large(void* p);

// The same for standard containers.
template <typename T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <typename U>
    LargeAllocator(const LargeAllocator<U>&) {}

    T* allocate(std::size_t n) {
        void* p = allocate_large(n, sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) { release_large(p); }

    // Elements that resize() adds are left uninitialised (default-initialised): whoever sizes a
    // frame writes all of it before reading it, and zeroing it first would only be one more
    // pass over memory.
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    bool operator==(const LargeAllocator<U>&) const {
        return true;
    }
};

}  // namespace korvane
