// Expression models of the general engine: one expression per response in
// X (X1..Xm) and, for implicit models, Y (Y1..Yq), with their derivatives
// with respect to the parameters and to every input, derived once when the
// model is made.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "drelk/solver.h"

namespace drelk::expr {

struct ExpressionSource {
  std::vector<std::string> exprs;  // q expressions (responses, or constraints g = 0)
  std::vector<std::string> names;  // the parameters, in order
  int m = 1;                       // x variables: X when 1, X1..Xm otherwise
  int q = 1;                       // responses: Y when 1, Y1..Yq otherwise (implicit only)
  bool implicit = false;
};

// The model, or null with `error` saying what is wrong (an expression that
// does not parse, an unknown name, an implicit model that does not use Y).
std::unique_ptr<solver::ModelFunction> make_expression_model(const ExpressionSource& source,
                                                             std::string& error);

}  // namespace drelk::expr
