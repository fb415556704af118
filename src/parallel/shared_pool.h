// The workers of the library's fits, kept for the whole process: a fit
// that asks for threads borrows a pool made for the first fit that asked
// for that many, instead of starting and stopping threads of its own
// (which cost more than a fit of a few hundred observations takes), and
// the pool's threads are started only when a fit first hands them work, so
// a small fit that runs every loop on the calling thread (the kernels keep
// loops of little work there) starts no thread at all.
#pragma once

#include <memory>

#include "parallel/thread_pool.h"
#include "util/workers.h"

namespace drelk {

// A borrowed pool of `threads` workers, returned when the lease ends.
// While another fit holds the process's pool of that size (library calls
// from several threads at once), the lease makes a pool for this fit
// alone, as every fit had before: the results never depend on which pool
// runs them. A child process made by fork() does not inherit the threads
// of its parent's pools (only the calling thread survives a fork), so a
// lease in the child starts pools of its own.
class PoolLease final : public Workers {
 public:
  explicit PoolLease(int threads);
  ~PoolLease() override;
  PoolLease(const PoolLease&) = delete;
  PoolLease& operator=(const PoolLease&) = delete;

  // The workers asked for until the pool has started, then those the
  // system gave it (never more than asked).
  int size() const override;
  // Starts the pool's threads at the first run that has work for them.
  void run(int count, TaskRef task) override;

  struct Slot;  // the process's pool of one size (shared_pool.cpp)

 private:
  ThreadPool& pool();

  int threads_;
  Slot* slot_ = nullptr;             // the shared pool's slot, when borrowed
  std::unique_ptr<ThreadPool> own_;  // the fit's own pool otherwise
};

}  // namespace drelk
