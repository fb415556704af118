// The end of a fit, as the dispatch hands it to whoever records results
// (the JSON and figure writers of src/results/). The dispatch knows only
// this interface: no file format reaches the fitting code.
#pragma once

#include <string>

#include "engine/engine.h"
#include "lines/linfit.h"
#include "search/minima.h"
#include "state/problem.h"

namespace drelk {

// How one fit ended.
enum class FitEnd {
  Converged,         // the engine converged; the report and statistics are shown
  NotConverged,      // no convergence within MAXG general iterations
  Singular,          // a singular system ended the engine call
  ReweightingLimit,  // converged, but the re-weighting passes ran out (menu 3 answer 5)
  Stopped,           // a guard ended the fit (model not finite, exponent or derivative
                     // guard, failed re-weighting, a fit refused for its sizes)
  StraightLineOnly,  // menu 4 answer 1: only the PW and GM lines were computed
};

// Everything a writer may read after a fit: the problem state as the fit
// left it, the engine's kept state and the straight-line results.
struct FitReport {
  FitEnd end;
  const Problem& P;
  const EngineState& E;
  const LineResults& L;
  bool lines_computed;  // LINFIT ran in this fit, so L describes it
  // The minima of a search over several starts (--starts), or nullptr
  // when the fit ran from the user's start alone.
  const search::StartSummary* search = nullptr;
  // Why the fit did not converge, in words (the iteration limit, the
  // method's last words of a stop), where the caller knows it; empty
  // otherwise (the dialogue shows it on its console).
  std::string message = {};
};

class FitObserver {
 public:
  virtual ~FitObserver() = default;
  // Called once at the end of every fit, before menu 5 or menu 2 is shown
  // (and before a stop inside the fit ends the program). May throw
  // FileError, which ends the run like any output file that fails.
  virtual void fit_ended(const FitReport& report) = 0;
};

// What runs the engine for the dispatch. Without one the dispatch calls
// DEMGLS itself; a front door may put a search over several starts in its
// place (src/search/), which must leave P, io and E as DEMGLS would for
// the fit it reports.
class FitRunner {
 public:
  virtual ~FitRunner() = default;
  // Runs the fit in place of DEMGLS(P, io, E).
  virtual void run(Problem& P, Io& io, EngineState& E) = 0;
  // What the last run found beyond the reported fit, or nullptr.
  virtual const search::StartSummary* summary() const { return nullptr; }
};

}  // namespace drelk
