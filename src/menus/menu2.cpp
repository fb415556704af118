// Menu 2 (model and parameters) and its function sub-menu with the
// natural-log transformation of the y data.
#include <cmath>
#include <cstdint>

#include "menus/screens.h"

namespace drelk {

namespace {

// The power law A1+A2*X**A3 has three parameters; a larger NP would make
// every model evaluation pause.
constexpr int NF5_MAXNP = 3;

// Answer 2: the total number of parameters. The state holds at most ten
// parameters, so a count outside 1..10 is refused and NP kept, as is an
// NP above 3 for NF = 5; the log still records what was typed. Fixed
// indices beyond the new NP fix nothing any more (NOUT = 0).
void new_np(Problem& P, Io& io) {
  static const Layout ASKNP(
      "(3X,'MAKE SURE THAT THERE ARE NP INITIAL VALUES SPECIFIED'/"
      "5X,'ENTER NEW NP VALUE (< 11)')");
  static const Layout LOGNP("(5X,'NEW TOTAL # OF PARAMETERS =',I3)");
  static const Layout NPBAD("(3X,'NP MUST BE FROM 1 TO 10; NP KEPT AT',I4)");
  static const Layout NPNF5("(3X,'NF = 5 TAKES AT MOST NP = 3; NP KEPT AT',I4)");
  static const Layout IOUTBEYOND(
      "(3X,'A FIXED INDEX IS BEYOND NP =',I3,'; NO PARAMETER FIXED (NOUT = 0)')");
  io.write(Unit::Console, ASKNP);
  const std::int32_t np = io.read_int();
  io.write(Unit::DRKOUTC, LOGNP, {np});
  if (np < 1 || np > MAXPAR) {
    io.write(Unit::Console, NPBAD, {P.NP});
    return;
  }
  if (P.NF == 5 && np > NF5_MAXNP) {
    io.write(Unit::Console, NPNF5, {P.NP});
    return;
  }
  P.NP = np;
  const int nout = P.NOUT < 0 ? 0 : P.NOUT > MAXPAR ? MAXPAR : P.NOUT;
  for (int j = 1; j <= nout; ++j) {
    if (P.IOUT(j) > P.NP) {
      io.write(Unit::Console, IOUTBEYOND, {P.NP});
      P.NOUT = 0;
      return;
    }
  }
}

// Answer 3: the fixed parameters. A count outside 0..10 is refused (NOUT
// kept, no indices asked); a count above NP, indices outside 1..NP and an
// index given twice fix nothing (NOUT = 0): each fixed parameter must be
// a distinct one of the model, or the degrees of freedom would count it
// more than once.
void new_nout(Problem& P, Io& io) {
  static const Layout ASKNOUT("(3X,'ENTER NEW VALUE OF NOUT')");
  static const Layout LOGNOUT("(5X,'NEW # OF FIXED PARAMETERS =',I3)");
  static const Layout ASKIOUT("(3X,'ENTER INDICES OF NOUT FIXED PARAMETERS')");
  static const Layout LOGIOUT("(5X,10I4)");
  static const Layout NOUTBAD("(3X,'NOUT MUST BE FROM 0 TO 10; NOUT KEPT AT',I4)");
  static const Layout IOUTBAD(
      "(3X,'EVERY FIXED INDEX MUST BE FROM 1 TO NP =',I3,"
      "'; NO PARAMETER FIXED (NOUT = 0)')");
  static const Layout NOUTOVERNP(
      "(3X,'NOUT =',I3,' IS MORE THAN NP =',I3,'; NO PARAMETER FIXED (NOUT = 0)')");
  static const Layout IOUTTWICE(
      "(3X,'FIXED INDEX',I3,' IS GIVEN TWICE; NO PARAMETER FIXED (NOUT = 0)')");
  io.write(Unit::Console, ASKNOUT);
  const std::int32_t nout = io.read_int();
  io.write(Unit::DRKOUTC, LOGNOUT, {nout});
  if (nout < 0 || nout > MAXPAR) {
    io.write(Unit::Console, NOUTBAD, {P.NOUT});
    return;
  }
  if (nout == 0) {
    P.NOUT = 0;
    return;
  }
  io.write(Unit::Console, ASKIOUT);
  IntPar typed;
  io.read_ints(typed.data(), nout);
  ValueList<MAXPAR> v;
  v.ints(typed.data(), nout);
  io.write(Unit::DRKOUTC, LOGIOUT, v);
  if (nout > P.NP) {
    io.write(Unit::Console, NOUTOVERNP, {nout, P.NP});
    P.NOUT = 0;
    return;
  }
  for (int j = 1; j <= nout; ++j) {
    if (typed(j) < 1 || typed(j) > P.NP) {
      io.write(Unit::Console, IOUTBAD, {P.NP});
      P.NOUT = 0;
      return;
    }
  }
  for (int j = 2; j <= nout; ++j) {
    for (int k = 1; k < j; ++k) {
      if (typed(j) == typed(k)) {
        io.write(Unit::Console, IOUTTWICE, {typed(j)});
        P.NOUT = 0;
        return;
      }
    }
  }
  P.NOUT = nout;
  for (int j = 1; j <= nout; ++j) P.IOUT(j) = typed(j);
}

// Answer 4: NP starting values, logged as typed; 1.0E-25 keeps a zero
// start away from the relative derivative steps.
void new_start_values(Problem& P, Io& io) {
  static const Layout ASKA("(3X,'SET/RESET INITIAL VALUES OF NP PARAMETERS')");
  static const Layout LOGA("(5X,1P,5E11.3)");
  const int np = par_count(P);
  io.write(Unit::Console, ASKA);
  io.read_reals(P.A.data(), np);
  ValueList<MAXPAR> v;
  v.reals(P.A.data(), np);
  io.write(Unit::DRKOUTC, LOGA, v);
  offset_start_values(P);
}

}  // namespace

Screen menu2(Problem& P, Io& io) {
  static const Layout MENU2(
      "(3X,'MENU #2: CHANGE SOME INPUT VALUES'/"
      "5X,'1:  SELECT/CHANGE FITTING FUNCTION NUMBER, NF (DEF=1)'/"
      "5X,'2:  SELECT/CHANGE TOTAL NUMBER OF PARAMETERS, NP (DEF=2)'/"
      "5X,'3:  SELECT/CHANGE NUMBER OF FIXED PARAMETERS, NOUT (DEF=0)'/"
      "5X,'4:  SELECT/CHANGE ALL NP INITIAL PARAMETER VALUES'/"
      "5X,'5:  LIST INPUTS AND CONTINUE TO WEIGHTING MENU #3'/)");
  static const Layout LOGM2("(2X,'MENU 2: INPUT CHOICE =',I3)");
  static const Layout NF5NP(
      "(3X,'NF = 5 TAKES AT MOST NP = 3, NOT NP =',I3,'; SET NP (ANSWER 2) FIRST')");

  io.write(Unit::Console, MENU2);
  P.ICH2 = io.read_int();
  io.write(Unit::DRKOUTC, LOGM2, {P.ICH2});
  switch (P.ICH2) {
    case 2:
      new_np(P, io);
      return Screen::Menu2;
    case 3:
      new_nout(P, io);
      return Screen::Menu2;
    case 4:
      new_start_values(P, io);
      return Screen::Menu2;
    case 5:
      if (P.NF == 5 && P.NP > NF5_MAXNP) {
        io.write(Unit::Console, NF5NP, {P.NP});
        return Screen::Menu2;
      }
      return Screen::Listing;
    default:
      return Screen::FunctionMenu;
  }
}

Screen function_menu(Problem& P, Io& io) {
  static const Layout FUNCS(
      "(3X,'SELECT DESIRED FITTING FUNCTION; NP TOTAL PARAMETERS'/"
      "5X,'1:  NF=1: POLYNOMIAL, MAXIMUM DEGREE (NP-1)'/"
      "5X,'2:  NF=2: SUM OF EXPONENTIALS, EXP(-AX) FORM; NP EVEN'/"
      "5X,'3:  NF=3: SUM OF EXPONENTIALS, EXP(-X/A) FORM; NP EVEN'/"
      "5X,'4:  NF=4: RAT. FRAC., MAX DEGREE 5 FOR NUM. AND 5 FOR DEN.'/"
      "5X,'5:  NF=5: A1+A2(X**A3); CONST. AND POWER LAW, MAX. NP =3'/"
      "5X,'6:  NF=6: Y DATA TRANSFORMED TO LN(Y), MAXIMUM NP = 10'/"
      "5X,'7:  NF=7: CALL USER DEFINED FUNCTION, MAX NP = 10'/"
      "5X,'8:  NF=8: CALL USER DEFINED FUNCTION, MAX NP = 10'/"
      "5X,'9:  NF=9: CALL USER DEFINED FUNCTION, MAX NP = 10'/"
      "5X,'10:  NF=10: CALL USER DEFINED FUNCTION, MAX NP = 10'/)");
  static const Layout LOGNF("(5X,'MENU 2: FUNCTION CHOICE =',I3)");
  static const Layout NF4NOTE(
      "(5X,'MUST USE NP>5 FOR THIS CHOICE AND PICK'/"
      "5X,'PROPER NOUT VALUES TO DEFINE FUNCTION:'/"
      "5X,'[1 + A1X +...+ A5(X**5)]/[A6 + A7X +...+ A10(X**5)]'/)");
  static const Layout NF5NOTE(
      "(5X,'NF = 5 TAKES AT MOST NP = 3, NOT NP =',I3,'; SET NP (ANSWER 2) TO 3 OR LESS'/)");
  static const Layout LOGLN("(5X,'LN TRANSFORMATION OF Y DATA')");
  static const Layout LNADVICE(
      "(5X,'NOW SELECT NEW FIT FUNCTION, e.g. NF =1'/"
      "5X,'USUALLY UNITY WEIGHTING CHOICE APPROPRIATE HERE'/)");

  io.write(Unit::Console, FUNCS);
  // Coming back from the transformation NF is 6 and the note stays on.
  if (P.NF != 6) P.ILN = 0;
  P.NF = io.read_int();
  io.write(Unit::DRKOUTC, LOGNF, {P.NF});
  if (P.NF == 4) {
    io.write(Unit::Console, NF4NOTE);
    return Screen::Menu2;
  }
  if (P.NF == 5 && P.NP > NF5_MAXNP) {
    io.write(Unit::Console, NF5NOTE, {P.NP});
    return Screen::Menu2;
  }
  if (P.NF != 6) return Screen::Menu2;

  if (!log_transform_y(P)) {
    io.pause("BAD Y DATA FOR LN TRANSFORMATION");
    io.stop(StopCause::Fault, "BAD Y DATA FOR LN TRANSFORMATION");
  }
  io.write(Unit::DRKOUTC, LOGLN);
  io.write(Unit::Console, LNADVICE);
  return Screen::FunctionMenu;
}

}  // namespace drelk
