// The statistics a reader of a fit to data with known standard
// deviations expects beside S and SF, and the way a value is written with
// its standard deviation in a figure for a paper.
#pragma once

#include <string>

#include "records/io.h"
#include "state/problem.h"

namespace drelk::results {

// True when the fit weights the data by standard deviations the user
// states: those of the data file (or its weights, the inverse variances)
// or constant ones (menu 3 answer 3). Unit standard deviations, a
// constant ratio of the variances and the general weighting give S no
// scale of its own, so that it has no chi-square law to be judged by.
bool sigma_weighted(const Problem& P);

// S judged as a chi-square variate with DOF degrees of freedom, as it is
// when the model is right and the standard deviations are those of the
// data: its reduced value S/DOF (chi-square per degree of freedom, the
// MSWD of geochronology) and the p-value P(chi-square(DOF) >= S), the
// probability of a scatter at least as large. `available` is false for
// DOF <= 0 or an S that is not a finite number >= 0.
struct ChiSquare {
  bool available = false;
  double per_dof = 0.0;
  double p_value = 0.0;
};
ChiSquare chi_square(double S, double DOF);

// Which standard deviations include the scatter of the fit (SF) and
// which are used as given, in words: "scaled by SF: the parameters' (and
// the straight lines'); not scaled: the data's" and, for data without
// standard deviations of their own, what stands in for them.
std::string scaling_words(const Problem& P);

// The records a report of `drelk fit --report` adds after the results
// block of a fit with residual statistics: for data weighted by their
// standard deviations the reduced chi-square and the p-value of S, then
// the line of scaling_words, upper case as the report is written, and
// which points the fit holds exact (a standard deviation of 0 in the data).
void write_report_statistics(const Problem& P, Io& io, Unit u);

// A value with its standard deviation as a paper writes it: the SD to two
// significant digits and the value to the same decimal place
// ("0.252 ± 0.092", "1230 ± 45"); values of 1E+6 or more, or of an SD
// below 1E-4, with a common power of ten ("(2.496 ± 0.020) × 1E+07").
// Without a usable SD (zero, not finite) the value to 6 significant
// digits alone.
std::string value_with_sd(double value, double sd);

}  // namespace drelk::results
