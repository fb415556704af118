#include "results/fit_statistics.h"

#include <boost/math/distributions/chi_squared.hpp>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace drelk::results {

namespace {

std::string printed(const char* format, int decimals, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, decimals, v);
  return buf;
}

}  // namespace

bool sigma_weighted(const Problem& P) {
  switch (P.IWT) {
    case 3: return true;    // constant standard deviations
    case 4:                 // a constant ratio of the variances
    case 5: return false;   // the general weighting
    default: return P.ITYPE != 1;  // the file's SDs or weights; layout 1 has none
  }
}

ChiSquare chi_square(double S, double DOF) {
  ChiSquare c;
  if (!(DOF > 0.0) || !std::isfinite(DOF) || !(S >= 0.0) || !std::isfinite(S)) return c;
  c.available = true;
  c.per_dof = S / DOF;
  const boost::math::chi_squared_distribution<double> law(DOF);
  c.p_value = boost::math::cdf(boost::math::complement(law, S));
  return c;
}

std::string scaling_words(const Problem& P) {
  std::string data;
  switch (P.IWT) {
    case 3: data = "the constant standard deviations given"; break;
    case 4: data = "the data's, which only their ratio states (unit x SDs)"; break;
    case 5: data = "the data's, which the general weighting states"; break;
    default:
      data = P.ITYPE == 1   ? "the unit standard deviations of data without their own"
             : P.ITYPE == 4 ? "the data's, from the weights as given"
                            : "the data's, as given";
  }
  return "scaled by SF: the standard deviations of the parameters (and of the straight "
         "lines); not scaled: " + data;
}

void write_report_statistics(const Problem& P, Io& io, Unit u) {
  static const Layout CHI("(/5X,'REDUCED CHI-SQUARE, S/DOF (MSWD) =',1P,E14.5)");
  static const Layout PVAL("(5X,'P-VALUE OF S, CHI-SQUARE WITH',I6,' DOF =',1P,E14.5)");
  static const Layout SCALED("(/5X,A)");
  const ChiSquare c = chi_square(P.S, P.DOF);
  if (sigma_weighted(P) && c.available) {
    io.write(u, CHI, {c.per_dof});
    io.write(u, PVAL, {static_cast<std::int32_t>(P.DOF), c.p_value});
  }
  static const Layout NOT_SCALED("(5X,A)");
  std::string words = scaling_words(P);
  for (char& ch : words) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // In two records: what is scaled, what is not.
  const std::size_t cut = words.find("; ");
  io.write(u, SCALED, {words.substr(0, cut)});
  if (cut != std::string::npos) io.write(u, NOT_SCALED, {words.substr(cut + 2)});
  // The points the fit holds exact: a standard deviation of 0 in the data
  // (read as 1.0E-36).
  if (P.ITYPE == 2 && P.IWT != 3 && P.IWT != 4 && P.IWT != 5) {
    const int N = obs_count(P);
    for (int axis = 0; axis < 2; ++axis) {
      const ObsArray& SIG = axis == 0 ? P.SIGXIN : P.SIGYIN;
      std::vector<int> held;
      for (int K = 1; K <= N; ++K)
        if (SIG(K) == 1.0E-36) held.push_back(K);
      if (held.empty()) continue;
      std::string list;
      const std::size_t shown = held.size() > 10 ? 10 : held.size();
      for (std::size_t k = 0; k < shown; ++k) list += (k == 0 ? "" : ", ") + std::to_string(held[k]);
      if (held.size() > shown) list += " AND " + std::to_string(held.size() - shown) + " MORE";
      io.write(u, NOT_SCALED,
               {std::string(axis == 0 ? "X" : "Y") + " HELD EXACT (A ZERO STANDARD DEVIATION) AT " +
                (held.size() == 1 ? "OBSERVATION " : "OBSERVATIONS ") + list});
    }
  }
}

std::string value_with_sd(double value, double sd) {
  sd = std::fabs(sd);
  if (!std::isfinite(value)) return printed("%.*g", 6, value);
  if (!(sd > 0.0) || !std::isfinite(sd)) return printed("%.*g", 6, value);
  // The decimal exponent of the SD's first digit after its rounding to
  // two significant digits (0.0996 rounds to 0.10, one place up).
  int e = static_cast<int>(std::floor(std::log10(sd)));
  if (std::round(sd / std::pow(10.0, e - 1)) >= 100.0) ++e;
  const double m = std::fabs(value);
  if (m >= 1.0E6 || e < -4 || e >= 6) {
    // A common power of ten: that of the larger of value and SD.
    const int k = static_cast<int>(std::floor(std::log10(std::max(m, sd))));
    const double unit = std::pow(10.0, k);
    const int decimals = std::max(1 - (e - k), 0);
    char tail[16];
    std::snprintf(tail, sizeof tail, "1E%+03d", k);
    return "(" + printed("%.*f", decimals, value / unit) + " ± " +
           printed("%.*f", decimals, sd / unit) + ") × " + tail;
  }
  const int decimals = std::max(1 - e, 0);
  if (decimals > 0)
    return printed("%.*f", decimals, value) + " ± " + printed("%.*f", decimals, sd);
  // An SD of 10 or more: both rounded to its second significant digit.
  const double step = std::pow(10.0, e - 1);
  return printed("%.*f", 0, std::round(value / step) * step) + " ± " +
         printed("%.*f", 0, std::round(sd / step) * step);
}

}  // namespace drelk::results
