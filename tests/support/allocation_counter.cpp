/*
 * Replaces the global operator new and delete with versions on malloc and free, and offers
 * matching functions for the crypto library, all adding to one atomic count. Only requests count:
 * freeing never lowers the number, so a test resets it, runs its code and reads it.
 */
#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocations{0};

}  // namespace

namespace quorvane::test {

long allocationCount() {
    return allocations.load();
}
void resetAllocationCount() {
    allocations = 0;
}

// The crypto library's allocator, installed by the test main.
void* countingMalloc(size_t n, const char*, int) {
    ++allocations;
    return std::malloc(n);
}
void* countingRealloc(void* p, size_t n, const char*, int) {
    ++allocations;
    return std::realloc(p, n);
}
void countingFree(void* p, const char*, int) {
    std::free(p);
}

}  // namespace quorvane::test

void* operator new(std::size_t n) {
    ++allocations;
    // malloc(0) may return null, which would pass for exhausted memory, so one byte is asked for
    // instead.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    // Forwarding counts an array once, in the scalar form.
    return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    ++allocations;
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept {
    return operator new(n, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
