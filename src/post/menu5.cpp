// Menu 5, the after-fit menu, and the residual tables of DRKOUTT.
#include "menus/menus.h"
#include "post/post.h"

namespace drelk {

// The IWT record always comes first and settles which records follow: IWT = 3 gives three (IWT,
// ISOL, SIGX with SIGY), 4 gives two, 5 gives IWT and two lines of constants, and other values
// give the IWT record alone. Nothing is opened here, so the caller opens the unit first.
void write_weighting_records(const Problem& P, Io& io, Unit u) {
  const WeightingRecords& R = weighting_records();
  io.write(u, R.IWT, {P.IWT});
  if (P.IWT == 3 || P.IWT == 4) io.write(u, R.ISOL, {P.ISOL});
  if (P.IWT == 3) io.write(u, R.SIGMAS, {P.SIGX, P.SIGY});
  if (P.IWT == 5) {
    io.write(u, R.UXUY, {P.UX, P.UY});
    io.write(u, R.PXPY, {P.PX, P.XIX, P.PY, P.XIY});
  }
}

// Prints the arrays as residual_stats left them and recomputes nothing. DRKOUTT is left open on
// return; answer 8 of menu 5 closes it.
void residual_table_block(Problem& P, Io& io) {
  static const Layout TITLEREC("(/2X,A78)");
  static const Layout LEGEND(
      "(3X,'TABLES OF X-WEIGHTS:SX; X-DATA:x; X-ADJ:X; AND'/12X,' COMPOSITE WEIGHTED "
      "RESIDUALS:DI'/3X,'TABLES OF Y-WEIGHTS:SY; Y-DATA:y; Y-ADJ:Y; AND SQUARED'/12X,' "
      "WEIGHTED RESIDUALS: SI = DI*DI'/3X,'TABLES OF X-RESIDUALS:RX; Y-RESIDUALS:RY; "
      "WEIGHTED'/12X,' X-RESIDUALS:FNX; AND WEIGHTED Y-RESIDUALS:FNY'/)");
  static const Layout XHEAD("(5X,'I',8X,'SX',13X,'x',14X,'X',12X,'DI'/)");
  static const Layout YHEAD("(/5X,'I',8X,'SY',13X,'y',14X,'Y',12X,'SI'/)");
  static const Layout RHEAD("(/5X,'I',8X,'RX',13X,'RY',14X,'FNX',12X,'FNY'/)");
  // I5 after 1X ends in column 6, right under the 'I' of the three headings; the four values then
  // end in columns 21, 36, 51 and 66.
  static const Layout ROW("(1X,I5,1P,4E15.5)");
  const Unit T = Unit::DRKOUTT;
  const int N = obs_count(P);

  io.open(T);
  io.write(T, TITLEREC, {P.TITLE});
  write_weighting_records(P, io, T);
  io.write(T, LEGEND);
  io.write(T, XHEAD);
  for (int I = 1; I <= N; ++I) io.write(T, ROW, {I, P.SIGXI(I), P.XD(I), P.XA(I), P.DI(I)});
  io.write(T, YHEAD);
  // SI is FNX2 + FNY2 and DI its signed root: FNX = 3 with FNY = -4 gives SI = 25 here and DI = 5
  // or -5 in the table above.
  for (int I = 1; I <= N; ++I) io.write(T, ROW, {I, P.SIGYI(I), P.YIN(I), P.YCALC(I), P.SI(I)});
  io.write(T, RHEAD);
  for (int I = 1; I <= N; ++I) io.write(T, ROW, {I, P.RX(I), P.RY(I), P.FNX(I), P.FNY(I)});
}

Screen menu5_step(Problem& P, Io& io, LineResults& L, const Verdict& V) {
  static const Layout MENU5(
      "(3X,'MENU #5: AFTER-FIT CHOICES'/5X,'1:  RETURN TO MENU #1: DEFAULT CHOICES'/5X,'2:  "
      "RETURN TO MENU #2: INPUT CHOICES'/5X,'3:  RETURN TO MENU #3: WEIGHT CHOICES'//5X,'4:  "
      "PLOT RESIDUALS ON SCREEN AND IN DRKOUTR; RTRN TO MENU'/5X,'5:  SHOW RESIDUAL-RELATED "
      "QUANTITIES; RETURN TO MENU'/5X,'6:  MAKE OR ADD TO RESIDUALS FILE(DRKOUTT); RETURN TO "
      "MENU'/5X,'7:  MAKE OR ADD TO OUTPUT FILE (DRKOUTF); RETURN TO MENU'/5X,'8:  EXIT FROM "
      "PROGRAM'/)");
  io.write(Unit::Console, MENU5);
  // The next fit runs the Deming phase again unless the user asks otherwise.
  P.INODEM = 0;
  P.ICH5 = io.read_int();
  switch (P.ICH5) {
    case 1:
      return Screen::Menu1;
    case 2:
      return Screen::Menu2;
    case 3:
      return Screen::Menu3Entry;
    case 4:
      // The plot menu returns to itself after each plot, so menu 5 comes back only on its answer 8
      // or -8.
      return Screen::PlotMenu;
    case 5:
      show_residual_quantities(P, io);
      return Screen::Menu5;
    case 6:
      residual_table_block(P, io);
      return Screen::Menu5;
    case 7:
      results_file_block(P, io, L, V);
      return Screen::Menu5;
    case 8:
      io.close(Unit::DRKOUTF);
      io.close(Unit::DRKOUTR);
      io.close(Unit::DRKOUTC);
      io.close(Unit::DRKOUTT);
      // This call must not return: control would fall through into default and show menu 1 with
      // the files already closed.
      io.stop(StopCause::Chosen);
    default:
      return Screen::Menu1;
  }
}

}  // namespace drelk
