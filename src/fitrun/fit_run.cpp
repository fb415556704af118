// The steps of one fit: input listing, straight lines, the iterative
// engine, its report and the residual statistics.
#include "fitrun/fit_run.h"

#include "fitrun/residuals.h"
#include "models/models.h"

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

// How a failed engine call ended.
FitEnd engine_failure(const EngineState& E) {
  switch (E.END) {
    case EngineEnd::NotConverged: return FitEnd::NotConverged;
    case EngineEnd::Singular: return FitEnd::Singular;
    default: return FitEnd::Stopped;
  }
}

void tell(FitObserver* observer, FitEnd end, const Problem& P, const EngineState& E,
          const LineResults& L, bool lines, const search::StartSummary* search = nullptr) {
  if (observer != nullptr) observer->fit_ended(FitReport{end, P, E, L, lines, search});
}

}  // namespace

FitEnd run_fit(Problem& P, Io& io, EngineState& E, LineResults& L, FitObserver* observer,
               FitRunner* runner) {
  static const Layout BADMODEL(
      "(/5X,'MODEL OF FUNCTION SLOT',I3,' IS NOT FINITE AT X =',1P,E14.6)");
  if (P.IPRDAT == 1) input_listing(P, io);

  // A straight-line fit alone carries no checks of an earlier fit.
  E.VERDICT = Verdict{};
  E.END_WORDS[0] = '\0';
  bool lines = false;
  if (P.ISTL == 1) {
    P.LOPT = 0;
    LINFIT(io, P.LAMBDA, P.RDF, P.VX, P.VY, P.WX, P.WY, P.XD, P.YIN, P.A, P.N, P.IDWM,
           P.LOPT, L);
    lines = true;
    if (P.ISOL == 1) {
      tell(observer, FitEnd::StraightLineOnly, P, E, L, lines);
      return FitEnd::StraightLineOnly;
    }
  }

  // What a search over starts found, for the observer (also when the
  // reported fit ends in a stop).
  auto found = [runner]() { return runner != nullptr ? runner->summary() : nullptr; };
  try {
    P.IERR = 0;
    if (runner != nullptr) {
      runner->run(P, io, E);
    } else {
      DEMGLS(P, io, E);
    }
    if (P.IERR == 1) {
      const FitEnd end = engine_failure(E);
      tell(observer, end, P, E, L, lines, found());
      return end;
    }
    RESOUT(io, P.SXE, P.SYE, P.SXYE, P.A, P.DA, P.SDA, P.RSDA, P.CORM, P.ASDA, 1, P.NP);
    P.ILIST = 0;
    residual_stats(P, io);
  } catch (const ModelValueError& e) {
    // A user model without a value ends this fit like an engine failure:
    // the dialogue goes back to menu 2 to change the model or the parameters.
    io.write(Unit::Console, BADMODEL, {e.slot, e.x});
    set_end_words(E, end_words_of(BADMODEL, {e.slot, e.x}));
    P.IERR = 1;
    tell(observer, FitEnd::Stopped, P, E, L, lines, found());
    return FitEnd::Stopped;
  } catch (const StopProgram& s) {
    // A guard inside the fit ended the program: the fit is still recorded.
    set_end_words(E, s.words != nullptr ? s.words : s.reason);
    tell(observer, FitEnd::Stopped, P, E, L, lines, found());
    throw;
  }
  const bool reweighting_ran_out = P.IWT == 5 && P.KRW > P.MAXG;
  const FitEnd end = reweighting_ran_out ? FitEnd::ReweightingLimit : FitEnd::Converged;
  tell(observer, end, P, E, L, lines, found());
  return end;
}

}  // namespace drelk
