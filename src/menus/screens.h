// The set-up screens behind menus_step, one function per screen, and the
// small helpers they share.
#pragma once

#include "records/io.h"
#include "state/problem.h"
#include "state/screen.h"

namespace drelk {

Screen menu1(Problem& P, Io& io);
Screen menu1a(Problem& P, Io& io);
Screen menu1b(Problem& P, Io& io);
Screen menu2(Problem& P, Io& io);
Screen function_menu(Problem& P, Io& io);
Screen input_listing(Problem& P, Io& io);
Screen menu3_entry(Problem& P, Io& io);

// Menu 3 answer 5: the constants of the general weighting and the
// variances VX, VY of every observation. Returns Screen::Dispatch when the
// variances are usable (the caller goes on to the weighting step),
// otherwise the screen to go back to.
Screen general_weighting(Problem& P, Io& io);
// VX, VY, WX, WY of every observation; then the fit.
Screen weighting_step(Problem& P);

}  // namespace drelk
