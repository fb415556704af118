// The end of a fit, as the dispatch hands it to whoever records results
// (the JSON and figure writers of src/results/). The dispatch knows only
// this interface: no file format reaches the fitting code.
#pragma once

#include "engine/engine.h"
#include "lines/linfit.h"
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
};

class FitObserver {
 public:
  virtual ~FitObserver() = default;
  // Called once at the end of every fit, before menu 5 or menu 2 is shown
  // (and before a stop inside the fit ends the program). May throw
  // FileError, which ends the run like any output file that fails.
  virtual void fit_ended(const FitReport& report) = 0;
};

}  // namespace drelk
