// After the fit: the dispatch, the residual statistics, menu 5 with the
// residual tables and the results file, the residual plots.
#pragma once

#include "engine/engine.h"
#include "fitrun/fit_hook.h"
#include "fitrun/fit_run.h"
#include "fitrun/residuals.h"
#include "lines/linfit.h"
#include "records/io.h"
#include "state/problem.h"
#include "state/screen.h"

namespace drelk {

// Runs one post-fit screen (Dispatch, Menu5, PlotMenu) and returns the
// next one. The dispatch: the input of the fit when IPRDAT = 1, LINFIT
// when ISTL = 1 (menu 5 next when ISOL = 1), then IERR = 0 and DEMGLS;
// on IERR = 1 (or a user model without a value) menu 2 next; otherwise
// RESOUT's long console block, ILIST = 0, residual_stats, menu 5 next.
// The observer, when given, hears the end of every fit; the runner, when
// given, runs the engine in place of DEMGLS.
Screen post_step(Screen s, Problem& P, Io& io, EngineState& E, LineResults& L,
                 FitObserver* observer = nullptr, FitRunner* runner = nullptr);

// Correlation coefficient of U(1..N) and V(1..N); NaN when one of them has
// no spread. Changes nothing.
double CORREL(const ObsArray& U, const ObsArray& V, int N);

// The screens behind post_step: menu 5 and one pass of the plot menu.
// Menu 5 sets INODEM = 0 before reading ICH5; 8 closes the files and
// stops, any answer outside 1..8 goes to menu 1. The plot menu reads
// IPLOT, sets IXNEG, IYNEG (and ISAMEW unless IWT = 5), writes the title
// and draws the chosen plot; 8 or -8 returns to menu 5. V: the checks of
// the last fit, for the results file.
Screen menu5_step(Problem& P, Io& io, LineResults& L, const Verdict& V);
Screen plot_menu_step(Problem& P, Io& io);

// The weighting records (menu 3 choice, menu 4 choice, the constants)
// that the residual tables and the results file both carry.
void write_weighting_records(const Problem& P, Io& io, Unit u);
// Menu 5 choice 6 (DRKOUTT) and choice 7 (DRKOUTF). The residual tables
// change nothing. The results file block sets ILIST = 2 then 0, ITOLW = 1,
// LOPT (1 then 0), RATIO and LAMBDA(1) (when the ratios are constant and
// IWT != 5), ICORR, and S = SXE + SYE when MAXG != 0.
void residual_table_block(Problem& P, Io& io);
// V: the checks of the fit reported; their records follow the convergence
// line (an unchecked Verdict writes none).
void results_file_block(Problem& P, Io& io, LineResults& L, const Verdict& V = Verdict{});

// One residual plot of XV(1..N) against YV(1..N): scale, draw, pause.
// A negative IPLOT also writes the plot to DRKOUTR.
void RPLOT(Io& io, const ObsArray& XV, const ObsArray& YV, int N, int IPLOT);
// Ranges of the plotted values and the four header records: XMIN ..
// YMAX, XSCL = 1/(XMAX - XMIN) (infinite when all XV are equal) and
// YRNG = YMAX - YMIN.
void RPSCAL(Io& io, int N, const ObsArray& XV, const ObsArray& YV, int IPLOT,
            double& XMIN, double& XMAX, double& YMIN, double& YMAX,
            double& XSCL, double& YRNG);
// The 22 grid rows of 44 characters: "*" a point, "O" two or more, "-"
// the row of y = 0, "|" the column of x = 0. Without spread in one
// direction every point goes to the middle column 22 or row 11.
void RPDRAW(Io& io, int N, const ObsArray& XV, const ObsArray& YV, double XMIN,
            double XSCL, double YRNG, double YMAX, int IPLOT);

}  // namespace drelk
