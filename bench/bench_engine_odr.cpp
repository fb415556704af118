// The general engine beside the classic engine's trust-region method
// (--trust-region) on one x one y problems, one thread: a straight line,
// Michaelis-Menten and a sum of two exponentials as expressions, at
// N = 151, 1e4 and 1e5, from the same starts. Time per fit, and for the
// engine its model evaluations (points asked) and calls as counters;
// bench/bench_engine_odr.py runs scipy.odr (ODRPACK) on the same data and
// starts and counts its model evaluations.
//
//   drelk_bench --benchmark_filter='BM_(Engine|ClassicTrustRegion)/'
//
// The data: x_i = x0 + (x1 - x0) i / (N - 1) moved by sx_i u_i and
// y_i = f(x_i) moved by sy_i v_i, u and v deterministic (the fractional
// parts of i times the golden ratio and sqrt(2), spread to unit variance),
// as bench_engine_odr.py makes them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "drelk/fit.h"
#include "drelk/solver.h"
#include "expr/expression_model.h"

namespace {

struct Case {
  const char* name;
  const char* expr;
  std::vector<std::string> names;
  std::vector<double> truth, start;
  double x0, x1;
  double (*f)(const double* b, double x);
  double (*sx)(double x);
  double (*sy)(double x);
};

const Case& case_of(int k) {
  static const Case cases[3] = {
      {"line", "A1+A2*X", {"A1", "A2"}, {2.5, 0.75}, {2.0, 0.9}, 0.0, 15.0,
       [](const double* b, double x) { return b[0] + b[1] * x; },
       [](double) { return 0.05; }, [](double) { return 0.1; }},
      {"michaelis-menten", "Vmax*X/(Km+X)", {"Vmax", "Km"}, {1.85, 0.155}, {2.0, 0.3}, 0.05, 5.0,
       [](const double* b, double x) { return b[0] * x / (b[1] + x); },
       [](double x) { return 0.01 + 0.02 * x; }, [](double) { return 0.03; }},
      {"two-exponentials", "A1*exp(-A2*X)+A3*exp(-A4*X)", {"A1", "A2", "A3", "A4"},
       {3.0, 0.5, 2.0, 0.05}, {3.3, 0.45, 1.8, 0.055}, 0.0, 15.0,
       [](const double* b, double x) { return b[0] * std::exp(-b[1] * x) + b[2] * std::exp(-b[3] * x); },
       [](double) { return 0.01; }, [](double) { return 0.01; }},
  };
  return cases[k];
}

double spread(double v) { return std::sqrt(12.0) * (v - std::floor(v) - 0.5); }

drelk::FitRequest request(const Case& c, std::size_t n, bool engine) {
  drelk::FitRequest r;
  r.x.resize(n);
  r.y.resize(n);
  r.sx.resize(n);
  r.sy.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double xt = c.x0 + (c.x1 - c.x0) * static_cast<double>(i) / static_cast<double>(n - 1);
    r.sx[i] = c.sx(xt);
    r.sy[i] = c.sy(xt);
    r.x[i] = xt + r.sx[i] * spread(0.6180339887498949 * static_cast<double>(i + 1));
    r.y[i] = c.f(c.truth.data(), xt) + r.sy[i] * spread(1.4142135623730951 * static_cast<double>(i + 1));
  }
  r.start = c.start;
  if (engine) {
    r.model.function = 0;
    r.model.exprs = {c.expr};
    r.model.names = c.names;
  } else {
    r.model = drelk::Model::expression(c.expr, c.names);
    r.method.trust_region = true;
  }
  return r;
}

void BM_Engine(benchmark::State& state) {
  const Case& c = case_of(static_cast<int>(state.range(0)));
  const drelk::FitRequest r = request(c, static_cast<std::size_t>(state.range(1)), true);
  // The counts of one fit, by the engine itself.
  drelk::expr::ExpressionSource source;
  source.exprs = {c.expr};
  source.names = c.names;
  std::string error;
  auto model = drelk::expr::make_expression_model(source, error);
  drelk::solver::Problem P;
  P.n = r.x.size();
  P.model = model.get();
  P.names = c.names;
  P.start = c.start;
  P.x = r.x;
  P.y = r.y;
  for (std::size_t i = 0; i < P.n; ++i) {
    P.wx.push_back(1.0 / (r.sx[i] * r.sx[i]));
    P.wy.push_back(1.0 / (r.sy[i] * r.sy[i]));
  }
  const drelk::solver::Summary s = drelk::solver::solve(drelk::solver::Options{}, P);
  if (s.end != drelk::solver::End::Converged) {
    state.SkipWithError(("engine: " + s.message).c_str());
    return;
  }
  state.counters["evaluations"] = static_cast<double>(s.evaluations);
  state.counters["calls"] = static_cast<double>(s.calls);
  state.counters["iterations"] = s.iterations;
  state.counters["S"] = s.s;
  for (auto _ : state) {
    drelk::FitResult f = drelk::fit(r);
    benchmark::DoNotOptimize(f.params.data());
  }
}

void BM_ClassicTrustRegion(benchmark::State& state) {
  const Case& c = case_of(static_cast<int>(state.range(0)));
  const drelk::FitRequest r = request(c, static_cast<std::size_t>(state.range(1)), false);
  const drelk::FitResult f0 = drelk::fit(r);
  if (f0.status != drelk::Status::converged) {
    state.SkipWithError(("classic: " + std::string(drelk::status_name(f0.status)) + " " + f0.message).c_str());
    return;
  }
  state.counters["iterations"] = f0.iterations;
  state.counters["S"] = f0.s;
  for (auto _ : state) {
    drelk::FitResult f = drelk::fit(r);
    benchmark::DoNotOptimize(f.params.data());
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int k = 0; k < 3; ++k)
    for (int n : {151, 10000, 100000}) b->Args({k, n});
  b->ArgNames({"line|mm|exp2", "N"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Engine)->Apply(sizes);
BENCHMARK(BM_ClassicTrustRegion)->Apply(sizes);

}  // namespace

namespace {

// The engine through drelk::fit on 1 and 15 threads (the process's pool):
// the size below which a fit stays on the calling thread (one evaluation
// block, 256 observations) and what the workers give above it.
void BM_EngineThreads(benchmark::State& state) {
  const Case& c = case_of(static_cast<int>(state.range(0)));
  drelk::FitRequest r = request(c, static_cast<std::size_t>(state.range(1)), true);
  r.method.threads = static_cast<int>(state.range(2));
  const drelk::FitResult f0 = drelk::fit(r);
  if (f0.status != drelk::Status::converged) {
    state.SkipWithError(("engine: " + std::string(drelk::status_name(f0.status)) + " " + f0.message).c_str());
    return;
  }
  for (auto _ : state) {
    drelk::FitResult f = drelk::fit(r);
    benchmark::DoNotOptimize(f.params.data());
  }
}

BENCHMARK(BM_EngineThreads)
    ->ArgsProduct({{1, 2}, {151, 256, 300, 600, 1000, 10000, 100000}, {1, 15}})
    ->ArgNames({"line|mm|exp2", "N", "threads"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
