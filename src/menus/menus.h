// Run control: menus 1, 1A, 1B, 2 with its function sub-menu, the input
// listing, the menu-3 entry with menus 3 and 4 and the weighting step.
// Every answer is logged to DRKOUTC before it acts.
#pragma once

#include "records/io.h"
#include "state/problem.h"
#include "state/screen.h"

namespace drelk {

// Runs one set-up screen (Menu1, Menu1A, Menu1B, Menu2, FunctionMenu,
// Listing, Menu3Entry) and returns the next one. The weighting step ends
// in Screen::Dispatch.
Screen menus_step(Screen s, Problem& P, Io& io);

// Pieces of the input listing that the results file writes too, to unit
// u: the banner (title, N, NP, NOUT, NF, and a user model's expression)
// and the six convergence tolerances EPS .. EPS3. They change nothing.
void write_banner(const Problem& P, Io& io, Unit u);
void write_tolerances(const Problem& P, Io& io, Unit u);
// The weighting records of the choice log, which the residual tables and
// the results file repeat; parsed once, at the first use. Constant after
// construction: it holds no state of the run.
struct WeightingRecords {
  Layout IWT{"(2X,'MENU 3:  WEIGHTING CHOICE =',I3)"};
  Layout ISOL{"(2X,'MENU 4:  SOLUTION CHOICE =',I3)"};
  Layout SIGMAS{"(2X,'MENU 4:  SIGX =',1P,E14.4,5X,'SIGY =',1P,E14.4)"};
  Layout UXUY{"(3X,'UX =',1P,E12.3,4X,'UY =',1P,E12.3)"};
  Layout PXPY{"(2X,'PX =',1P,E12.3,2X,'XIX =',1P,E12.3,2X,'PY =',1P,E12.3,2X,'XIY =',1P,E12.3)"};
};
const WeightingRecords& weighting_records();

// Step 4 of the input listing: the fixed-parameter notes to the console
// (ILIST 0 or 1) or to DRKOUTF (ILIST >= 2).
void write_fixed_notes(const Problem& P, Io& io);

}  // namespace drelk
