// The search over several starts (--starts K, --seed N): the fit from the
// user's start and from K - 1 more starts spread around it, each a whole
// fit of the engine on a private copy of the state with a console that
// shows nothing, spread over the workers of the run. The fit of lowest S
// is then run again on the session's own state, with its whole usual
// output, followed by one record of the minima found.
//
// The search sees the engine through DEMGLS alone and the threads through
// Workers alone; the engine knows nothing of it. Any front door that runs
// the dispatch gets it by handing a StartSearch to post_step as its
// FitRunner:
//
//   search::StartSearch runner({starts, seed}, &pool);  // once per run or fit
//   post_step(Screen::Dispatch, P, io, E, L, observer, &runner);
//   if (const search::StartSummary* r = runner.summary()) ... r->minima ...
//
// (the observer sees the same summary as FitReport::search).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "fitrun/fit_hook.h"
#include "records/io.h"
#include "search/minima.h"
#include "state/problem.h"
#include "util/workers.h"

namespace drelk::search {

// Bounds and default of the options.
constexpr int MAX_STARTS = 10000;
constexpr std::uint64_t DEFAULT_SEED = 1;
constexpr std::uint64_t MAX_SEED = 4294967295u;

// Two starts ending within this relative difference of S reached one
// minimum (S to 6 digits).
constexpr double SAME_MINIMUM = 1.0E-6;

// Not enough memory for even one private copy of the problem. The words
// name no option: each door names its own (--starts, method.starts).
class NoMemoryForStarts : public InputError {
 public:
  using InputError::InputError;
};

struct StartSettings {
  int starts = 1;                      // K, the user's start included
  std::uint64_t seed = DEFAULT_SEED;   // seed of the K - 1 further starts
};

// The starting parameters of starts 1 .. K - 1 (start 0 is A itself):
// every free parameter A(I) times 10**(2u - 1), u uniform in [0, 1), so
// that the factor is log-uniform between 1/10 and 10, and its sign
// flipped when a second uniform draw falls below 1/4. The draws come from
// one std::mt19937_64 seeded with `seed`, two per free parameter in the
// order of the starts and the parameters, so that start k is the same
// whatever K is. Fixed parameters (IOUT) keep their value.
std::vector<ParArray> spread_starts(const Problem& P, const StartSettings& settings);

// How one start ended.
struct StartEnd {
  // A minimum: the engine ended with IERR = 0, a finite S and check 1
  // (curvature) passed.
  bool converged = false;
  // The engine ended with IERR = 0 and a finite S, whatever check 1 says:
  // the fit reached that S.
  bool reached = false;
  double S = 0;            // SXYE as the fit left it (also after a failure)
  ParArray A;              // the parameters it reached
};

// Fits from every start of `starts` on private copies of P and E (P and E
// themselves are only read), with a console that shows nothing, on the
// workers (nullptr: in the calling thread); the result of start k is at
// index k whatever the number of workers. A start that meets a model
// without a value, a guard of the model or a singular system, or that
// ends where check 1 finds S falling, reached no minimum; an EvaluationLimit of the run is thrown again
// once every start has ended. P.EVALS grows by the evaluations of all the
// starts.
//
// inner[s], when given, are the workers of the loops inside the fits of
// slot s (one slot per concurrent start, at most inner.size() of them):
// a start that runs long then runs on several threads, so the search does
// not wait on one start alone. All inner Workers have one size T; with
// user models slot s evaluates on the evaluators s*T .. s*T + T - 1 of
// P.USERM, and runs on fewer slots (or without inner workers) when P has
// too few of them.
std::vector<StartEnd> fit_starts(Problem& P, const EngineState& E,
                                 const std::vector<ParArray>& starts, Workers* workers,
                                 const std::vector<Workers*>& inner = {});

// How a search on `workers` threads shares them: `slots` starts at a time,
// each with `inner` threads for the loops of its fit (slots * inner <=
// workers). Three threads per start once there are six or more workers
// and at most 8 starts per worker: the general iteration's sums then run
// three at a time, and a start that needs many iterations holds the
// search up less than half as long. With more starts per worker, one
// thread per start.
struct Sharing {
  int slots = 1, inner = 1;
};
Sharing share_workers(int workers, int starts);

// Groups the starts that converged into distinct minima (lowest S first)
// and chooses the start to report: the lowest minimum, or the user's own
// start when that reached a lower S than any minimum counted (a start the
// curvature check alone kept out of the minima; it is then the first).
StartSummary summarise(const std::vector<StartEnd>& ends, const StartSettings& settings, int np);

// The record of the search, written after the convergence line of the
// reported fit: the starts, the seed, the distinct minima (S to 6 digits
// and the starts that reached each; the parameters of the lowest three;
// at most 10 minima, then how many more), and a WARNING naming both S
// values when the user's start did not reach the lowest minimum.
void write_search(Io& io, Unit u, const StartSummary& summary);

// The whole search as the dispatch runs it in place of DEMGLS: the starts
// on the workers, then the reported start fitted again on P, io and E
// (its usual output), then the record. With K = 1 it is DEMGLS itself.
class StartSearch : public FitRunner {
 public:
  // workers: the pool of the run (nullptr: every start in the calling
  // thread). The threads of the inner workers are made at the first run.
  StartSearch(StartSettings settings, Workers* workers);
  ~StartSearch() override;
  void run(Problem& P, Io& io, EngineState& E) override;
  const StartSummary* summary() const override { return have_ ? &summary_ : nullptr; }

 private:
  StartSettings settings_;
  Workers* workers_;
  StartSummary summary_;
  bool have_ = false;
  struct Inner;
  std::unique_ptr<Inner> inner_;
};

}  // namespace drelk::search
