// Central-difference derivatives of the model with respect to x (DERXE)
// and to each free parameter (DERPAR).
#include <cmath>

#include "models/kernels.h"
#include "models/models.h"

namespace drelk {

// The loops run its pure twin kernels::slope (models/kernels.h) wherever
// the model allows; every change here goes there too (the thread tests
// compare the two, digit for digit).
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
        io.stop();
      });
}

// The loops run its pure twin kernels::parameter_slopes (models/kernels.h) wherever
// the model allows; every change here goes there too (the thread tests
// compare the two, digit for digit).
void DERPAR(Problem& P, Io& io, ParArray& DFDA) {
  kernels::central_parameter_slopes(P.A, par_count(P), P.NOUT, P.IOUT, P.FAC, DFDA,
                                    [&] { return FITFUN(P, io); });
}

}  // namespace drelk
