#include "parallel/thread_pool.h"

#include <exception>
#include <system_error>

#if defined(__linux__)
#include <sched.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace drelk {

namespace {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// How a worker waits for the next run: it spins SPIN_ROUNDS pauses
// (about 70 microseconds on this project's machine; a fit starts its
// next loop within microseconds), then yields its processor up to
// YIELD_ROUNDS times (on a busy machine a worker that holds a task of
// the run gets the processor back sooner), then sleeps until the next
// run, so an idle program (a menu waiting for an answer) costs no
// processor time.
constexpr int SPIN_ROUNDS = 2000;
constexpr int YIELD_ROUNDS = 100;
// The caller, once every index is taken, waits for the tasks still
// running elsewhere: it spins this many pauses, then yields.
constexpr int CALLER_SPIN_ROUNDS = 500;

}  // namespace

int ThreadPool::hardware_threads() {
#if defined(__linux__)
  // The processors this process may run on (a container or taskset may
  // allow fewer than the machine has): more workers than that would only
  // wait for one another.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

ThreadPool::ThreadPool(int threads) {
  const int extra = threads > 1 ? threads - 1 : 0;
  threads_.reserve(static_cast<std::size_t>(extra));
  // A system that starts fewer threads than asked (a process limit)
  // leaves the pool with those it started: the results never depend on
  // the number of workers.
  try {
    for (int w = 1; w <= extra; ++w) threads_.emplace_back([this, w] { worker_loop(w); });
  } catch (const std::system_error&) {
  }
}

ThreadPool::~ThreadPool() {
  stop_.store(true);
  generation_.fetch_add(1);  // no run is in progress: run returns only when its run is done
  generation_.notify_all();
  for (std::thread& t : threads_) t.join();
}

namespace {

// The ticket of a run: its generation (24 bits), its count of indices
// and the next index to hand out (20 bits each). The count travels with
// the generation, so an index is only ever taken against its own run's
// count, and the task is read only after an index of the run is taken
// (the run cannot be over then, and its task is still the current one).
constexpr int IDX_BITS = 20;
constexpr std::uint64_t IDX_MASK = (std::uint64_t{1} << IDX_BITS) - 1;
constexpr std::uint64_t GEN_MASK = (std::uint64_t{1} << 24) - 1;

std::uint64_t pack(std::uint64_t gen, std::uint64_t count) {
  return ((gen & GEN_MASK) << (2 * IDX_BITS)) | (count << IDX_BITS);
}

}  // namespace

void ThreadPool::work(std::uint64_t gen, int worker) {
  std::uint64_t t = ticket_.load(std::memory_order_acquire);
  for (;;) {
    if ((t >> (2 * IDX_BITS)) != (gen & GEN_MASK)) return;
    const std::uint64_t index = t & IDX_MASK;
    if (index >= ((t >> IDX_BITS) & IDX_MASK)) return;
    if (!ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel,
                                       std::memory_order_acquire))
      continue;
    TaskRef* task = task_.load(std::memory_order_acquire);
    try {
      (*task)(static_cast<int>(index), worker);
    } catch (...) {
      // The first exception of the run is kept for run to throw again (a
      // worker thread cannot let it go, and the caller must not leave
      // while others still run the task).
      if (!failed_.exchange(true, std::memory_order_relaxed)) error_ = std::current_exception();
    }
    done_.fetch_add(1, std::memory_order_release);
    t = ticket_.load(std::memory_order_acquire);
  }
}

void ThreadPool::worker_loop(int worker) {
  std::uint64_t seen = 0;
  for (;;) {
    std::uint64_t now = generation_.load(std::memory_order_acquire);
    for (int k = 0; now == seen && k < SPIN_ROUNDS; ++k) {
      cpu_relax();
      now = generation_.load(std::memory_order_acquire);
    }
    for (int k = 0; now == seen && k < YIELD_ROUNDS; ++k) {
      std::this_thread::yield();
      now = generation_.load(std::memory_order_acquire);
    }
    if (now == seen) {
      sleepers_.fetch_add(1);
      generation_.wait(seen);
      sleepers_.fetch_sub(1);
      continue;
    }
    seen = now;
    if (stop_.load()) return;
    work(now, worker);
  }
}

void ThreadPool::run(int count, TaskRef task) {
  if (count <= 0) return;
  if (threads_.empty() || count == 1 || static_cast<std::uint64_t>(count) > IDX_MASK) {
    for (int i = 0; i < count; ++i) task(i, 0);
    return;
  }
  const std::uint64_t gen = generation_.load(std::memory_order_relaxed) + 1;
  task_.store(&task, std::memory_order_relaxed);
  done_.store(0, std::memory_order_relaxed);
  ticket_.store(pack(gen, static_cast<std::uint64_t>(count)), std::memory_order_release);
  generation_.store(gen);  // publishes the run
  if (sleepers_.load() > 0) generation_.notify_all();
  work(gen, 0);
  // Every index is taken; wait for those still running elsewhere.
  for (int k = 0; done_.load(std::memory_order_acquire) != count; ++k) {
    if (k < CALLER_SPIN_ROUNDS)
      cpu_relax();
    else
      std::this_thread::yield();
  }
  if (failed_.load(std::memory_order_relaxed)) {
    std::exception_ptr e = std::move(error_);
    error_ = nullptr;
    failed_.store(false, std::memory_order_relaxed);
    std::rethrow_exception(e);
  }
}

}  // namespace drelk
