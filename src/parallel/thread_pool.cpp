#include "parallel/thread_pool.h"

#include <algorithm>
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
// processor time. Yielding for longer (two milliseconds, to cover the
// serial stretches of a fit of a million observations) was up to 9 %
// faster at that size on a quiet machine, but up to twice as slow at
// every size while the host was busy: a worker that yields still holds
// its virtual processor, which the host then takes from the others.
constexpr int SPIN_ROUNDS = 2000;
constexpr int YIELD_ROUNDS = 100;
// The caller, once every index is taken, waits for the tasks still
// running elsewhere: it spins this many pauses, then yields.
constexpr int CALLER_SPIN_ROUNDS = 4000;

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
  share_ = std::make_unique<Line[]>(static_cast<std::size_t>(extra) + 1);
  finished_ = std::make_unique<Line[]>(static_cast<std::size_t>(extra) + 1);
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
  start_.generation.fetch_add(1);  // no run is in progress: run returns only when its run is done
  start_.generation.notify_all();
  for (std::thread& t : threads_) t.join();
}

namespace {

// The ticket of a share: its run's generation (24 bits), the end of the
// share and the next index to hand out (20 bits each). The end travels
// with the generation, so an index is only ever taken against its own
// run's share, and the task is read only after an index of the run is
// taken (the run cannot be over then, and its task is still the current
// one).
constexpr int IDX_BITS = 20;
constexpr std::uint64_t IDX_MASK = (std::uint64_t{1} << IDX_BITS) - 1;
constexpr std::uint64_t GEN_MASK = (std::uint64_t{1} << 24) - 1;

std::uint64_t pack(std::uint64_t gen, std::uint64_t end, std::uint64_t next) {
  return ((gen & GEN_MASK) << (2 * IDX_BITS)) | (end << IDX_BITS) | next;
}

// The word a worker reports its finished indices in: the generation of
// the run above 32 bits, the count below.
std::uint64_t pack_finished(std::uint64_t gen, std::uint64_t count) {
  return ((gen & GEN_MASK) << 32) | count;
}

// Takes the next index of a share of run `gen`; false when the share has
// none left (or belongs to another run).
bool take(std::atomic<std::uint64_t>& ticket, std::uint64_t gen, int& index) {
  std::uint64_t t = ticket.load(std::memory_order_acquire);
  for (;;) {
    if ((t >> (2 * IDX_BITS)) != (gen & GEN_MASK)) return false;
    const std::uint64_t next = t & IDX_MASK;
    if (next >= ((t >> IDX_BITS) & IDX_MASK)) return false;
    if (ticket.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
      index = static_cast<int>(next);
      return true;
    }
  }
}

}  // namespace

void ThreadPool::work(std::uint64_t gen, int worker, int takers) {
  if (takers < 1) return;
  std::uint64_t finished = 0;
  int index = 0;
  auto execute = [&] {
    TaskRef* task = start_.task.load(std::memory_order_acquire);
    try {
      (*task)(index, worker);
    } catch (...) {
      // The first exception of the run is kept for run to throw again (a
      // worker thread cannot let it go, and the caller must not leave
      // while others still run the task).
      if (!failed_.exchange(true, std::memory_order_relaxed)) error_ = std::current_exception();
    }
    ++finished;
    finished_[static_cast<std::size_t>(worker)].word.store(pack_finished(gen, finished),
                                                           std::memory_order_release);
  };
  // The worker's own share, then the rest of the others', the next
  // worker's first; a worker without a share of its own (the run has
  // fewer indices than workers) helps with the others' from the start, so
  // that a worker slow to start holds up nothing.
  for (int k = 0; k < takers; ++k) {
    const int v = (worker + k) % takers;
    std::atomic<std::uint64_t>& ticket = share_[static_cast<std::size_t>(v)].word;
    while (take(ticket, gen, index)) execute();
  }
}

void ThreadPool::worker_loop(int worker) {
  std::uint64_t seen = 0;
  std::atomic<std::uint64_t>& generation = start_.generation;
  for (;;) {
    std::uint64_t now = generation.load(std::memory_order_acquire);
    for (int k = 0; now == seen && k < SPIN_ROUNDS; ++k) {
      cpu_relax();
      now = generation.load(std::memory_order_acquire);
    }
    for (int k = 0; now == seen && k < YIELD_ROUNDS; ++k) {
      std::this_thread::yield();
      now = generation.load(std::memory_order_acquire);
    }
    if (now == seen) {
      sleeps_.fetch_add(1);
      sleepers_.fetch_add(1);
      generation.wait(seen);
      sleepers_.fetch_sub(1);
      continue;
    }
    seen = now;
    if (stop_.load()) return;
    // Read after the generation: at worst a later run's count, and then
    // no ticket names this generation any more.
    work(now, worker, start_.takers.load(std::memory_order_relaxed));
  }
}

void ThreadPool::run(int count, TaskRef task) {
  if (count <= 0) return;
  if (threads_.empty() || count == 1 || static_cast<std::uint64_t>(count) > IDX_MASK) {
    for (int i = 0; i < count; ++i) task(i, 0);
    return;
  }
  const int takers = std::min(count, size());
  const std::uint64_t gen = start_.generation.load(std::memory_order_relaxed) + 1;
  start_.task.store(&task, std::memory_order_relaxed);
  start_.takers.store(takers, std::memory_order_relaxed);
  // Contiguous shares, as even as the count allows.
  for (int w = 0; w < takers; ++w) {
    const std::uint64_t lo = static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(w) /
                             static_cast<std::uint64_t>(takers);
    const std::uint64_t hi = static_cast<std::uint64_t>(count) *
                             static_cast<std::uint64_t>(w + 1) / static_cast<std::uint64_t>(takers);
    share_[static_cast<std::size_t>(w)].word.store(pack(gen, hi, lo), std::memory_order_release);
  }
  start_.generation.store(gen);  // publishes the run
  // A worker that went to sleep after the last wake needs one; one that
  // counted its sleep after the new generation was published sees it and
  // does not block.
  if (sleepers_.load() > 0) {
    const std::uint64_t sleeps = sleeps_.load();
    if (sleeps != sleeps_woken_) {
      sleeps_woken_ = sleeps;
      start_.generation.notify_all();
    }
  }
  work(gen, 0, takers);
  // Every index is taken; wait for those still running elsewhere.
  const std::uint64_t mine = pack_finished(gen, 0);
  for (int k = 0;; ++k) {
    std::uint64_t done = 0;
    for (int w = 0; w < size(); ++w) {
      const std::uint64_t f =
          finished_[static_cast<std::size_t>(w)].word.load(std::memory_order_acquire);
      if ((f & ~std::uint64_t{0xffffffff}) == mine) done += f & 0xffffffff;
    }
    if (done == static_cast<std::uint64_t>(count)) break;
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
