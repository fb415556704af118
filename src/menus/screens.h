// The set-up screens behind menus_step, one function per screen, and the
// small helpers they share.
#pragma once

#include "records/io.h"
#include "setup/setup.h"
#include "state/problem.h"
#include "state/screen.h"

namespace drelk {

// Every screen shows its menu, reads one integer into its ICH field (IWT
// for menu 3, NF for the function list), logs it to DRKOUTC and acts; an
// answer outside the list takes the branch of answer 1.
// Menu 1: answer 2 clears ITOLW and goes to 1A, 3 to 1B, 4 to menu 2;
// every other answer sets NP = 2, NOUT = 0, IDQUIET = 1, IPRIT = 0,
// NF = 1 and goes to the listing (A and the settings kept).
Screen menu1(Problem& P, Io& io);
// Menu 1A: one convergence setting per answer (MAXD .. EPS3, ILM; answer
// 6 also derives MAXD, MAXG from G; 10 restores the defaults), then 1A
// again; answer 11 back to menu 1.
Screen menu1a(Problem& P, Io& io);
// Menu 1B: sets IPRDAT, IDQUIET/IDPRT, INODEM/IDPRT or IPRIT to 1, or all
// five back to the print defaults; then 1B again; answer 6 to menu 1.
Screen menu1b(Problem& P, Io& io);
// Menu 2: NP (answer 2), NOUT and IOUT (3), A (4, 1.0E-25 added), the
// listing (5), otherwise the function list. Out-of-range NP, NOUT or
// indices are refused with a message and change nothing (IOUT: NOUT = 0).
Screen menu2(Problem& P, Io& io);
// The function list: reads NF (ILN cleared first unless the current NF is
// 6). NF = 4 shows its note; NF = 6 sets YD = ln(YIN) and ILN = 1 and
// shows the list again (a y <= 0 pauses and stops the run); every other
// NF goes back to menu 2.
Screen function_menu(Problem& P, Io& io);
// The input listing on the console: ILIST = 0, banner, tolerances, fixed-
// parameter notes; then the menu-3 entry.
Screen input_listing(Problem& P, Io& io);
// The menu-3 entry: DOF and RDF, INODEM = 0 when IDPRT = 1, ITD = 0, the
// current parameters and menu 3 (ISOL = 2 at every answer). Answer 0
// restores the data and asks again, 1 goes to menu 1, 6 closes the files
// and stops, 2 and 5 (general weighting) set ISTL = 0; the others show
// menu 4 (IDWM, ISOL, ISTL), constant sigmas (3) or the ratio check (4).
// Every answer that leads to a fit ends in the weighting step and returns
// Screen::Dispatch.
Screen menu3_entry(Problem& P, Io& io);

// Menu 3 answer 5: the constants of the general weighting and the
// variances VX, VY of every observation (KRW = 0, UX .. XIY2, YCALC = f(XA)
// when XIY != 0, ISAMEW). Returns Screen::Dispatch when the
// variances are usable (the caller goes on to the weighting step),
// otherwise the screen to go back to.
Screen general_weighting(Problem& P, Io& io);
// VX, VY, WX, WY of every observation; then the fit. VX = SIGXI**2 and
// VY = SIGYI**2, except under IWT = 5, where SIGXI = sqrt(VX) and SIGYI =
// sqrt(VY); always WX = 1/VX, WY = 1/VY (set_weights). Returns
// Screen::Dispatch.
Screen weighting_step(Problem& P);

}  // namespace drelk
