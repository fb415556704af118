// The steps of one fit, as the dialogue's dispatch and the library call
// both run them: the input of the fit, the straight lines, the iterative
// engine (or a runner in its place), its report and the residual
// statistics. No menu: the caller decides what comes next from the end.
#pragma once

#include "engine/engine.h"
#include "fitrun/fit_hook.h"
#include "lines/linfit.h"
#include "records/io.h"
#include "state/problem.h"

namespace drelk {

// The input of the fit when IPRDAT = 1, LINFIT when ISTL = 1 (the end is
// StraightLineOnly when ISOL = 1), then IERR = 0 and DEMGLS (or the
// runner); on IERR = 1 the engine's end (NotConverged, Singular or
// Stopped); a user model without a value writes its record, sets IERR = 1
// and ends Stopped; otherwise RESOUT's long console block, ILIST = 0 and
// residual_stats, and the end is Converged (ReweightingLimit when the
// re-weighting passes ran out). The observer, when given, hears the end
// before this returns. A guard that stops the program (StopProgram) is
// told to the observer as Stopped and thrown on.
FitEnd run_fit(Problem& P, Io& io, EngineState& E, LineResults& L, FitObserver* observer,
               FitRunner* runner);

}  // namespace drelk
