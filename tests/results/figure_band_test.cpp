// The t quantile of the figures' band against the printed tables of
// Student's t (two-sided 5 %), and no band where the fit has no
// covariance.
#include <gtest/gtest.h>

#include "results/figure_band.h"

namespace drelk::results {
namespace {

TEST(FigureBand, TQuantileAsTheTables) {
  struct Case {
    double dof, t;
  };
  // With one degree of freedom the quantile has a closed form, tan(0.475 pi) = 12.7062. At 1e7 the
  // expected value is the normal quantile 1.959964, which Student's t exceeds there by about
  // 2.4e-7, inside the tolerance of 1e-6.
  for (const Case& c : {Case{1, 12.706204736}, Case{2, 4.302652730}, Case{5, 2.570581836},
                        Case{10, 2.228138852}, Case{30, 2.042272456}, Case{120, 1.979930405},
                        Case{1e7, 1.959964}})
    EXPECT_NEAR(t_quantile_975(c.dof), c.t, 1e-6) << c.dof;
}

TEST(FigureBand, NoBandWithoutACovariance) {
  Problem P;
  P.NF = 1;
  P.NP = 2;
  P.DOF = 10;
  EngineState E;
  E.F2COV = 1.0;
  LineResults L;
  struct Case {
    FitEnd end;
    double dof;
    BandKind kind;
    bool band;
  };
  // The first two rows are the ones that expect a band. Every later row differs from the first in
  // a single input (the kind, the degrees of freedom or how the fit ended), so that input alone
  // must account for the missing band.
  for (const Case& c : {Case{FitEnd::Converged, 10, BandKind::Confidence, true},
                        Case{FitEnd::Converged, 10, BandKind::Prediction, true},
                        Case{FitEnd::Converged, 10, BandKind::None, false},
                        Case{FitEnd::Converged, 0, BandKind::Confidence, false},
                        Case{FitEnd::NotConverged, 10, BandKind::Confidence, false},
                        Case{FitEnd::Singular, 10, BandKind::Confidence, false},
                        Case{FitEnd::StraightLineOnly, 10, BandKind::Confidence, false}}) {
    P.DOF = c.dof;
    const CurveBand b(FitReport{c.end, P, E, L, true}, c.kind);
    EXPECT_EQ(b.available(), c.band) << static_cast<int>(c.end) << " " << c.dof;
  }
}

}  // namespace
}  // namespace drelk::results
