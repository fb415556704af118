// Records that the engine writes and the results file writes again: one
// parsed copy of each, so the two can never drift apart.
#pragma once

#include "records/io.h"

namespace drelk {

// Constant after construction: it holds no state of the run.
struct EngineRecords {
  Layout SENS{"(4X,'(A/S)*(DS/DA):',1P,5E11.2)"};
  Layout PARV{"(/5X,'PARAMETER VALUES'/(2X,1P,4D17.9))"};
  Layout INCR{"(5X,'INCREMENTS'/(2X,1P,4D17.5))"};
  Layout SEP{"(/4X,' *-*-*-*-*-*-*-*-* ')"};
  Layout GSOL{"(/10X,' *** GENERAL METHOD SOLUTION ***')"};
  Layout CONV{"(5X,' ** CONVERGENCE ACHIEVED IN',I3,' ITERATIONS **'/)"};
  Layout NOCONV{
      "(8X,'!!$$$**  N0 CONVERGENCE IN',I3,' ITERATIONS  **  $$$!!'//5X,"
      "'### RESET PARAMETER AND DATA VALUES, THEN DO MENU 1A #5'/5X,"
      "'$$$       AND/OR:  GO TO MENU 1A #6, SET G<1, AND RERUN'/5X,"
      "'### AFTER CONVERGENCE, USE NEW PARAMETER VALUES WITH G=1'/5X,"
      "'AND RUN AGAIN AS A CHECK'/)"};
  Layout RHEAD{"(/10X,'** ITERATIVE RE-WEIGHTING SOLUTION **')"};
  Layout RFAIL{
      "(/5X,'!  ITERATIVE RE-WEIGHING DID NOT CON                VERGE IN',I3,2X,"
      "'ITERATIONS !'/)"};
};

// Parsed at the first use (a function-local static shared by the engine
// and the results file).
const EngineRecords& engine_records();

}  // namespace drelk
