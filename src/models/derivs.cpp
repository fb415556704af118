// Central-difference derivatives of the model with respect to x (DERXE)
// and to each free parameter (DERPAR).
#include <cmath>

#include "models/kernels.h"
#include "models/models.h"

namespace drelk {

// The central difference is kernels::central_slope (models/kernels.h),
// which the pure kernel kernels::slope of the parallel loops shares: one
// formula for both, so their digits agree (the thread tests compare them).
void DERXE(Problem& P, Io& io, const ObsArray& XARR, double& DYDX, int I) {
  static const Layout ERRDX("(/10X,'ERROR IN DERXE')");
  const double XSAVE = P.XF;
  DYDX = kernels::central_slope(
      XARR, obs_count(P), P.FAC, I, XSAVE, P.FM, P.FP, P.HX,
      [&](double x) {
        P.XF = x;
        double F = 0.0;
        try {
          F = FITFUN(P, io);
        } catch (...) {
          P.XF = XSAVE;  // an abandoned fit still finds XF where it was
          throw;
        }
        P.XF = XSAVE;
        return F;
      },
      [&] {
        io.write(Unit::Console, ERRDX);
        io.stop(StopCause::Fault, "ERROR IN DERXE");
      });
}

// The differences are kernels::central_parameter_slopes, shared with the
// pure kernel kernels::parameter_slopes of the parallel loops.
void DERPAR(Problem& P, Io& io, ParArray& DFDA) {
  kernels::central_parameter_slopes(P.A, par_count(P), P.NOUT, P.IOUT, P.FAC, DFDA,
                                    [&] { return FITFUN(P, io); });
}

}  // namespace drelk
