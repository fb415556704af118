// The fit dispatch: input listing, straight lines, the iterative engine,
// its report and the residual statistics; and the post-fit screen switch.
#include "models/models.h"
#include "post/post.h"

namespace drelk {

namespace {

void input_listing(const Problem& P, Io& io) {
  static const Layout INHEAD("(5X,'INPUT TO THE ROUTINE'/)");
  static const Layout INCOLS("(12X,'X',14X,'SIG(X)',10X,'YCALC',11X,'SIG(Y)')");
  static const Layout INROW("(5X,1P,E16.7,E16.7,E16.7,E16.7)");
  io.write(Unit::Console, INHEAD);
  io.write(Unit::Console, INCOLS);
  const int N = obs_count(P);
  for (int I = 1; I <= N; ++I) {
    io.write(Unit::Console, INROW, {P.XA(I), P.SIGXI(I), P.YCALC(I), P.SIGYI(I)});
  }
}

Screen dispatch(Problem& P, Io& io, EngineState& E, LineResults& L) {
  static const Layout BADMODEL(
      "(/5X,'MODEL OF FUNCTION SLOT',I3,' IS NOT FINITE AT X =',1P,E14.6)");
  if (P.IPRDAT == 1) input_listing(P, io);

  // A straight-line fit alone carries no checks of an earlier fit.
  E.VERDICT = Verdict{};
  if (P.ISTL == 1) {
    P.LOPT = 0;
    LINFIT(io, P.LAMBDA, P.RDF, P.VX, P.VY, P.WX, P.WY, P.XD, P.YIN, P.A, P.N, P.IDWM,
           P.LOPT, L);
    if (P.ISOL == 1) return Screen::Menu5;
  }

  try {
    P.IERR = 0;
    DEMGLS(P, io, E);
    if (P.IERR == 1) return Screen::Menu2;
    RESOUT(io, P.SXE, P.SYE, P.SXYE, P.A, P.DA, P.SDA, P.RSDA, P.CORM, P.ASDA, 1, P.NP);
    P.ILIST = 0;
    residual_stats(P, io);
  } catch (const ModelValueError& e) {
    // A user model without a value ends this fit like an engine failure:
    // the user goes back to menu 2 to change the model or the parameters.
    io.write(Unit::Console, BADMODEL, {e.slot, e.x});
    P.IERR = 1;
    return Screen::Menu2;
  }
  return Screen::Menu5;
}

}  // namespace

Screen post_step(Screen s, Problem& P, Io& io, EngineState& E, LineResults& L) {
  switch (s) {
    case Screen::Dispatch:
      return dispatch(P, io, E, L);
    case Screen::PlotMenu:
      return plot_menu_step(P, io);
    case Screen::Menu5:
    default:
      return menu5_step(P, io, L, E.VERDICT);
  }
}

}  // namespace drelk
