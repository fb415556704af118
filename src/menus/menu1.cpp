// Menu 1 (default choices) with its sub-menus 1A (convergence) and 1B
// (printing).
#include <cmath>
#include <cstdint>

#include "menus/screens.h"

namespace drelk {

namespace {

// Both menu 1 and menu 1A log their answer with this record.
const Layout& log_menu1() {
  // Built at the first call and kept for the whole run, so both callers share one Layout and the
  // returned reference stays valid.
  static const Layout LOGM1("(2X,'MENU 1: DEFAULT CHOICE =',I3)");
  return LOGM1;
}

// The limits from G, or the message that they are kept.
void limits_from_g(Problem& P, Io& io) {
  static const Layout NOWG("(3X,'NOW MAXD=MAXDO/G AND MAXG=MAXGO/G'/)");
  static const Layout GBAD(
      "(3X,'G =',1P,E11.3,' GIVES NO INTEGER MAXDO/G OR MAXGO/G;'/"
      "3X,'MAXD AND MAXG KEPT AT',I11,' AND',I11/)");
  // Reads P.G, which menu1a has already stored. A false result means the quotients gave no usable
  // integers, and the message then shows the limits still in force.
  if (derive_limits_from_g(P)) {
    io.write(Unit::Console, NOWG);
    return;
  }
  io.write(Unit::Console, GBAD, {P.G, P.MAXD, P.MAXG});
}

}  // namespace

Screen menu1(Problem& P, Io& io) {
  static const Layout MENU1(
      "(3X,'@@  MENU #1:  DEFAULT CHOICES  @@'/"
      "5X,'1:  ACCEPT ALL DEFAULTS AND CONTINUE; MIN OUTPUT; ST.-LINE FIT'/"
      "5X,'2:  CHANGE CONVERGENCE CHOICES'/"
      "5X,'3:  CHANGE PRINTING CHOICES'/"
      "5X,'4:  CONTINUE TO MENU #2 - SET INPUT VALUES'/)");
  io.write(Unit::Console, MENU1);
  P.ICH1 = io.read_int();
  // Logged before the switch, so the choice log also keeps an answer outside the list, exactly as
  // typed.
  io.write(Unit::DRKOUTC, log_menu1(), {P.ICH1});
  switch (P.ICH1) {
    case 2:
      // The next results-file entry repeats the tolerances block.
      P.ITOLW = 0;
      return Screen::Menu1A;
    case 3:
      return Screen::Menu1B;
    case 4:
      return Screen::Menu2;
    default:
      // Straight-line set-up; A, the convergence settings and a log
      // transformation in force are kept.
      P.NP = 2;
      // IOUT keeps its old indices; with a count of zero the loops that run to NOUT no longer
      // reach them.
      P.NOUT = 0;
      // Only IDQUIET and IPRIT are reset here. IPRDAT, IDPRT and INODEM keep what menu 1B set,
      // while iteration printing chosen there lasts only if menu 1 is left by answer 4.
      P.IDQUIET = 1;
      P.IPRIT = 0;
      // NF = 1 is a polynomial of degree NP-1, so together with NP = 2 it gives the line A1 +
      // A2*x.
      P.NF = 1;
      return Screen::Listing;
  }
}

Screen menu1a(Problem& P, Io& io) {
  static const Layout MENU1A(
      "(3X,'MENU #1A: CHANGE CONVERGENCE CHOICES'/"
      "5X,'1:  RESET MAX # DEMING ITERATIONS, MAXD'/"
      "5X,'2:  RESET MAX # GENERAL ITERATIONS, MAXG'/"
      "5X,'3:  RESET DEMING PARAMETERS CONV. LIMIT, EPS'/"
      "5X,'4:  RESET GEN. PARAMETERS CONV. LIMIT, EPS1'/"
      "5X,'5:  TURN ON/OFF LEVENBERG-MARQUARDT CONVERGENCE METHOD'/"
      "5X,'6:  RESET CONVERGENCE FACTOR, G'/"
      "5X,'7:  RESET RELATIVE INCREMENT FOR DERIVATIVES, FAC'/"
      "5X,'8:  RESET DERIVATIVE CONV. LIMIT, EPS2'/"
      "5X,'9:  RESET CONV. LIMIT FOR SUM-OF-SQUARES, EPS3'/"
      "5X,'10:  RESET ALL DEFAULTS IN 1A TO ORIGINAL VALUES'/"
      "5X,'11:  RETURN TO DEFAULT MENU 1'/)");
  static const Layout ASKMAXD("(3X,'RESET MAX # OF DEMING ITERATIONS (DEF=10)')");
  static const Layout ASKMAXG("(3X,'RESET MAX # OF GENERAL ITERATIONS (DEF=36)')");
  static const Layout ASKEPS(
      "(3X,'RESET DEMING PARAMETERS CONVERGENCE LIMIT (DEF=1.D-6)')");
  static const Layout ASKEPS1(
      "(3X,'RESET GENERAL PARAMETERS CONVERG. LIMIT (DEF=1.D-8)')");
  static const Layout ASKILM("(3X,'ENTER 1 TO TURN ON; 0 TO TURN OFF')");
  static const Layout ASKG("(3X,'RESET CONVERGENCE FACTOR G (DEF=1; 0<G<1.5)')");
  static const Layout ASKFAC(
      "(3X,'RESET REL. INCREMENT FOR DERIVATIVES, FAC (DEF=1.D-4)')");
  static const Layout ASKEPS2("(3X,'RESET DERIVATIVE CONV. LIMIT, EPS2 (DEF=1.D-9)')");
  static const Layout ASKEPS3(
      "(3X,'RESET CONV. LMT FOR SUM-OF-SQUARES, EPS3 (DEF=1.D-10)')");
  static const Layout FACBAD(
      "(3X,'FAC = 0 GIVES NO DERIVATIVE STEP; FAC KEPT AT',1P,E11.3)");

  io.write(Unit::Console, MENU1A);
  P.ICH1A = io.read_int();
  // Shares menu 1's record, so answer 6 given here is logged as "MENU 1: DEFAULT CHOICE =  6".
  io.write(Unit::DRKOUTC, log_menu1(), {P.ICH1A});
  switch (P.ICH1A) {
    case 2:
      io.write(Unit::Console, ASKMAXG);
      P.MAXG = io.read_int();
      break;
    case 3:
      io.write(Unit::Console, ASKEPS);
      P.EPS = io.read_real();
      break;
    case 4:
      io.write(Unit::Console, ASKEPS1);
      P.EPS1 = io.read_real();
      break;
    case 5:
      io.write(Unit::Console, ASKILM);
      P.ILM = io.read_int();
      break;
    case 6:
      io.write(Unit::Console, ASKG);
      P.G = io.read_real();
      // G must be stored first, because the limits are computed from it. With MAXDO = 10, G = 0.5
      // gives MAXD = 20. New limits replace any typed under answers 1 and 2, so a hand-set limit
      // has to be entered after G.
      limits_from_g(P, io);
      break;
    case 7: {
      io.write(Unit::Console, ASKFAC);
      // Read into a local so that the FAC in force survives a refused zero and can be shown in the
      // message. A zero relative increment would make the difference step zero and leave the
      // quotient undefined.
      const double fac = io.read_real();
      if (fac == 0.0) {
        io.write(Unit::Console, FACBAD, {P.FAC});
      } else {
        P.FAC = fac;
      }
      break;
    }
    case 8:
      io.write(Unit::Console, ASKEPS2);
      P.EPS2 = io.read_real();
      break;
    case 9:
      io.write(Unit::Console, ASKEPS3);
      P.EPS3 = io.read_real();
      break;
    case 10:
      convergence_defaults(P);
      break;
    case 11:
      return Screen::Menu1;
    default:
      // Answer 1 and any number outside the list, such as 0 or 12, ask for MAXD.
      io.write(Unit::Console, ASKMAXD);
      P.MAXD = io.read_int();
      break;
  }
  return Screen::Menu1A;
}

Screen menu1b(Problem& P, Io& io) {
  static const Layout MENU1B(
      "(3X,'MENU #1B: CHANGE SOME PRINT/SCREEN CHOICES'/"
      "5X,'1:  PRINT DATA AND INTERMEDIATE PARAMETER VALUES'/"
      "5X,'2:  TURN ON DEMING PRINTING'/"
      "5X,'3:  NO DEMING CALCULATIONS (NOT RECOMMENDED)'/"
      "5X,'4:  TURN ON PRINTING AT EACH ITERATION'/"
      "5X,'5:  RESET ALL DEFAULTS IN 1B TO THEIR ORIGINAL VALUES'/"
      "5X,'6:  RETURN TO DEFAULT MENU 1'/)");
  static const Layout LOGM1B("(2X,'MENU 1B: PRINT CHOICE =',I3)");

  io.write(Unit::Console, MENU1B);
  P.ICH1B = io.read_int();
  io.write(Unit::DRKOUTC, LOGM1B, {P.ICH1B});
  switch (P.ICH1B) {
    case 2:
      P.IDQUIET = 0;
      // IDPRT = 1 also makes menu3_entry clear INODEM, so this answer overrides an earlier answer
      // 3.
      P.IDPRT = 1;
      break;
    case 3:
      P.INODEM = 1;
      // Needed for INODEM to last: with IDPRT still 1, menu3_entry would set INODEM back to 0 and
      // the Deming phase would run.
      P.IDPRT = 0;
      break;
    case 4:
      P.IPRIT = 1;
      break;
    case 5:
      print_defaults(P);
      break;
    case 6:
      return Screen::Menu1;
    default:
      P.IPRDAT = 1;
      break;
  }
  return Screen::Menu1B;
}

}  // namespace drelk
