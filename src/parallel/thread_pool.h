// The threads behind the kernels' Workers interface: a pool made once per
// run. A run deals its indices out in contiguous shares, one per worker
// that takes part; each worker takes the indices of its own share through
// a counter on a cache line of its own, then helps with what is left of
// the others' shares, and reports the indices it finished on another line
// of its own, so that neither the start nor the end of a run makes the
// workers contend for one word. No lock is taken, nothing is allocated and
// no thread is started while a run goes on. Between runs the workers wait
// a short while spinning (the next run of a fit follows within
// microseconds), then yield their processors a while, then sleep until
// the next run, so an idle program (a menu waiting for an answer) costs
// no processor time.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "util/workers.h"

namespace drelk {

class ThreadPool final : public Workers {
 public:
  // threads: the number of workers, the calling thread included (1: no
  // thread is started and run is the plain loop). A run of more than
  // about a million indices runs as the plain loop too. When the system
  // refuses a thread, the pool keeps the workers it has (size() tells).
  explicit ThreadPool(int threads);
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int size() const override { return static_cast<int>(threads_.size()) + 1; }
  // A run of `count` indices has min(count, size()) shares; a worker
  // without a share takes indices left in the others'.
  void run(int count, TaskRef task) override;

  // The hardware threads of this machine (at least 1).
  static int hardware_threads();

 private:
  void worker_loop(int worker);
  // Runs indices of run `gen` until none is left to take: those of the
  // worker's own share first, then those left in the others'.
  void work(std::uint64_t gen, int worker, int takers);

  // One cache line per word that one worker writes and others read.
  struct alignas(64) Line {
    std::atomic<std::uint64_t> word{0};
  };

  // What the workers read at the start of a run, on one line: the task,
  // the number of workers taking part, and the generation, bumped once
  // per run (and at shutdown), which the workers wait for to move.
  struct alignas(64) Start {
    std::atomic<std::uint64_t> generation{0};
    std::atomic<TaskRef*> task{nullptr};
    std::atomic<int> takers{0};
  };

  Start start_;
  std::atomic<int> sleepers_{0};  // workers blocked in generation.wait
  // Every time a worker has gone to sleep (counted before it blocks), and
  // that count when run last woke the sleepers: a worker woken but not yet
  // running again still counts as a sleeper, and needs no second wake.
  std::atomic<std::uint64_t> sleeps_{0};
  std::uint64_t sleeps_woken_ = 0;
  // share_[w]: the ticket of worker w's share of the current run, its
  // generation, end and next index in one word. An index is taken only
  // while the ticket still names the run, so a worker that wakes late
  // never takes an index of a later run, and the caller never waits for a
  // worker that has taken nothing.
  std::unique_ptr<Line[]> share_;
  // finished_[w]: the generation of the last run worker w took part in
  // and the number of indices it finished there.
  std::unique_ptr<Line[]> finished_;
  // Whether a task of the current run threw, and the first exception
  // (written once, read by run after every index is done).
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace drelk
