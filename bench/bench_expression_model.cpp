// The general engine's expression models per observation: values, the
// derivatives with respect to the parameters and to the inputs, on a
// block of observations (Arg: the block, 1 as the adjustment of one point
// asks, 1000 as a pass over all of them), beside the user models' own
// evaluator of the value alone (CompiledModel, the dialogue's
// --trust-region path) and a central difference of each parameter with
// it, which is what the derivatives cost without the symbolic ones.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "expr/expression_model.h"
#include "usermodels/user_models.h"

namespace {

const char* const MM = "Vmax*X/(Km+X)";
const char* const LONG = "A*exp(-k*X) + c*sin(w*X)/(1 + X^2) + (X > c ? ln(1 + X*X) : sqrt(abs(X)))";

std::unique_ptr<drelk::solver::ModelFunction> model(const char* e,
                                                    const std::vector<std::string>& names) {
  drelk::expr::ExpressionSource s;
  s.exprs = {e};
  s.names = names;
  std::string error;
  return drelk::expr::make_expression_model(s, error);
}

struct Case {
  const char* expr;
  std::vector<std::string> names;
  std::vector<double> b;
};
const Case MM_CASE{MM, {"Vmax", "Km"}, {2.0, 0.5}};
const Case LONG_CASE{LONG, {"A", "k", "c", "w"}, {2.0, 0.3, 0.8, 1.7}};

std::vector<double> inputs(std::size_t n) {
  std::vector<double> u(n);
  for (std::size_t i = 0; i < n; ++i) u[i] = 0.1 + 0.01 * static_cast<double>(i % 500);
  return u;
}

// Observations per second of each call, in blocks of state.range(0).
void run(benchmark::State& state, const Case& c, int what) {
  auto m = model(c.expr, c.names);
  const std::size_t block = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t N = 1000;
  const std::vector<double> u = inputs(N);
  std::vector<double> out(N), jb(N * c.b.size()), ju(N);
  for (auto _ : state) {
    for (std::size_t i = 0; i < N; i += block) {
      const std::size_t len = std::min(block, N - i);
      if (what == 0) m->values(c.b.data(), &u[i], len, &out[i]);
      if (what == 1) m->jacobians(c.b.data(), &u[i], len, &jb[i * c.b.size()], nullptr);
      if (what == 2) m->jacobians(c.b.data(), &u[i], len, &jb[i * c.b.size()], &ju[i]);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(jb.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * N));
}

// The user models' evaluator: the value, and central differences of
// every parameter (two values each).
void run_user_model(benchmark::State& state, const Case& c, bool differences) {
  drelk::UserModels models;
  models.define(7, c.expr, c.names);
  constexpr std::size_t N = 1000;
  const std::vector<double> u = inputs(N);
  double a[10] = {};
  for (std::size_t j = 0; j < c.b.size(); ++j) a[j] = c.b[j];
  double sum = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < N; ++i) {
      double v = 0;
      if (!differences) {
        models.eval(7, u[i], a, &v);
        sum += v;
        continue;
      }
      for (std::size_t j = 0; j < c.b.size(); ++j) {
        double up = 0, down = 0;
        const double h = 1e-6 * (a[j] != 0 ? a[j] : 1.0), keep = a[j];
        a[j] = keep + h;
        models.eval(7, u[i], a, &up);
        a[j] = keep - h;
        models.eval(7, u[i], a, &down);
        a[j] = keep;
        sum += (up - down) / (2 * h);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * N));
}

void BM_ExprValuesMM(benchmark::State& s) { run(s, MM_CASE, 0); }
void BM_ExprParamJacobianMM(benchmark::State& s) { run(s, MM_CASE, 1); }
void BM_ExprBothJacobiansMM(benchmark::State& s) { run(s, MM_CASE, 2); }
void BM_UserModelValueMM(benchmark::State& s) { run_user_model(s, MM_CASE, false); }
void BM_UserModelDifferencesMM(benchmark::State& s) { run_user_model(s, MM_CASE, true); }
void BM_ExprValuesLong(benchmark::State& s) { run(s, LONG_CASE, 0); }
void BM_ExprParamJacobianLong(benchmark::State& s) { run(s, LONG_CASE, 1); }
void BM_ExprBothJacobiansLong(benchmark::State& s) { run(s, LONG_CASE, 2); }
void BM_UserModelValueLong(benchmark::State& s) { run_user_model(s, LONG_CASE, false); }
void BM_UserModelDifferencesLong(benchmark::State& s) { run_user_model(s, LONG_CASE, true); }

}  // namespace

BENCHMARK(BM_ExprValuesMM)->Arg(1)->Arg(1000)->ArgName("block");
BENCHMARK(BM_ExprParamJacobianMM)->Arg(1)->Arg(1000)->ArgName("block");
BENCHMARK(BM_ExprBothJacobiansMM)->Arg(1)->Arg(1000)->ArgName("block");
BENCHMARK(BM_UserModelValueMM);
BENCHMARK(BM_UserModelDifferencesMM);
BENCHMARK(BM_ExprValuesLong)->Arg(1)->Arg(1000)->ArgName("block");
BENCHMARK(BM_ExprParamJacobianLong)->Arg(1)->Arg(1000)->ArgName("block");
BENCHMARK(BM_ExprBothJacobiansLong)->Arg(1)->Arg(1000)->ArgName("block");
BENCHMARK(BM_UserModelValueLong);
BENCHMARK(BM_UserModelDifferencesLong);
