// The model library: every model value of the program comes from FITFUN,
// evaluated at the shared abscissa XF with the current parameters.
#include <cmath>

#include "models/kernels.h"
#include "models/models.h"

namespace drelk {

namespace {

// Polynomial A1 + A2*X + ... + ANP*X**(NP-1) by Horner's rule from the
// highest coefficient. NP < 1 has no coefficient to start from: value 0.
double polynomial(const Problem& P, Io& io, double X) {
  if (P.NP > 10) io.pause("NP MUST BE < 11");
  return kernels::polynomial(P.NP, P.A, X);
}

// The exponent argument is out of the range the model is meant for: the
// run cannot go on with these starting values.
[[noreturn]] void exponent_out_of_range(Io& io, int K, double T) {
  static const Layout RANGE(
      "(5X,'PARAMETER OUT OF RANGE; RESTA                       RT PROGRAM WITH BETTER CHOICE'/)");
  io.write_free(Unit::Console, {K, T});
  io.write(Unit::Console, RANGE);
  io.stop(StopCause::Fault, "PARAMETER OUT OF RANGE",
          "PARAMETER OUT OF RANGE; RESTA RT PROGRAM WITH BETTER CHOICE");
}

// Sums of exponentials over the pairs (A(K-1), A(K)), K even:
// RATE = true:  A(K-1)*exp(-A(K)*X); RATE = false: A(K-1)*exp(-X/A(K)).
double exponential_sum(const Problem& P, Io& io, double X, bool RATE) {
  kernels::Fault fault = kernels::Fault::None;
  int K = 0;
  double T = 0.0;
  const double Y = kernels::exponential_sum(P.NP, P.A, X, RATE, fault, K, T);
  if (fault != kernels::Fault::None) exponent_out_of_range(io, K, T);
  return Y;
}

// (1 + A2 + A3*X + A4*X**2 + A5*X**3) / (A6 + A7*X + ... + ANP*X**(NP-6)
// + 1.0E-35). With NP < 1 the denominator has no coefficient: DEN = 0.
double rational(const Problem& P, double X) { return kernels::rational(P.NP, P.A, X); }

// A1 + A2*X**A3.
double power_law(const Problem& P, Io& io, double X) {
  if (P.NP > 3) io.pause("NP MUST BE < 4");
  return kernels::power_law(P.A, X);
}

// Slots 7 to 10: the user's model when one is loaded for the slot;
// otherwise the slot is empty and the value is 0.
double user_model(const Problem& P, Io& io, double X) {
  if (P.USERM.eval != nullptr) {
    double value = 0.0;
    if (P.USERM.eval(P.USERM.ctx, P.NF, X, P.A.data(), &value)) {
      if (!std::isfinite(value)) throw ModelValueError{P.NF, X};
      return value;
    }
  }
  io.write_free(Unit::Console, {"BAD FUNCTION CHOICE"});
  return 0.0;
}

}  // namespace

bool model_defined_at(const Problem& P, double X) {
  if (P.NF != 2 && P.NF != 3) return true;
  kernels::Fault fault = kernels::Fault::None;
  int K = 0;
  double T = 0.0;
  kernels::exponential_sum(P.NP, P.A, X, P.NF == 2, fault, K, T);
  return fault == kernels::Fault::None;
}

double FITFUN(Problem& P, Io& io) {
  if (P.EVAL_LIMIT > 0 && ++P.EVALS > P.EVAL_LIMIT) throw EvaluationLimit{};
  const double X = P.XF;
  switch (P.NF) {
    case 2:
      return exponential_sum(P, io, X, true);
    case 3:
      return exponential_sum(P, io, X, false);
    case 4:
      return rational(P, X);
    case 5:
      return power_law(P, io, X);
    case 7:
    case 8:
    case 9:
    case 10:
      return user_model(P, io, X);
    default:
      return polynomial(P, io, X);
  }
}

}  // namespace drelk
