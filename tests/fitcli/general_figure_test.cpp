// The residual panels of the general figures: the squares of the
// standardised residuals (each observation's part of S, as the figure
// computes it from the adjustments and the request's weights) add up to
// the S the engine minimised, for every form of weights: standard
// deviation columns of several x and y, covariance matrices, weights with
// x-y correlations, exact x without weights.
#include "results/general_figure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "fitcli/command.h"
#include "fitcli/data_table.h"
#include "fitcli/general_request.h"

namespace drelk {
namespace {

const std::string FIXTURES = std::string(DRELK_SOURCE_DIR) + "/tests/fitcli/general/";

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> v;
  for (std::string w; in >> w;) v.push_back(w);
  return v;
}

TEST(GeneralFigure, ResidualSquaresAddUpToS) {
  struct Case {
    const char* file;
    const char* args;
  };
  const Case cases[] = {
      {"plane.dat",
       "--x u,v --y f,g --sx su,sv --sy sf,sg --model b0+b1*X1+b2*X2;c0+c1*X1+c2*X2 "
       "--start b0=1,b1=2,b2=1,c0=-1,c1=1,c2=0.5"},
      {"plane_cov.dat",
       "--x u,v --y f,g --cov-x cx11,cx12,cx21,cx22 --cov-y cy11,cy12,cy21,cy22 "
       "--model b0+b1*X1+b2*X2;c0+c1*X1+c2*X2 --start b0=1,b1=2,b2=1,c0=-1,c1=1,c2=0.5"},
      {"york.dat", "--x x --y y --wx wx --wy wy --rxy r --model a+b*X --start a=6,b=-0.5"},
      {"pressure.dat",
       "--x t --y p --weights none --fix-x exact --model b1+b2*(exp(b3*X)-1)^2 "
       "--start b1=1500,b2=-50,b3=-0.1"},
      {"ellipse.dat",
       "--x x --y y --weights constant:0.1,0.15 --implicit "
       "c1*(X-x0)^2+2*c2*(X-x0)*(Y-y0)+c3*(Y-y0)^2-1 --start x0=-1,y0=-3,c1=0.09,c2=0.02,c3=0.08"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    const std::string path = FIXTURES + k.file;
    const fitcli::FitCommand c = fitcli::parse_fit_command(words(path + " " + k.args));
    const fitcli::GeneralModel m = fitcli::parse_general_model(c);
    const fitcli::DataTable t = fitcli::read_data_table(path);
    FitRequest q = fitcli::build_general_request(c, m, t);
    q.method.threads = 1;
    const FitResult r = fit(q);
    ASSERT_EQ(r.status, drelk::Status::converged) << r.message;
    double s = 0.0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(t.rows()); ++i)
      s += results::observation_part_of_s(q, r, i);
    EXPECT_NEAR(s, r.s, 1e-10 * r.s);
  }
}

}  // namespace
}  // namespace drelk
