// Rough character plots of the residuals: the plot menu, RPLOT, the
// scaling and header records RPSCAL, and the 22 x 44 grid RPDRAW.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

#include "post/post.h"

namespace drelk {

namespace {

constexpr int NROW = 22;
constexpr int NCOL = 44;
// Grid position of a value that lies nowhere near the grid.
constexpr int OFFGRID = INT_MIN;

// trunc of a real grid position, cutting towards zero. NaN, infinities and
// values far outside the grid give OFFGRID, which matches no row or column.
int grid_pos(double v) {
  if (!(v > -1.0e6 && v < 1.0e6)) return OFFGRID;
  return static_cast<int>(v);
}

}  // namespace

void RPSCAL(Io& io, int N, const ObsArray& XV, const ObsArray& YV, int IPLOT,
            double& XMIN, double& XMAX, double& YMIN, double& YMAX,
            double& XSCL, double& YRNG) {
  static const Layout CHOICE("(3X,'*** RESIDUAL PLOT CHOICE NO.',I3,' ***')");
  static const Layout LEGX(
      "('   * * * * * * :    X,Y POINTS'/'   O O O O O O :    X, OVERLAPPING Y VALUES'/"
      "'   XMIN=',1P,D9.2,3X,'XMAX=',1P,D9.2)");
  static const Layout LEGY("('   YMIN=',1P,D9.2,3X,'YMAX=',1P,D9.2)");
  static const Layout LEGR("('   YRANGE/XRANGE=',1P,D9.2)");

  XMIN = XMAX = XV(1);
  YMIN = YMAX = YV(1);
  const int M = std::min(N, std::min(XV.capacity(), YV.capacity()));
  for (int I = 2; I <= M; ++I) {
    if (XV(I) < XMIN) XMIN = XV(I);
    if (XV(I) > XMAX) XMAX = XV(I);
    if (YV(I) < YMIN) YMIN = YV(I);
    if (YV(I) > YMAX) YMAX = YV(I);
  }
  YRNG = YMAX - YMIN;
  // With all horizontal values equal XSCL is infinite; the ratio then
  // shows as the renderer writes a non-finite value, and RPDRAW puts the
  // points in the middle column.
  XSCL = 1.0 / (XMAX - XMIN);
  const double RATIO = YRNG * XSCL;

  io.write(Unit::Console, CHOICE, {IPLOT});
  io.write(Unit::Console, LEGX, {XMIN, XMAX});
  io.write(Unit::Console, LEGY, {YMIN, YMAX});
  io.write(Unit::Console, LEGR, {RATIO});
  if (IPLOT < 0) {
    io.write(Unit::DRKOUTR, CHOICE, {IPLOT});
    io.write(Unit::DRKOUTR, LEGX, {XMIN, XMAX});
    io.write(Unit::DRKOUTR, LEGY, {YMIN, YMAX});
    io.write(Unit::DRKOUTR, LEGR, {RATIO});
  }
}

void RPDRAW(Io& io, int N, const ObsArray& XV, const ObsArray& YV, double XMIN,
            double XSCL, double YRNG, double YMAX, int IPLOT) {
  double XFAC = XSCL * 43.0;
  double XOFF = 1.0 - XMIN * XFAC;
  double YFAC = -21.0 / YRNG;
  double YOFF = 1.0 - YMAX * YFAC;
  int ICOL0 = grid_pos(XOFF + 0.5001);
  int IROW0 = grid_pos(YOFF + 0.5001);
  // No horizontal spread: every point in the middle column 22 (the bar
  // there only when the common value is 0). No vertical spread: every
  // point in the middle row 11 (the dashes there only for 0).
  if (!std::isfinite(XFAC)) {
    XFAC = 0.0;
    XOFF = 22.0;
    ICOL0 = (XMIN == 0.0) ? 22 : OFFGRID;
  }
  if (!std::isfinite(YFAC)) {
    YFAC = 0.0;
    YOFF = 11.0;
    IROW0 = (YMAX == 0.0) ? 11 : OFFGRID;
  }

  const int M = std::clamp(N, 0, std::min(XV.capacity(), YV.capacity()));
  std::array<char, NCOL> LINE{};
  for (int IROW = 1; IROW <= NROW; ++IROW) {
    if (IROW == 1 || IROW == NROW || IROW == IROW0) {
      LINE.fill(IROW == IROW0 ? '-' : '.');
    } else {
      LINE.fill(' ');
      LINE[0] = ':';
      LINE[NCOL - 1] = ':';
      if (ICOL0 >= 1 && ICOL0 <= NCOL) LINE[static_cast<std::size_t>(ICOL0 - 1)] = '|';
    }
    for (int I = 1; I <= M; ++I) {
      const int J = grid_pos(XV(I) * XFAC + XOFF + 0.5001);
      int K = grid_pos(YV(I) * YFAC + YOFF + 0.5001);
      if (K == 0) K = 1;
      if (K != IROW || J < 1 || J > NCOL) continue;
      char& c = LINE[static_cast<std::size_t>(J - 1)];
      c = (c == '*' || c == 'O') ? 'O' : '*';
    }
    ValueList<NCOL> row;
    for (std::size_t j = 0; j < LINE.size(); ++j) row << std::string_view(&LINE[j], 1);
    io.write_free(Unit::Console, row);
    if (IPLOT < 0) io.write_free(Unit::DRKOUTR, row);
  }
}

void RPLOT(Io& io, const ObsArray& XV, const ObsArray& YV, int N, int IPLOT) {
  double XMIN = 0, XMAX = 0, YMIN = 0, YMAX = 0, XSCL = 0, YRNG = 0;
  RPSCAL(io, N, XV, YV, IPLOT, XMIN, XMAX, YMIN, YMAX, XSCL, YRNG);
  RPDRAW(io, N, XV, YV, XMIN, XSCL, YRNG, YMAX, IPLOT);
  io.write_free(Unit::Console, {});
  io.pause();
}

Screen plot_menu_step(Problem& P, Io& io) {
  static const Layout PMENU(
      "(3X,'PRODUCE VARIOUS RESIDUAL ROUGH PLOTS'/3X,'USE POSITIVE VALUES FOR SCREEN-ONLY "
      "PLOTTING'/3X,'* USE NEG. VALUES FOR SCREEN AND FILE (DRKOUTR) OUTPUT * '/3X,'DEPENDING "
      "ON WEIGHTING CHOICES, NOT ALL PLOT CHOICES BELOW'/13X,'ARE ALWAYS OPERATIVE'//5X,'1:  "
      "X-RESIDUALS (RX) VS X'/5X,'2:  Y-RESIDUALS (RY) VS YCALC'/5X,'3:  Y-RESIDUALS VS "
      "X-RESIDUALS'/5X,'4:  WEIGHTED X-RESIDUALS (FNX) VS X'/5X,'5:  WEIGHTED Y-RESIDUALS "
      "(FNY) VS YCALC'/5X,'6:  WEIGHTED Y-RESIDUALS VS WEIGHTED X-RESIDUALS'/5X,'7:  WEIGHTED "
      "COMPOSITE RESIDUALS VS X'/5X,'8:  RETURN TO MENU 5'/)");
  static const Layout TITLEREC("(/2X,A78)");

  io.write(Unit::Console, PMENU);
  P.IPLOT = io.read_int();

  P.IXNEG = 0;
  P.IYNEG = 0;
  double SUMSX = P.SIGXI(1);
  SUMSX += P.SIGXI(2);
  SUMSX += P.SIGXI(3);
  SUMSX += P.SIGXI(4);
  double SUMSY = P.SIGYI(1);
  SUMSY += P.SIGYI(2);
  SUMSY += P.SIGYI(3);
  SUMSY += P.SIGYI(4);
  if (SUMSX < 1e-9) P.IXNEG = 1;
  if (SUMSY < 1e-9) P.IYNEG = 1;
  if (P.IWT != 5) P.ISAMEW = (SUMSX == SUMSY) ? 1 : 0;

  if (P.IPLOT < 0) {
    io.open(Unit::DRKOUTR);
    io.write(Unit::DRKOUTR, TITLEREC, {P.TITLE});
  }
  io.write(Unit::Console, TITLEREC, {P.TITLE});

  const int IP = (P.IPLOT == INT_MIN) ? 0 : std::abs(P.IPLOT);
  const int N = P.N;
  switch (IP) {
    case 8:
      return Screen::Menu5;
    case 2:
      if (P.IYNEG != 1) RPLOT(io, P.YCALC, P.RY, N, P.IPLOT);
      break;
    case 3:
      if (P.IXNEG != 1 && P.IYNEG != 1) RPLOT(io, P.RX, P.RY, N, P.IPLOT);
      break;
    case 4:
      if (P.IXNEG != 1 && P.ISAMEW != 1) RPLOT(io, P.XA, P.FNX, N, P.IPLOT);
      break;
    case 5:
      if (P.IYNEG != 1 && P.ISAMEW != 1) RPLOT(io, P.YCALC, P.FNY, N, P.IPLOT);
      break;
    case 6:
      if (P.IXNEG != 1 && P.IYNEG != 1 && P.ISAMEW != 1) RPLOT(io, P.FNX, P.FNY, N, P.IPLOT);
      break;
    case 7:
      RPLOT(io, P.XA, P.DI, N, P.IPLOT);
      break;
    default:  // 1, 0 and every value outside -8..8
      if (P.IXNEG != 1) RPLOT(io, P.XA, P.RX, N, P.IPLOT);
      break;
  }
  return Screen::PlotMenu;
}

}  // namespace drelk
