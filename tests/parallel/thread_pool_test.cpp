// The pool behind the kernels' Workers: every index of a run exactly
// once, worker numbers within the pool, runs back to back and after the
// workers have gone to sleep.
#include "parallel/thread_pool.h"

#include <gtest/gtest.h>

#include "support/thread_limit.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace drelk {
namespace {

// Runs `count` indices and checks that each ran once on a valid worker.
void run_and_check(ThreadPool& pool, int count) {
  std::vector<std::atomic<int>> hits(static_cast<std::size_t>(count));
  std::atomic<bool> bad_worker{false};
  auto task = [&](int i, int worker) {
    if (worker < 0 || worker >= pool.size()) bad_worker = true;
    hits[static_cast<std::size_t>(i)].fetch_add(1);
  };
  pool.run(count, TaskRef(task));
  // run returns only when every index has finished.
  for (int i = 0; i < count; ++i) ASSERT_EQ(hits[static_cast<std::size_t>(i)].load(), 1) << i;
  EXPECT_FALSE(bad_worker.load());
}

TEST(ThreadPool, EveryIndexOnceOnAValidWorker) {
  for (int threads : {1, 2, 8}) {
    ThreadPool pool(threads);
    EXPECT_EQ(pool.size(), threads);
    for (int count : {0, 1, 2, 7, 64, 1000}) run_and_check(pool, count);
  }
}

TEST(ThreadPool, ManyRunsBackToBack) {
  ThreadPool pool(8);
  long total = 0;
  std::atomic<long> sum{0};
  for (int run = 0; run < 20000; ++run) {
    const int count = 1 + run % 23;
    auto task = [&](int i, int) { sum.fetch_add(i + 1, std::memory_order_relaxed); };
    pool.run(count, TaskRef(task));
    total += static_cast<long>(count) * (count + 1) / 2;
    // Every call of the run is done when it returns.
    ASSERT_EQ(sum.load(), total) << "run " << run;
  }
}

TEST(ThreadPool, RunsAfterTheWorkersHaveGoneToSleep) {
  ThreadPool pool(4);
  run_and_check(pool, 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // past the spin
  run_and_check(pool, 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  run_and_check(pool, 3);
}

// The processor time of this process so far.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Workers that have waited past their spinning and yielding sleep: an
// idle pool (a menu waiting for an answer) costs no processor time. Four
// workers that kept spinning or yielding would spend about 400 ms of
// processor time in the 100 ms measured.
TEST(ThreadPool, AnIdlePoolCostsNoProcessorTime) {
  ThreadPool pool(4);
  run_and_check(pool, 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // past the spin and the yields
  const double before = process_cpu_seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LT(process_cpu_seconds() - before, 0.05);
  run_and_check(pool, 100);
}

// A task that throws, on the calling thread or on a worker: run throws
// it once no call is running any more, and the pool serves the next runs.
TEST(ThreadPool, AnExceptionOfATaskIsThrownByRun) {
  for (int threads : {1, 4}) {
    ThreadPool pool(threads);
    std::atomic<int> running{0};
    std::atomic<bool> overlap{false};
    auto task = [&](int i, int) {
      running.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      running.fetch_sub(1);
      if (i % 7 == 3) throw std::runtime_error("task " + std::to_string(i));
    };
    for (int round = 0; round < 3; ++round) {
      EXPECT_THROW(pool.run(200, TaskRef(task)), std::runtime_error);
      if (running.load() != 0) overlap = true;
      run_and_check(pool, 100);
    }
    EXPECT_FALSE(overlap.load());
  }
}

TEST(ThreadPool, HardwareThreadsIsAtLeastOne) { EXPECT_GE(ThreadPool::hardware_threads(), 1); }

// Under a process limit the system refuses threads: the pool keeps those
// it could start (none at all: the calling thread alone) and every run
// still runs each index once. The child's status: 0 when it did, 1 for a
// pool of the wrong size, 2 for an index not run once.
TEST(ThreadPool, RunsOnTheThreadsTheSystemStarts) {
  for (long limit : {1L, 4L}) {
    const test::LimitedRun r = test::run_under_process_limit(limit, [limit] {
      ThreadPool pool(8);
      if (pool.size() < 1 || pool.size() >= 8 || (limit == 1 && pool.size() != 1)) return 1;
      for (int count : {1, 7, 1000}) {
        std::vector<std::atomic<int>> hits(static_cast<std::size_t>(count));
        auto task = [&](int i, int worker) {
          if (worker >= 0 && worker < pool.size()) hits[static_cast<std::size_t>(i)].fetch_add(1);
        };
        pool.run(count, TaskRef(task));
        for (auto& h : hits)
          if (h.load() != 1) return 2;
      }
      return 0;
    });
    if (!r.limited) GTEST_SKIP() << "no process limit can be set here";
    EXPECT_EQ(r.status, 0) << "limit " << limit;
  }
}

}  // namespace
}  // namespace drelk
