// The narrow interface through which the numerical kernels use threads:
// "run this task for every index from 0 to count - 1, on any of the
// workers, and return when all are done". The kernels know nothing else
// of the threads behind it (src/parallel/ implements it); a missing
// Workers, or one of size 1, means every loop runs on the calling thread.
#pragma once

namespace drelk {

// A non-owning reference to a callable task(index, worker): no copy and
// no allocation, valid while the callable lives.
class TaskRef {
 public:
  template <typename F>
  TaskRef(F& f)  // NOLINT: implicit, so that a lambda can be passed as it is
      : obj_(&f), call_([](void* o, int index, int worker) { (*static_cast<F*>(o))(index, worker); }) {}
  void operator()(int index, int worker) const { call_(obj_, index, worker); }

 private:
  void* obj_;
  void (*call_)(void*, int, int);
};

class Workers {
 public:
  virtual ~Workers() = default;
  // Number of workers that run tasks (the calling thread is worker 0);
  // the worker argument of a task is always below it.
  virtual int size() const = 0;
  // task(index, worker) for every index in [0, count), each exactly once,
  // concurrently; returns when every call has returned. A task must not
  // call run itself. Should a task throw, run throws the first exception
  // once no call of the run is still running (the other indices may or
  // may not have run).
  virtual void run(int count, TaskRef task) = 0;
};

}  // namespace drelk
