// The menu-3 entry: degrees of freedom, the current parameters, menu 3
// (weighting) and, where the weighting allows the straight-line methods,
// menu 4 (solution method).
#include <cmath>

#include "menus/menus.h"
#include "menus/screens.h"

namespace drelk {

namespace {

// Menu 3 answer 3: the same SIGX and SIGY for every observation, on the
// data as read.
Screen constant_sigmas(Problem& P, Io& io) {
  static const Layout ASKSIG("(3X,'ENTER CONSTANT SIGX; ENTER CONSTANT SIGY')");
  static const Layout SHOWLAM("(5X,'LAMBDA =',1P,E13.4)");
  static const Layout SKIP("(/)");
  // The straight-line methods cannot fit a polynomial of higher degree.
  if (P.NF == 1 && P.NP > 2 && P.ISOL != 2) return Screen::Menu3Entry;
  io.write(Unit::Console, ASKSIG);
  io.read({Slot::of(P.SIGX), Slot::of(P.SIGY)});
  apply_constant_sigmas(P);
  io.write(Unit::DRKOUTC, weighting_records().SIGMAS, {P.SIGX, P.SIGY});
  io.write(Unit::Console, SHOWLAM, {P.LAMBDA(1)});
  io.write(Unit::Console, SKIP);
  return weighting_step(P);
}

// Menu 3 answer 4: the sigmas as read, whose ratio SIGY/SIGX must be the
// same for every observation. A zero or non-finite sigma gives no ratio
// and is refused like a varying one.
Screen constant_ratio(Problem& P, Io& io) {
  static const Layout SHOWLAM("(2X,'IDWM LAMBDA =',1P,E13.4)");
  if (!apply_constant_ratio(P)) {
    io.pause("WEIGHT CHOICE IS NOT VALID!!");
    return Screen::Menu3Entry;
  }
  io.write(Unit::Console, SHOWLAM, {P.LAMBDA(1)});
  io.write(Unit::DRKOUTC, SHOWLAM, {P.LAMBDA(1)});
  return weighting_step(P);
}

Screen menu4(Problem& P, Io& io) {
  static const Layout MENU4(
      "(3X,'MENU 4: ENTER NUMBER TO SELECT SOLUTION METHOD'/"
      "5X,'1:  STRAIGHT-LINE FIT: PW AND GM ONLY (NF=1,NP<3)'/"
      "5X,'2:  DEMING AND GENERALIZED LEAST SQUARES (GLS) METHODS'/"
      "5X,'3:  COMBINATION OF CHOICES 1 AND 2 (NF=1,NP<3)'/)");
  P.IDWM = P.IWT == 4 ? 1 : 2;
  io.write(Unit::Console, MENU4);
  P.ISOL = io.read_int();
  io.write(Unit::DRKOUTC, weighting_records().ISOL, {P.ISOL});
  set_solution(P);
  if (P.IWT == 3) return constant_sigmas(P, io);
  if (P.IWT == 4) return constant_ratio(P, io);
  // Any other weighting answer fits with the current standard deviations.
  return weighting_step(P);
}

}  // namespace

Screen menu3_entry(Problem& P, Io& io) {
  static const Layout NODOF(
      "(5X,'NO DEGREES OF FREEDOM (N-NP+NOUT=0): STANDARD DEVIATIONS SHOWN AS 0')");
  static const Layout LNNOTE("(5X,'NAT. LOG. TRANSFORM OF Y DATA'/)");
  static const Layout CURHEAD("(5X,'INITIAL OR CURRENT FITTING VALUES OF THE PARAMETERS')");
  static const Layout CURVALS("(5X,1P,5E13.4)");
  static const Layout SKIP("(/)");
  static const Layout MENU3(
      "(3X,'MENU #3: SELECT NEW WEIGHTING'/"
      "5X,'0:  RESET X-Y DATA TO INPUT VALUES AND RETURN TO THIS MENU'/"
      "5X,'1:  RETURN TO DEFAULT MENU #1'//"
      "5X,'2:  USE LAST CURRENT VALUES FOR FIT'/"
      "5X,'3:  ALL SIG(X) CONSTANT; ALL SIG(Y) CONSTANT: SIGX,SIGY'/"
      "5X,'4:  RATIO OF VARIABLE X AND Y SIGMAS CONSTANT: IDWMC'/"
      "5X,'5:  GENERAL WEIGHTING CHOICES FOR X AND Y'/"
      "5X,'6:  EXIT PROGRAM')");

  if (!degrees_of_freedom(P)) io.write(Unit::Console, NODOF);
  // Requested Deming printing cancels a request to skip the Deming phase.
  if (P.IDPRT == 1) P.INODEM = 0;
  for (;;) {
    P.ITD = 0;
    if (P.ILN == 1) io.write(Unit::Console, LNNOTE);
    io.write(Unit::Console, CURHEAD);
    ValueList<MAXPAR> a;
    a.reals(P.A.data(), par_count(P));
    io.write(Unit::Console, CURVALS, a);
    io.write(Unit::Console, SKIP);
    io.write(Unit::Console, MENU3);
    P.IWT = io.read_int();
    io.write(Unit::DRKOUTC, weighting_records().IWT, {P.IWT});
    P.ISOL = 2;
    switch (P.IWT) {
      case 6:
        io.close(Unit::DRKOUTR);
        io.close(Unit::DRKOUTC);
        io.close(Unit::DRKOUTF);
        io.close(Unit::DRKOUTT);
        io.stop(StopCause::Chosen);
      case 1:
        return Screen::Menu1;
      case 0:
        // Back to the data as read; the degrees of freedom stand.
        restore_input_data(P);
        continue;
      case 2:
        P.ISTL = 0;
        return weighting_step(P);
      case 5: {
        const Screen next = general_weighting(P, io);
        if (next != Screen::Dispatch) return next;
        P.ISTL = 0;
        return weighting_step(P);
      }
      default:
        return menu4(P, io);
    }
  }
}

}  // namespace drelk
