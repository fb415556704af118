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

// Pieces of the input listing that the results file writes too.
void write_banner(const Problem& P, Io& io, Unit u);
void write_tolerances(const Problem& P, Io& io, Unit u);
// Step 4 of the input listing: the fixed-parameter notes to the console
// (ILIST 0 or 1) or to DRKOUTF (ILIST >= 2).
void write_fixed_notes(const Problem& P, Io& io);

}  // namespace drelk
