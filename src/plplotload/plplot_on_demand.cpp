// PLplot loaded when the first figure is drawn, for the program only.
//
// PLplot and the libraries it stands on (cairo, pango, freetype, qhull,
// ltdl, ... about fifteen) are needed only by --plot, yet linked into the
// program they are loaded and relocated at every start: a third of the
// start-up of `drelk --version` (docs/performance.md). The program is therefore linked with
// this file in place of libplplot: each PLplot function the figures call
// is defined here with PLplot's own declaration (from plplot.h, so that
// the compiler checks every signature) and passes its arguments on to the
// function of the same name in the library, which the first call opens
// with dlopen by its soname (the name the dynamic loader would have
// looked for) and looks up whole. The library, the Python module and the
// tests link libplplot as usual.
//
// A function the figures begin to call and this file does not define is
// an undefined reference when the program is linked: add it to
// DRELK_PLPLOT_FUNCTIONS and define it below.
//
// When the library cannot be opened, or lacks a function, the call throws
// FileError ("figure: PLplot cannot be loaded: ..."), which the writers
// report as any figure that cannot be written; the first call of a figure
// (plsexit) comes before its file is opened, so nothing is left behind.

#include <dlfcn.h>
#include <plplot/plplot.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "records/io.h"

#ifndef DRELK_PLPLOT_SONAME
#error "DRELK_PLPLOT_SONAME (the soname of libplplot, e.g. libplplot.so.17) must be defined"
#endif

// plplot.h names most functions by macros (plinit is c_plinit); the
// definitions below are of the names the library exports.
#define DRELK_PLPLOT_FUNCTIONS(X)                                                              \
  X(c_pladv) X(c_plbox) X(c_plcol0) X(c_plcont) X(c_plend) X(c_plfill) X(c_plinit)           \
  X(c_pljoin) X(c_pllab) X(c_plline) X(c_plmtex) X(c_plpoin) X(c_plptex) X(c_plschr)         \
  X(c_plscmap0n) X(c_plscol0) X(c_plscol0a) X(c_plscolbg) X(c_plsdev) X(c_plspage)           \
  X(c_plssub) X(c_plstyl) X(c_plsvpa) X(c_plvpor) X(c_plwidth) X(c_plwind) X(plgDevs)        \
  X(plsabort) X(plsexit) X(plsfile) X(pltr1)

namespace drelk::plplotload {
namespace {

// The library's functions, each of the type of its declaration.
struct Functions {
#define DRELK_MEMBER(f) decltype(&::f) f = nullptr;
  DRELK_PLPLOT_FUNCTIONS(DRELK_MEMBER)
#undef DRELK_MEMBER
};

Functions loaded;
std::atomic<bool> ready{false};
std::mutex opening;

// Opens the library and looks up every function; throws FileError when
// either fails (the call that asked throws it; a later one tries again).
void open_library() {
  void* lib = ::dlopen(DRELK_PLPLOT_SONAME, RTLD_NOW | RTLD_GLOBAL);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    throw FileError(std::string("figure: PLplot cannot be loaded: ") +
                    (why != nullptr ? why : DRELK_PLPLOT_SONAME));
  }
  Functions f;
#define DRELK_LOOKUP(name)                                                                 \
  f.name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name));                       \
  if (f.name == nullptr)                                                                   \
    throw FileError("figure: PLplot cannot be loaded: " DRELK_PLPLOT_SONAME " has no " #name);
  DRELK_PLPLOT_FUNCTIONS(DRELK_LOOKUP)
#undef DRELK_LOOKUP
  loaded = f;  // the library stays open for the rest of the run
}

// Not std::call_once: an exception leaving it unwinds through the C
// library's pthread_once, whose cleanup loads libgcc_s (the program links
// the unwinder statically), and that fails when no descriptor is left.
const Functions& library() {
  if (!ready.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(opening);
    if (!ready.load(std::memory_order_relaxed)) {
      open_library();
      ready.store(true, std::memory_order_release);
    }
  }
  return loaded;
}

}  // namespace
}  // namespace drelk::plplotload

using drelk::plplotload::library;

