// The screens of the driver loop. Each screen function reads its answer,
// acts, and returns the next screen.
#pragma once

namespace drelk {

enum class Screen {
  Menu1,         // default choices
  Menu1A,        // convergence choices
  Menu1B,        // print choices
  Menu2,         // model and parameters
  FunctionMenu,  // function sub-menu of menu 2
  Listing,       // input listing on the console, then the menu-3 entry
  Menu3Entry,    // degrees of freedom, current parameters, menu 3 (and 4, weighting)
  Dispatch,      // the fit
  Menu5,         // after-fit menu
  PlotMenu,      // residual plots
};

}  // namespace drelk
