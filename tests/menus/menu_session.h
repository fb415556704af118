// A set-up session for the menu tests: a problem state with a small data
// set on a temporary console (tests/support/temp_console.h) with the
// typed answers. Expected console text is built from whole records
// (tests/support/expected_records.h); the menus' own records are below.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "menus/menus.h"
#include "support/expected_records.h"
#include "support/temp_console.h"

namespace drelk::test {

// The console as the user sees it (menu tests build it record by record).
using Console = ExpectedConsole;

class Session : public TempConsole {
 public:
  explicit Session(const std::string& typed) : TempConsole(typed, "drelk_menus") {
    P.TITLE = std::string("MENU TEST DATA") + std::string(64, ' ');
  }

  // Observations x, y with their standard deviations, then the start-up
  // copies and defaults.
  void data(std::initializer_list<double> x, std::initializer_list<double> y,
            std::initializer_list<double> sx, std::initializer_list<double> sy) {
    P.N = static_cast<int>(x.size());
    int i = 1;
    for (double v : x) P.XA(i++) = v;
    i = 1;
    for (double v : y) P.YD(i++) = v;
    i = 1;
    for (double v : sx) P.SIGXI(i++) = v;
    i = 1;
    for (double v : sy) P.SIGYI(i++) = v;
    startup_init(P);
  }

  Screen step(Screen s) { return menus_step(s, P, *io); }

  Problem P;
};

// The menus as their layouts write them, one string per record.
inline const Records MENU1 = {
    "   @@  MENU #1:  DEFAULT CHOICES  @@",
    "     1:  ACCEPT ALL DEFAULTS AND CONTINUE; MIN OUTPUT; ST.-LINE FIT",
    "     2:  CHANGE CONVERGENCE CHOICES",
    "     3:  CHANGE PRINTING CHOICES",
    "     4:  CONTINUE TO MENU #2 - SET INPUT VALUES",
    ""};

inline const Records MENU1A = {
    "   MENU #1A: CHANGE CONVERGENCE CHOICES",
    "     1:  RESET MAX # DEMING ITERATIONS, MAXD",
    "     2:  RESET MAX # GENERAL ITERATIONS, MAXG",
    "     3:  RESET DEMING PARAMETERS CONV. LIMIT, EPS",
    "     4:  RESET GEN. PARAMETERS CONV. LIMIT, EPS1",
    "     5:  TURN ON/OFF LEVENBERG-MARQUARDT CONVERGENCE METHOD",
    "     6:  RESET CONVERGENCE FACTOR, G",
    "     7:  RESET RELATIVE INCREMENT FOR DERIVATIVES, FAC",
    "     8:  RESET DERIVATIVE CONV. LIMIT, EPS2",
    "     9:  RESET CONV. LIMIT FOR SUM-OF-SQUARES, EPS3",
    "     10:  RESET ALL DEFAULTS IN 1A TO ORIGINAL VALUES",
    "     11:  RETURN TO DEFAULT MENU 1",
    ""};

inline const Records MENU1B = {
    "   MENU #1B: CHANGE SOME PRINT/SCREEN CHOICES",
    "     1:  PRINT DATA AND INTERMEDIATE PARAMETER VALUES",
    "     2:  TURN ON DEMING PRINTING",
    "     3:  NO DEMING CALCULATIONS (NOT RECOMMENDED)",
    "     4:  TURN ON PRINTING AT EACH ITERATION",
    "     5:  RESET ALL DEFAULTS IN 1B TO THEIR ORIGINAL VALUES",
    "     6:  RETURN TO DEFAULT MENU 1",
    ""};

inline const Records MENU2 = {
    "   MENU #2: CHANGE SOME INPUT VALUES",
    "     1:  SELECT/CHANGE FITTING FUNCTION NUMBER, NF (DEF=1)",
    "     2:  SELECT/CHANGE TOTAL NUMBER OF PARAMETERS, NP (DEF=2)",
    "     3:  SELECT/CHANGE NUMBER OF FIXED PARAMETERS, NOUT (DEF=0)",
    "     4:  SELECT/CHANGE ALL NP INITIAL PARAMETER VALUES",
    "     5:  LIST INPUTS AND CONTINUE TO WEIGHTING MENU #3",
    ""};

inline const Records FUNCTIONS = {
    "   SELECT DESIRED FITTING FUNCTION; NP TOTAL PARAMETERS",
    "     1:  NF=1: POLYNOMIAL, MAXIMUM DEGREE (NP-1)",
    "     2:  NF=2: SUM OF EXPONENTIALS, EXP(-AX) FORM; NP EVEN",
    "     3:  NF=3: SUM OF EXPONENTIALS, EXP(-X/A) FORM; NP EVEN",
    "     4:  NF=4: RAT. FRAC., MAX DEGREE 5 FOR NUM. AND 5 FOR DEN.",
    "     5:  NF=5: A1+A2(X**A3); CONST. AND POWER LAW, MAX. NP =3",
    "     6:  NF=6: Y DATA TRANSFORMED TO LN(Y), MAXIMUM NP = 10",
    "     7:  NF=7: CALL USER DEFINED FUNCTION, MAX NP = 10",
    "     8:  NF=8: CALL USER DEFINED FUNCTION, MAX NP = 10",
    "     9:  NF=9: CALL USER DEFINED FUNCTION, MAX NP = 10",
    "     10:  NF=10: CALL USER DEFINED FUNCTION, MAX NP = 10",
    ""};

inline const Records MENU3 = {
    "   MENU #3: SELECT NEW WEIGHTING",
    "     0:  RESET X-Y DATA TO INPUT VALUES AND RETURN TO THIS MENU",
    "     1:  RETURN TO DEFAULT MENU #1",
    "",
    "     2:  USE LAST CURRENT VALUES FOR FIT",
    "     3:  ALL SIG(X) CONSTANT; ALL SIG(Y) CONSTANT: SIGX,SIGY",
    "     4:  RATIO OF VARIABLE X AND Y SIGMAS CONSTANT: IDWMC",
    "     5:  GENERAL WEIGHTING CHOICES FOR X AND Y",
    "     6:  EXIT PROGRAM"};

inline const Records MENU4 = {
    "   MENU 4: ENTER NUMBER TO SELECT SOLUTION METHOD",
    "     1:  STRAIGHT-LINE FIT: PW AND GM ONLY (NF=1,NP<3)",
    "     2:  DEMING AND GENERALIZED LEAST SQUARES (GLS) METHODS",
    "     3:  COMBINATION OF CHOICES 1 AND 2 (NF=1,NP<3)",
    ""};

// The parameter block of the menu-3 entry for the start-up values
// A1 = 0.1, A2 = 1 (NP = 2).
inline const Records START_PARAMS = {
    "     INITIAL OR CURRENT FITTING VALUES OF THE PARAMETERS",
    "        1.0000E-01   1.0000E+00",
    "",
    ""};

}  // namespace drelk::test
