// After the fit: the dispatch, the residual statistics, menu 5 with the
// residual tables and the results file, the residual plots.
#pragma once

#include "engine/engine.h"
#include "lines/linfit.h"
#include "records/io.h"
#include "state/problem.h"
#include "state/screen.h"

namespace drelk {

// Runs one post-fit screen (Dispatch, Menu5, PlotMenu) and returns the
// next one.
Screen post_step(Screen s, Problem& P, Io& io, EngineState& E, LineResults& L);

// Residuals, sums, means, entropy measures; then the S block on the console.
void residual_stats(Problem& P, Io& io);
// Menu 5 choice 5: means, entropy block, recomputed S block.
void show_residual_quantities(Problem& P, Io& io);
// Correlation coefficient of U(1..N) and V(1..N).
double CORREL(const ObsArray& U, const ObsArray& V, int N);

}  // namespace drelk
