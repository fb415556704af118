// The results file DRKOUTF: one complete report of the last fit per
// request, and the correlation coefficient of the x and y residuals.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/records.h"
#include "menus/menus.h"
#include "post/post.h"

namespace drelk {

// The first pass gives the means, the second the sums of products of deviations from them. For U =
// 1, 2, 3 and V = 2, 4, 6 the means are 2 and 4, SUU = 2, SVV = 8, SUV = 4, and the result is 4 /
// sqrt(16) = 1.
double CORREL(const ObsArray& U, const ObsArray& V, int N) {
  const int M = std::clamp(N, 0, std::min(U.capacity(), V.capacity()));
  double SU = 0.0, SV = 0.0;
  for (int I = 1; I <= M; ++I) {
    SU += U(I);
    SV += V(I);
  }
  const double MU = SU / static_cast<double>(N);
  const double MV = SV / static_cast<double>(N);
  double SUU = 0.0, SVV = 0.0, SUV = 0.0;
  for (int I = 1; I <= M; ++I) {
    const double DU = U(I) - MU;
    const double DV = V(I) - MV;
    SUU += DU * DU;
    SVV += DV * DV;
    SUV += DU * DV;
  }
  // A NaN among the residuals makes D NaN too, and the negated test below catches it together with
  // zero.
  const double D = SUU * SVV;
  // Residuals of one kind without spread have no correlation: the
  // coefficient is undefined and shows as NaN.
  if (!(D > 0.0)) return std::numeric_limits<double>::quiet_NaN();
  return SUV / std::sqrt(D);
}

void results_file_block(Problem& P, Io& io, LineResults& L, const Verdict& V) {
  static const Layout LAMREC("(/5X,'LAMBDA =',1P,E13.4)");
  const EngineRecords& R = engine_records();
  static const Layout CORRU("(5X,'CORR. COEFF. OF X-Y UNWEIGHTED RESIDUALS =',E14.4)");
  static const Layout CORRW("(5X,'CORR. COEFF. OF X-Y *WEIGHTED* RESIDUALS =',E14.4)");
  const Unit F = Unit::DRKOUTF;
  const int N = obs_count(P);

  io.open(F);
  write_banner(P, io, F);
  // ITOLW acts as a once-only flag: it is set to 1 just below, so the next report from the same P
  // leaves the tolerances out unless it is reset.
  if (P.ITOLW == 0) write_tolerances(P, io, F);
  P.ILIST = 2;
  P.ITOLW = 1;
  write_fixed_notes(P, io);
  write_weighting_records(P, io, F);
  io.write(F, R.SEP);

  // LOPT is 1 only around this LINFIT call.
  if (P.ISTL == 1) {
    P.LOPT = 1;
    LINFIT(io, P.LAMBDA, P.RDF, P.VX, P.VY, P.WX, P.WY, P.XD, P.YIN, P.A, P.N, P.IDWM,
           P.LOPT, L);
    P.LOPT = 0;
  }

  if (P.IWT == 5) {
    io.write(F, R.RHEAD);
    if (P.KRW > P.MAXG) io.write(F, R.RFAIL, {P.KRW});
  } else {
    bool constant = true;
    for (int I = 1; I <= N; ++I) {
      P.RATIO(I) = P.SIGYI(I) / P.SIGXI(I);
      // Neighbours are compared, not each ratio with the first: 1.0000, 1.0008, 1.0016 still
      // counts as constant. At the first larger step the loop ends and later RATIO entries keep
      // their old values.
      if (I >= 2 && std::fabs(P.RATIO(I) - P.RATIO(I - 1)) > 0.001) {
        constant = false;
        break;
      }
    }
    if (constant) {
      // This R hides the engine records R until the block closes. SIGYI = 0.2 and SIGXI = 0.1 give
      // a ratio of 2 and LAMBDA = 4.
      const double R = (N >= 2) ? P.RATIO(2) : P.RATIO(1);
      P.LAMBDA(1) = R * R;
      io.write(F, LAMREC, {P.LAMBDA(1)});
    }
    io.write(F, R.GSOL);
  }

  if (iteration_limit(V, P.ITER, P.MAXG)) {
    io.write(F, R.NOCONV, {P.ITER});
  } else {
    io.write(F, R.CONV, {P.ITER});
  }
  write_verdict(io, F, V);

  RESOUT(io, P.SXE, P.SYE, P.SXYE, P.A, P.DA, P.SDA, P.RSDA, P.CORM, P.ASDA, P.ILIST, P.NP);

  write_means(P, io, F);
  write_entropy(P, io, F);

  // Both weighted sums must exceed 1e-20, otherwise the two correlation lines at the end are left
  // out.
  P.ICORR = (P.SUMFNY2 > 1e-20 && P.SUMFNX2 > 1e-20) ? 1 : 0;
  // The engine's parts replace the residual sums (and S keeps them).
  if (P.MAXG != 0) P.S = P.SXE + P.SYE;
  write_s_block(P, io, F);

  if (P.ICORR == 1) {
    double R = CORREL(P.RX, P.RY, P.N);
    io.write(F, CORRU, {R});
    R = CORREL(P.FNX, P.FNY, P.N);
    io.write(F, CORRW, {R});
  }

  P.ILIST = 0;
  io.write(F, R.SEP);
  io.write(F, R.SEP);
}

}  // namespace drelk