extern "C" {

void c_pladv(PLINT page) { library().c_pladv(page); }
void c_plbox(PLCHAR_VECTOR xopt, PLFLT xtick, PLINT nxsub, PLCHAR_VECTOR yopt, PLFLT ytick,
             PLINT nysub) {
  library().c_plbox(xopt, xtick, nxsub, yopt, ytick, nysub);
}
void c_plcol0(PLINT icol0) { library().c_plcol0(icol0); }
void c_plcont(PLFLT_MATRIX f, PLINT nx, PLINT ny, PLINT kx, PLINT lx, PLINT ky, PLINT ly,
              PLFLT_VECTOR clevel, PLINT nlevel, PLTRANSFORM_callback pltr, PLPointer pltr_data) {
  const auto& pl = library();
  // PLplot's own transformation is handed over as the library's, so that
  // the library calls it directly for every point.
  if (pltr == &::pltr1) pltr = pl.pltr1;
  pl.c_plcont(f, nx, ny, kx, lx, ky, ly, clevel, nlevel, pltr, pltr_data);
}
void c_plend(void) { library().c_plend(); }
void c_plfill(PLINT n, PLFLT_VECTOR x, PLFLT_VECTOR y) { library().c_plfill(n, x, y); }
void c_plinit(void) { library().c_plinit(); }
void c_pljoin(PLFLT x1, PLFLT y1, PLFLT x2, PLFLT y2) { library().c_pljoin(x1, y1, x2, y2); }
void c_pllab(PLCHAR_VECTOR xlabel, PLCHAR_VECTOR ylabel, PLCHAR_VECTOR tlabel) {
  library().c_pllab(xlabel, ylabel, tlabel);
}
void c_plline(PLINT n, PLFLT_VECTOR x, PLFLT_VECTOR y) { library().c_plline(n, x, y); }
void c_plmtex(PLCHAR_VECTOR side, PLFLT disp, PLFLT pos, PLFLT just, PLCHAR_VECTOR text) {
  library().c_plmtex(side, disp, pos, just, text);
}
void c_plpoin(PLINT n, PLFLT_VECTOR x, PLFLT_VECTOR y, PLINT code) {
  library().c_plpoin(n, x, y, code);
}
void c_plptex(PLFLT x, PLFLT y, PLFLT dx, PLFLT dy, PLFLT just, PLCHAR_VECTOR text) {
  library().c_plptex(x, y, dx, dy, just, text);
}
void c_plschr(PLFLT def, PLFLT scale) { library().c_plschr(def, scale); }
void c_plscmap0n(PLINT ncol0) { library().c_plscmap0n(ncol0); }
void c_plscol0(PLINT icol0, PLINT r, PLINT g, PLINT b) { library().c_plscol0(icol0, r, g, b); }
void c_plscol0a(PLINT icol0, PLINT r, PLINT g, PLINT b, PLFLT alpha) {
  library().c_plscol0a(icol0, r, g, b, alpha);
}
void c_plscolbg(PLINT r, PLINT g, PLINT b) { library().c_plscolbg(r, g, b); }
void c_plsdev(PLCHAR_VECTOR devname) { library().c_plsdev(devname); }
void c_plspage(PLFLT xp, PLFLT yp, PLINT xleng, PLINT yleng, PLINT xoff, PLINT yoff) {
  library().c_plspage(xp, yp, xleng, yleng, xoff, yoff);
}
void c_plssub(PLINT nx, PLINT ny) { library().c_plssub(nx, ny); }
void c_plstyl(PLINT nms, PLINT_VECTOR mark, PLINT_VECTOR space) {
  library().c_plstyl(nms, mark, space);
}
void c_plsvpa(PLFLT xmin, PLFLT xmax, PLFLT ymin, PLFLT ymax) {
  library().c_plsvpa(xmin, xmax, ymin, ymax);
}
void c_plvpor(PLFLT xmin, PLFLT xmax, PLFLT ymin, PLFLT ymax) {
  library().c_plvpor(xmin, xmax, ymin, ymax);
}
void c_plwidth(PLFLT width) { library().c_plwidth(width); }
void c_plwind(PLFLT xmin, PLFLT xmax, PLFLT ymin, PLFLT ymax) {
  library().c_plwind(xmin, xmax, ymin, ymax);
}
void plgDevs(PLCHAR_VECTOR** p_menustr, PLCHAR_VECTOR** p_devname, int* p_ndev) {
  library().plgDevs(p_menustr, p_devname, p_ndev);
}
void plsabort(void (*handler)(PLCHAR_VECTOR)) { library().plsabort(handler); }
void plsexit(int (*handler)(PLCHAR_VECTOR)) { library().plsexit(handler); }
void plsfile(FILE* file) { library().plsfile(file); }
void pltr1(PLFLT x, PLFLT y, PLFLT_NC_SCALAR tx, PLFLT_NC_SCALAR ty, PLPointer pltr_data) {
  library().pltr1(x, y, tx, ty, pltr_data);
}

}  // extern "C"
