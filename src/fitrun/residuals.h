// The residual statistics of a finished fit: the residuals, their sums
// and means, the entropy measures and the S block, shared by the fit steps
// (fit_run.h) and the dialogue's menu 5 and results file (src/post).
#pragma once

#include "records/io.h"
#include "state/problem.h"

namespace drelk {

// Residuals, sums, means, entropy measures; then the S block on the console.
// Leaves YCALC (the model at XA), RX, RY, FNX, FNY, FNX2, FNY2, SI, DI,
// SUMFNX2, SUMFNY2, S, the five means, KENT1, KENT2, ENTR, STDXP, STDYP,
// SF. XF ends at XA(N).
void residual_stats(Problem& P, Io& io);
// Menu 5 choice 5: means, entropy block, recomputed S block (STDXP, STDYP
// and SF from the stored sums, S and the current RDF).
void show_residual_quantities(Problem& P, Io& io);

// Pieces of the statistics that menu 5 and the results file share: the
// means block, the entropy lines and the S block (with the stored values).
void write_means(const Problem& P, Io& io, Unit u);
void write_entropy(const Problem& P, Io& io, Unit u);
void write_s_block(const Problem& P, Io& io, Unit u);

}  // namespace drelk
