// The iterative fitting engine DEMGLS: Deming steps, then the general
// method on the exact weighted sum of squares of adjusted points, with
// re-weighting under the general weighting; the common step solution with
// Levenberg-Marquardt damping; the results report RESOUT.
//
// The engine's arguments are the problem-state fields of the same names
// (IPRIT, IPRDAT, IDQUIET, ITD, ILM, INODEM, KRW, IWT, VX, VY, XIX, XIX2,
// XIY, XIY2, UX2, UY2, PX2, PY2, EPS1, EPS2, EPS3, RDF, IERR, MAXG, SXE,
// SYE, SXYE, DA, SDA, RSDA, CORM, ASDA, ITER), grouped in Problem.
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/verdict.h"
#include "models/models.h"
#include "records/io.h"
#include "state/problem.h"

namespace drelk {

// How the last engine call ended, kept for the writers of results; the
// engine itself never reads it.
enum class EngineEnd { Converged, NotConverged, Singular, Refused, ReweightingFailed, NoValue };

// What the engine keeps from one call to the next. Owned by the session;
// every element starts at zero. Only the engine (demgls.cpp, step.cpp)
// writes it (the result writers read END, CINV and F2COV after a fit);
// several values carry over into the next fit where noted, as the method
// prescribes.
struct EngineState {
  // CMAT: system matrix of the current step, the Deming normal matrix or
  // the second-derivative matrix of S; the phase fills at least its upper
  // triangle, STPSOL mirrors and damps it. BVEC: right-hand side of the
  // step (Deming: sum of -df/dA * R * W; general: the gradient of S).
  // DFDA: the parameter derivatives at one point (DERPAR), negated by the
  // Deming step. CINV: inverse of the last solved (damped) CMAT; the final
  // statistics build the covariances 2*RDF*S*CINV from it, so after an
  // early end in the first general iteration it is the last Deming matrix.
  EngineEnd END = EngineEnd::Converged;  // how the last call ended
  // A call that ended on a singular system or a guard (IERR = 1, END not
  // NotConverged): its end in words, as its last console record says it
  // with the runs of blanks collapsed ("SINGULAR MATRIX !!: TRY DIFFERENT
  // PARAMETER CHOICES"), set where the end is decided (set_end_words);
  // empty otherwise. The library's result reads it as its message.
  std::array<char, 160> END_WORDS{};
  Matrix CMAT;   // system matrix of the current step
  ParArray BVEC; // right-hand side
  ParArray DFDA; // parameter derivatives at one point
  Matrix CINV;   // inverse of the last solved (damped) system
  // SCUR: S of the current step; SXW, SYW: its x and y parts (handed to
  // SXE, SYE by STPSOL). SPREV: S of the previous solved step, for RELCH;
  // set to 1 at the start of a Deming phase and otherwise carried over
  // from the previous call. SOLD: SXYE before the current step (0 in the
  // first Deming step). DSREL: (SXYE - SOLD)/SXYE, positive when S grew;
  // the damping and the Deming S test read it.
  double SCUR = 0, SXW = 0, SYW = 0, SPREV = 0, SOLD = 0, DSREL = 0;
  // RELCH: |SCUR - SPREV|/SPREV, the relative change of S, tested against
  // EPS3 by the general update and against 3.0E-11 by the re-weighting.
  double RELCH = 0;
  bool HAVE_SPREV = false;  // no relative change is formed before the first S
  // Damping state
  // XLAM: the Levenberg-Marquardt factor lambda (0 in the first two
  // Deming steps, 0.001 in the third, then times 10 after a growth of S
  // and times 0.1 after a decrease; always 0 in the general phase). IACC:
  // 1 the step is accepted, 0 rejected (S grew). NSLOW: accepted steps
  // whose relative decrease of S was below 0.1; one ends the Deming phase.
  // It is reset by a growth of S and at the end of a Deming phase with
  // ILM = 1, not at the start of a call. CSAV, ASAV: undamped matrix and
  // parameters of the last accepted step, restored after a rejection.
  double XLAM = 0;
  int IACC = 0, NSLOW = 0;
  Matrix CSAV;
  ParArray ASAV;
  // ISING: singular flag from LINSYS (NP >= 3); STPSOL clears it again.
  int ISING = 0;
  // Difference tables of the general method
  // H(I) = |A(I)*FAC + 1.0E-50| (difference_step): difference step of
  // parameter I, relative to the typical size of the parameters for a free
  // parameter at zero (kernels::step_base), formed
  // for all I before any perturbed evaluation. SXP1 .. SYM1: x and y parts
  // of S with A(I) moved by +H(I) or -H(I); SXP2 .. SYM2 (I < J): with A(I)
  // and A(J) both moved by +H or both by -H. XKEEP: the adjusted abscissae
  // of the unperturbed evaluation, copied into XA before the step is
  // solved.
  ParArray H;
  ParArray SXP1, SYP1, SXM1, SYM1;  // Sx(+i), Sy(+i), Sx(-i), Sy(-i)
  Matrix SXP2, SYP2, SXM2, SYM2;    // Sx(+i+j), Sy(+i+j), Sx(-i-j), Sy(-i-j)
  ObsArray XKEEP;
  // The independent sums of one general iteration handed to SSBATCH: the
  // NP**2 + NP + 1 of the method and room for 2*NP more.
  std::array<SumSpec, 1 + 2 * MAXPAR + MAXPAR * (MAXPAR - 1) + 2 * MAXPAR> SUMS{};
  // Per-observation terms of a Deming step computed on the workers, for
  // one block of DEMING_BLOCK observations at a time, a column of the
  // block per quantity: the effective weights, the weighted residuals,
  // the two parts of S and the NP signed parameter derivatives.
  static constexpr int DEMING_BLOCK = 1 << 16;
  static constexpr int DEMING_ROW = MAXPAR + 4;
  // Sized by size_engine; while empty the Deming steps stay serial.
  std::vector<double> TERMS;
  // The terms of the sums of a batch while the workers form them (see
  // SSBATCH): room for every sum of a batch over BATCH_TERMS / (2 * sums)
  // observations at a time. Sized by size_engine; while empty the sums of
  // a batch are formed on the calling thread.
  static constexpr int BATCH_TERMS = 1 << 20;
  std::vector<double> BATCH;
  // SUMR: early-end sum of (old ASDA + new ASDA)/new ASDA; |SUMR| < 1E-5
  // ends the phase unsolved. SUMD: sum of |ASDA|, tested against EPS2.
  // F2COV: covariance scale 2*RDF*S of the final statistics. NCONV: 1 when
  // some |DA/A| of the applied general step exceeds EPS1.
  double SUMR = 0, SUMD = 0, F2COV = 0;
  int NCONV = 0;
  // WORK: copy of CMAT handed to LINSYS, which destroys it.
  Matrix WORK;  // copy of the system matrix handed to LINSYS
  // Sx(+i), Sy(+i), Sx(-i), Sy(-i) with the half steps H(i)/2, for the
  // extrapolated gradient (P.ACCURATE) and the accuracy check.
  ParArray SXP1H, SYP1H, SXM1H, SYM1H;
  // The checks of the last fit: cleared at the start of every fit (dispatch
  // and DEMGLS), filled by CHKFIT at the final statistics; read by
  // write_verdict after the convergence line, by the results file (menu 5
  // answer 7) and by the JSON and figure writers.
  Verdict VERDICT;
  // How the trust-region general method ended (TrustEnd::None for the
  // default method); CHKFIT copies it into VERDICT.
  TrustEnd TR_END = TrustEnd::None;
  // The scale of each parameter at the end of a trust-region fit,
  // sqrt(S/|J(.,I)|**2) (J the Jacobian of the effective residuals: the
  // change of A(I) alone that would change S by about S), below which a
  // parameter's difference steps are not taken relative to its own value
  // (a parameter near 0 would move S only within rounding); 0 otherwise.
  // Set by the trust-region method, cleared at the start of every fit.
  ParArray HSCALE;
  // The gradient of S at the end of a trust-region fit by the envelope
  // theorem (every abscissa at the minimum of its distance), for check 4
  // in place of the differences of S, whose sums re-adjust each abscissa
  // by one Newton move only; HAVE_GRADIENT false otherwise (cleared at the
  // start of every fit).
  ParArray GRADIENT;
  bool HAVE_GRADIENT = false;
};

// Sizes the engine's observation arrays for cap observations and its
// block of per-point Deming terms (start-up). workers = false: a fit whose
// loops all run on the calling thread (Problem::WORKERS stays nullptr),
// which never uses TERMS and BATCH, the scratch of the workers: they stay
// empty, so that a small fit does not allocate and clear them.
void size_engine(EngineState& E, int cap, bool workers = true);
// Every value of E back to 0, its arrays kept at their capacity.
void clear_engine(EngineState& E);

// E.END_WORDS = words (cut to its capacity less one).
void set_end_words(EngineState& E, std::string_view words);
// The words of a console record as they end a fit: its last line with
// text, without the blanks around it and with every run of blanks
// collapsed to one (the fixed columns of the records say nothing).
std::string end_words_of(const Layout& record, std::initializer_list<Value> values);

// One complete fit: the Deming phase (skipped when INODEM = 1), then the
// general phase with the final statistics. Expects the weighting step's
// VX, VY, WX, WY, SIGXI, SIGYI, with ITD = 0 and IERR = 0. On return
// IERR = 0 (results in SXE .. ITER, A, XA; XA holds the adjusted
// abscissae, INODEM = 1) or IERR = 1 (singular system, no convergence,
// failed re-weighting, or N, NP, NOUT, IOUT beyond the arrays; A as
// reached). Under IWT = 5 it also leaves the re-weighted VX, VY, WX, WY,
// SIGXI, SIGYI and KRW. XF, the kernels' cells and E change on the way.
void DEMGLS(Problem& P, Io& io, EngineState& E);

// The difference step H(I) of parameter I in the general method and its
// checks: |B*FAC + 1.0E-50|, B = A(I), or for a free parameter at zero the
// typical size of the model's parameters (kernels::step_base); at the end
// of a trust-region fit B is at least the parameter's scale E.HSCALE(I).
double difference_step(const Problem& P, const EngineState& E, int I);

// The checks of a fit of the general method at its final parameters, made
// after its standard deviations and correlations: fills E.VERDICT (see
// engine/verdict.h). Evaluates S 4*(free parameters) + 1 times and the
// model twice per observation; moves nothing the reports print.
void CHKFIT(Problem& P, Io& io, EngineState& E);

// The records of a checked fit, written right after its convergence line:
// one saying that the extrapolated gradient was used (when it was), then
// one warning record per failed check. Nothing for an unchecked fit.
void write_verdict(Io& io, Unit u, const Verdict& V);

// The step solution shared by every engine step: relative change of S,
// per-step printing, damping, assembly and inversion of CMAT into CINV,
// increments DA = G*CINV*BVEC. Expects CMAT (upper triangle at least),
// BVEC, SCUR, SXW, SYW, SXYE and SOLD filled by the phase. Returns false
// on the singular-matrix exit, with its message written and IERR = 1.
// Leaves RELCH, SPREV, DSREL, SXE, SYE, the damping state (XLAM, IACC,
// NSLOW, CSAV; A back at ASAV after a rejection; ITD = MAXD after a slow
// step), CINV and DA.
bool STPSOL(Problem& P, Io& io, EngineState& E);

// The results report. IFLAG 0: short console block; 1: long console
// block; >= 2: DRKOUTF block; negative: long console block then the file
// block. Prints elements 1..NP (none for NP <= 0); computes and changes
// nothing.
void RESOUT(Io& io, double SXE, double SYE, double SXYE, const ParArray& A,
            const ParArray& DA, const ParArray& SDA, const ParArray& RSDA,
            const Matrix& CORM, const ParArray& ASDA, int IFLAG, int NP);

}  // namespace drelk
