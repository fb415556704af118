// The threads behind the kernels' Workers interface: a pool made once per
// run. A run hands out its indices through one atomic counter; no lock is
// taken, nothing is allocated and no thread is started while it runs.
// Between runs the workers wait a short while spinning (the next run of a
// fit follows within microseconds), then yield their processors a while,
// then sleep until the next run, so an idle program (a menu waiting for
// an answer) costs no processor time.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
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
  void run(int count, TaskRef task) override;

  // The hardware threads of this machine (at least 1).
  static int hardware_threads();

 private:
  void worker_loop(int worker);
  // Takes and runs indices of run `gen` until none is left.
  void work(std::uint64_t gen, int worker);

  std::vector<std::thread> threads_;
  // Bumped once per run (and at shutdown); the workers wait for it to move.
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<int> sleepers_{0};  // workers blocked in generation_.wait
  // The ticket of the current run: its generation, its count and the next
  // index to hand out, in one word. An index is taken only while the
  // ticket still names the run, so a worker that wakes late never takes
  // an index of a later run, and the caller never waits for a worker that
  // has taken nothing.
  std::atomic<std::uint64_t> ticket_{0};
  std::atomic<int> done_{0};  // indices of the current run finished
  std::atomic<TaskRef*> task_{nullptr};
  // Whether a task of the current run threw, and the first exception
  // (written once, read by run after every index is done).
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;
  std::atomic<bool> stop_{false};
};

}  // namespace drelk
