// Counts every allocation of a test binary: replaces the global
// allocation functions by ones that count each call and take their
// memory from malloc. Include this header in exactly one source file of
// the binary (the replacements are ordinary definitions); the other files
// that read the count define DRELK_ALLOCATION_COUNT_ONLY before including
// it, and allocations() reads the count anywhere.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace drelk::test {

inline std::atomic<long> allocation_count{0};

// Every operator new of the binary so far.
inline long allocations() { return allocation_count.load(std::memory_order_relaxed); }

}  // namespace drelk::test

#ifndef DRELK_ALLOCATION_COUNT_ONLY
// The replacements below pair operator new with malloc and operator delete
// with free on purpose; optimising builds of g++ still warn about the
// pairing once the operators are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
  drelk::test::allocation_count.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return ::operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif  // DRELK_ALLOCATION_COUNT_ONLY
