// The process's pools of the library's fits: borrowed and handed back,
// threads started only for work, a second lease at once on a pool of its
// own, and a forked child that does not wait for its parent's threads.
#include "parallel/shared_pool.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace drelk {
namespace {

// The threads of this process now.
int thread_count() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// Sum of task(k) = k over count indices on the lease, with every index run
// exactly once.
long long sum_on(Workers& w, int count) {
  std::vector<std::atomic<int>> seen(static_cast<std::size_t>(count));
  std::atomic<long long> sum{0};
  auto task = [&](int k, int worker) {
    EXPECT_GE(worker, 0);
    EXPECT_LT(worker, w.size());
    seen[static_cast<std::size_t>(k)].fetch_add(1);
    sum.fetch_add(k);
  };
  w.run(count, TaskRef(task));
  for (auto& s : seen) EXPECT_EQ(s.load(), 1);
  return sum.load();
}

TEST(SharedPool, StartsNoThreadUntilItHasWork) {
  // A thread started and joined first: a runtime that starts a helper
  // thread of its own at the first thread (ThreadSanitizer does) has done
  // so before the count.
  std::thread([] {}).join();
  // A size no other test uses, so its pool is new here.
  const int before = thread_count();
  {
    PoolLease lease(5);
    EXPECT_EQ(lease.size(), 5);
    EXPECT_EQ(thread_count(), before);
    // One index is run here.
    EXPECT_EQ(sum_on(lease, 1), 0);
    EXPECT_EQ(thread_count(), before);
    EXPECT_EQ(sum_on(lease, 1000), 999LL * 1000 / 2);
    EXPECT_EQ(thread_count(), before + 4);
  }
  // Handed back, the pool stays for the next fit: no thread is started
  // again, none is stopped.
  {
    PoolLease lease(5);
    EXPECT_EQ(sum_on(lease, 1000), 999LL * 1000 / 2);
    EXPECT_EQ(thread_count(), before + 4);
  }
}

TEST(SharedPool, ASecondLeaseAtOnceRunsOnAPoolOfItsOwn) {
  PoolLease first(3);
  EXPECT_EQ(sum_on(first, 500), 499LL * 500 / 2);
  std::atomic<bool> done{false};
  // Another thread's fit while the first lease is held: both run at once.
  std::thread other([&] {
    PoolLease second(3);
    for (int r = 0; r < 20; ++r) EXPECT_EQ(sum_on(second, 700), 699LL * 700 / 2);
    done = true;
  });
  for (int r = 0; r < 20; ++r) EXPECT_EQ(sum_on(first, 500), 499LL * 500 / 2);
  other.join();
  EXPECT_TRUE(done.load());
}

TEST(SharedPool, AForkedChildRunsOnThreadsOfItsOwn) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not run threads started after a fork of a process "
                  "with threads";
#endif
  // Exit status of the child: 0 right, 1 a wrong sum, 2 not on threads of
  // its own, SIGALRM when it hung.
  {
    PoolLease lease(4);
    ASSERT_EQ(sum_on(lease, 1000), 999LL * 1000 / 2);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);  // a child waiting for its parent's workers would hang here
    PoolLease lease(4);
    long long sum = 0;
    std::atomic<long long> s{0};
    auto task = [&](int k, int) { s.fetch_add(k); };
    lease.run(1000, TaskRef(task));
    sum = s.load();
    // Only this thread came through the fork: the lease's workers are
    // the child's own (a pool of the parent's would leave every index to
    // this one thread).
    if (sum != 999LL * 1000 / 2) _exit(1);
    // (At least: a sanitizer's runtime may have a thread of its own.)
    _exit(thread_count() >= 4 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child did not end by itself (signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace drelk
