// The pool behind the kernels' Workers: every index of a run exactly
// once, worker numbers within the pool, runs back to back and after the
// workers have gone to sleep.
#include "parallel/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

TEST(ThreadPool, HardwareThreadsIsAtLeastOne) { EXPECT_GE(ThreadPool::hardware_threads(), 1); }

}  // namespace
}  // namespace drelk
