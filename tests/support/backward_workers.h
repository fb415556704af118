// Workers for tests of the parallel loops without threads: the tasks of a
// run go from the last index to the first, each on the worker of its
// index modulo size(), an order no serial loop takes.
#pragma once

#include "util/workers.h"

namespace drelk::test {

class BackwardWorkers final : public Workers {
 public:
  explicit BackwardWorkers(int n) : n_(n) {}
  int size() const override { return n_; }
  void run(int count, TaskRef task) override {
    ++runs;
    for (int t = count - 1; t >= 0; --t) task(t, t % n_);
  }
  int runs = 0;  // the runs asked for

 private:
  int n_;
};

}  // namespace drelk::test
