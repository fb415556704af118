#include "parallel/shared_pool.h"

#include <pthread.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace drelk {

// One slot per number of workers asked for: the pool (null until a fit
// first runs work on it), whether a lease holds it, and the process that
// made it.
struct PoolLease::Slot {
  int threads = 0;
  pid_t owner = 0;
  bool busy = false;
  std::unique_ptr<ThreadPool> pool;
};

namespace {

struct Slots {
  std::mutex lock;
  std::vector<PoolLease::Slot*> slots;
};

Slots* the_slots = nullptr;

// A fork while another thread holds the lock would leave the child's lock
// held for ever: the lock is held across the fork.
void before_fork() { the_slots->lock.lock(); }
void after_fork() { the_slots->lock.unlock(); }

// The slots, made on first use and never freed: their pools live as long
// as the process.
Slots& slots() {
  static Slots* s = [] {
    the_slots = new Slots;
    pthread_atfork(before_fork, after_fork, after_fork);
    return the_slots;
  }();
  return *s;
}

}  // namespace

PoolLease::PoolLease(int threads) : threads_(threads < 1 ? 1 : threads) {
  Slots& all = slots();
  std::lock_guard<std::mutex> hold(all.lock);
  const pid_t me = getpid();
  for (Slot* s : all.slots) {
    if (s->threads != threads_) continue;
    if (s->owner != me) {
      // Made in the parent of this forked process: its threads are not
      // here. The pool is left as it is (destroying it would join threads
      // that do not exist) and the slot starts again.
      (void)s->pool.release();
      s->owner = me;
      s->busy = false;
    }
    if (!s->busy) {
      s->busy = true;
      slot_ = s;
    }
    return;
  }
  auto* s = new Slot;
  s->threads = threads_;
  s->owner = me;
  s->busy = true;
  all.slots.push_back(s);
  slot_ = s;
}

PoolLease::~PoolLease() {
  if (slot_ != nullptr) {
    std::lock_guard<std::mutex> hold(slots().lock);
    slot_->busy = false;
  }
}

ThreadPool& PoolLease::pool() {
  // Only the lease's holder reaches the slot's pool while it is busy.
  std::unique_ptr<ThreadPool>& p = slot_ != nullptr ? slot_->pool : own_;
  if (p == nullptr) p = std::make_unique<ThreadPool>(threads_);
  return *p;
}

int PoolLease::size() const {
  const ThreadPool* p = slot_ != nullptr ? slot_->pool.get() : own_.get();
  return p != nullptr ? p->size() : threads_;
}

void PoolLease::run(int count, TaskRef task) {
  if (count <= 1 || threads_ == 1) {
    for (int k = 0; k < count; ++k) task(k, 0);
    return;
  }
  pool().run(count, task);
}

}  // namespace drelk
