// The fit dispatch (the steps of fitrun/fit_run.h, then menu 5 or menu 2)
// and the post-fit screen switch.
#include "post/post.h"

namespace drelk {

namespace {

// Where the dialogue goes after a fit: menu 5 after a fit with results,
// menu 2 to change the model or the parameters after one without.
Screen dispatch(Problem& P, Io& io, EngineState& E, LineResults& L, FitObserver* observer,
                FitRunner* runner) {
  switch (run_fit(P, io, E, L, observer, runner)) {
    case FitEnd::Converged:
    case FitEnd::ReweightingLimit:
    case FitEnd::StraightLineOnly:
      return Screen::Menu5;
    case FitEnd::NotConverged:
    case FitEnd::Singular:
    case FitEnd::Stopped:
      break;
  }
  return Screen::Menu2;
}

}  // namespace

Screen post_step(Screen s, Problem& P, Io& io, EngineState& E, LineResults& L,
                 FitObserver* observer, FitRunner* runner) {
  switch (s) {
    case Screen::Dispatch:
      return dispatch(P, io, E, L, observer, runner);
    case Screen::PlotMenu:
      return plot_menu_step(P, io);
    case Screen::Menu5:
    default:
      return menu5_step(P, io, L, E.VERDICT);
  }
}

}  // namespace drelk
