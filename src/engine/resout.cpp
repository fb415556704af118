// The results report of an iterative fit: sensitivities, sums of squares,
// parameters and increments, and in the long forms the standard
// deviations, relative standard deviations and correlation matrix.
#include <algorithm>

#include "engine/engine.h"
#include "engine/records.h"

namespace drelk {

namespace {

// Holds references only, so each layout bound here must outlive the struct; all of them are
// function-local statics.
struct ReportLayouts {
  const Layout& SENS;
  const Layout& SBLK;
  const Layout& PARV;
  const Layout& INCR;
  const Layout& SEP;
  const Layout& SDAL;
  const Layout& RSDAL;
  const Layout& CORH;
  const Layout& CORR;
};

// L is filled by position, so its initialiser must follow the member order of ReportLayouts: all
// members share one type, and a swap would compile and print under the wrong heading. L comes last
// because it binds to the statics above it.
const ReportLayouts& layouts() {
  // Not interchangeable with the block STPSOL prints, whose total is captioned S(Y) + S(X).
  static const Layout SBLK(
      "(/5X,'S(X) =',1P,D17.7/5X,'S(Y) =',D17.7/5X,'S(X) + S(Y) = ',D20.11/)");
  static const Layout SDAL("(//5X,'STANDARD DEVIATIONS OF PARAMETERS'/(2X,1P,4E17.5))");
  static const Layout RSDAL(
      "(//5X,'RELATIVE STANDARD DEVIATIONS OF PARAMETERS'/(2X,1P,4E17.5))");
  static const Layout CORH("(//5X,'PARAMETER CORRELATION MATRIX')");
  // Five values fit on a line; a row of ten parameters reuses the format and takes two.
  static const Layout CORR("(5X,1P,5E13.4)");
  const EngineRecords& R = engine_records();
  static const ReportLayouts L{R.SENS, SBLK, R.PARV, R.INCR, R.SEP, SDAL, RSDAL, CORH, CORR};
  return L;
}

// Reads NP consecutive values from the start of X without a check, so NP must already be clamped.
void list(Io& io, Unit u, const Layout& layout, const ParArray& X, int NP) {
  ValueList<> v;
  v.reals(X.data(), NP);
  io.write(u, layout, v);
}

void sums(Io& io, Unit u, double SXE, double SYE, double SXYE) {
  io.write(u, layouts().SBLK, {SXE, SYE, SXYE});
}

// Correlation heading and one output statement per row.
void correlations(Io& io, Unit u, const Matrix& CORM, int NP) {
  const ReportLayouts& L = layouts();
  io.write(u, L.CORH);
  for (int I = 1; I <= NP; ++I) {
    ValueList<> v;
    for (int J = 1; J <= NP; ++J) v << CORM(I, J);
    io.write(u, L.CORR, v);
  }
}

}  // namespace

void RESOUT(Io& io, double SXE, double SYE, double SXYE, const ParArray& A,
            const ParArray& DA, const ParArray& SDA, const ParArray& RSDA,
            const Matrix& CORM, const ParArray& ASDA, int IFLAG, int NP) {
  const ReportLayouts& L = layouts();
  // The arrays hold ten parameters; an empty list for NP <= 0.
  const int np = std::clamp(NP, 0, MAXPAR);

  // With IFLAG = -1 neither return below is taken, so control runs through the whole console block
  // into the file block; 2 skips straight to the file.
  if (IFLAG <= 1) {
    const Unit u = Unit::Console;
    list(io, u, L.SENS, ASDA, np);
    sums(io, u, SXE, SYE, SXYE);
    list(io, u, L.PARV, A, np);
    list(io, u, L.INCR, DA, np);
    io.write(u, L.SEP);
    if (IFLAG == 0) return;
    list(io, u, L.SDAL, SDA, np);
    list(io, u, L.RSDAL, RSDA, np);
    correlations(io, u, CORM, np);
    io.write(u, L.SEP);
    // Only a negative IFLAG gets past this point.
    if (IFLAG == 1) return;
  }

  const Unit u = Unit::DRKOUTF;
  list(io, u, L.SENS, ASDA, np);
  sums(io, u, SXE, SYE, SXYE);
  list(io, u, L.PARV, A, np);
  list(io, u, L.INCR, DA, np);
  list(io, u, L.SDAL, SDA, np);
  list(io, u, L.RSDAL, RSDA, np);
  correlations(io, u, CORM, np);
  io.write(u, L.SEP);
}

}  // namespace drelk
