// The input listing: banner, convergence tolerances and the notes on the
// fixed parameters. The results file writes the same three pieces.
#include <algorithm>

#include "menus/menus.h"
#include "menus/screens.h"

namespace drelk {

const WeightingRecords& weighting_records() {
  static const WeightingRecords R;
  return R;
}

void write_banner(const Problem& P, Io& io, Unit u) {
  static const Layout BANNER(
      "(/15X,'DRELK PROGRAM V.1.0'//2X,A78//"
      "5X,'NUMBER OF OBSERVATIONS =',I5,3X,'NUMBER OF PARAMETERS =',I4/"
      "5X,'NUMBER OF FIXED PARAMETERS =',I4/"
      "5X,'FUNCTION CHOICE NUMBER =',I4/)");
  static const Layout USERMODEL("(5X,'USER-DEFINED MODEL OF FUNCTION',I3,':  Y = ',A/)");
  io.write(u, BANNER, {P.TITLE, P.N, P.NP, P.NOUT, P.NF});
  // A listing or a results file then says which user model was fitted.
  if (P.NF >= 7 && P.NF <= 10 && P.USERM.text != nullptr) {
    const char* expr = P.USERM.text(P.USERM.ctx, P.NF);
    if (expr != nullptr) io.write(u, USERMODEL, {P.NF, expr});
  }
}

void write_tolerances(const Problem& P, Io& io, Unit u) {
  static const Layout TOLS(
      "(5X,'PARAMETER CONVERGENCE TOLERANCE (DEMING) =',1P,E10.3/"
      "5X,'PARAMETER CONVERGENCE TOLERANCE (GENERAL) =',E10.3/"
      "5X,'G = CONVERGENCE FACTOR =',E10.3/"
      "5X,'H = RELATIVE INCREMENT FOR NUM. DERIVATIVES =',E10.3/"
      "5X,'DERIVATIVE CONVERGENCE TOLERANCE =',E10.3/"
      "5X,'S CONVERGENCE TOLERANCE =',E10.3/)");
  io.write(u, TOLS, {P.EPS, P.EPS1, P.G, P.FAC, P.EPS2, P.EPS3});
}

void write_fixed_notes(const Problem& P, Io& io) {
  static const Layout NOTE("(/5X,'NOTE:')");
  static const Layout FIXED("(7X,'PARAMETER',I3,' IS FIXED AT THE VALUE ',1P,E16.7)");
  static const Layout SKIP("(/)");
  if (P.NOUT == 0) return;
  const Unit d = P.ILIST >= 2 ? Unit::DRKOUTF : Unit::Console;
  io.write(d, NOTE);
  const int nout = std::min(P.NOUT, MAXPAR);
  for (int j = 1; j <= nout; ++j) {
    const int k = P.IOUT(j);
    // Menu 2 only stores indices 1..NP; anything else has no parameter.
    if (k < 1 || k > MAXPAR) continue;
    io.write(d, FIXED, {k, P.A(k)});
  }
  if (P.ILIST >= 2) io.write(Unit::DRKOUTF, SKIP);
  io.write(Unit::Console, SKIP);
}

Screen input_listing(Problem& P, Io& io) {
  P.ILIST = 0;
  write_banner(P, io, Unit::Console);
  write_tolerances(P, io, Unit::Console);
  // The same words as the record after each report's convergence line.
  static const Layout ACCUR("(5X,'GRADIENT OF S BY EXTRAPOLATED DIFFERENCES (--accurate)'/)");
  if (P.ACCURATE) io.write(Unit::Console, ACCUR);
  static const Layout TREG("(5X,'GENERAL METHOD WITH A TRUST REGION (--trust-region)'/)");
  if (P.TRUST_REGION) io.write(Unit::Console, TREG);
  write_fixed_notes(P, io);
  return Screen::Menu3Entry;
}

}  // namespace drelk
