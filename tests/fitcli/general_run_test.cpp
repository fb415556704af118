// The built program run as `drelk fit` and `drelk batch` on the classic
// examples of the errors-in-variables literature, through the general
// engine's flags and keys: the parameters against the 40-digit references
// of tests/reference/solver_references.py (mpmath; York's line also
// against the closed-form iteration of York et al. 2004), their standard
// deviations, S and DOF, the adjustments of every observation against
// what they must satisfy, the summary's lines of each form, and the
// faults of a general command.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "solver/references.h"
#include "support/files.h"
#include "support/run_process.h"

namespace drelk {
namespace {

namespace ref = solver::testing::ref;
using nlohmann::json;

const std::string FIXTURES = std::string(DRELK_SOURCE_DIR) + "/tests/fitcli/general/";

// The folder of the running test, holding a copy of the fixtures: the
// runs capture their output in files of the folder they run in, so tests
// run at once never share one.
std::string dir;

test::ProcessResult run(const std::vector<std::string>& args) {
  return test::run_process(DRELK_BINARY, args, dir, "", 120);
}

class GeneralRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::make_temp_dir("drelk-general-run");
    for (const char* f : {"york.dat", "ellipse.dat", "plane.dat", "plane_cov.dat", "pressure.dat",
                          "growth.dat", "decay2.dat", "requests.jsonl"})
      test::write_file(dir + "/" + f, test::read_file(FIXTURES + f));
  }
  void TearDown() override { test::remove_tree(dir); }
};

// The JSON line of `drelk fit ... --json -`.
json fit_line(std::vector<std::string> args) {
  args.insert(args.begin(), "fit");
  args.insert(args.end(), {"--json", "-"});
  const test::ProcessResult r = run(args);
  EXPECT_TRUE(r.status == 0 || r.status == 6) << r.status << " " << r.err;
  try {
    return json::parse(r.out);
  } catch (const json::parse_error&) {
    ADD_FAILURE() << r.out << r.err;
    return json::object();
  }
}

struct Expected {
  std::vector<std::string> names;  // in the order of the reference
  std::vector<double> b, sd;       // sd 0: none (a parameter on its bound)
  double s, dof;
};

void expect_fit(const json& j, const Expected& e, double digits_b = 1e-9) {
  ASSERT_EQ(j.value("status", ""), "converged") << j.dump();
  std::map<std::string, std::size_t> at;
  for (std::size_t k = 0; k < j["parameter_names"].size(); ++k)
    at[j["parameter_names"][k].get<std::string>()] = k;
  for (std::size_t k = 0; k < e.names.size(); ++k) {
    SCOPED_TRACE(e.names[k]);
    ASSERT_EQ(at.count(e.names[k]), 1u);
    const std::size_t i = at[e.names[k]];
    EXPECT_NEAR(j["parameters"][i].get<double>(), e.b[k], digits_b * std::fabs(e.b[k]));
    if (e.sd[k] == 0.0) {
      EXPECT_TRUE(j["standard_deviations"][i].is_null());
    } else {
      EXPECT_NEAR(j["standard_deviations"][i].get<double>(), e.sd[k], 1e-6 * e.sd[k]);
    }
  }
  EXPECT_NEAR(j["s"].get<double>(), e.s, 1e-10 * e.s);
  EXPECT_EQ(j["dof"].get<double>(), e.dof);
}

// York's straight line: weights and an x-y correlation per point.
TEST_F(GeneralRun, YorksLineWithCorrelations) {
  const json j = fit_line({"york.dat", "--x", "x", "--y", "y", "--wx", "wx", "--wy", "wy",
                           "--rxy", "r", "--model", "a + b*X", "--start", "a=6,b=-0.5"});
  expect_fit(j, {{"a", "b"}, ref::york_b, ref::york_sd, ref::york_s, ref::york_dof});
  // To 10 digits of York et al.'s iteration.
  EXPECT_NEAR(j["parameters"][0].get<double>(), ref::york2004_b[0], 1e-10 * 5.46);
  EXPECT_NEAR(j["parameters"][1].get<double>(), ref::york2004_b[1], 1e-10 * 0.49);
  // Every adjusted point on the line, its correlation given back.
  const double a = j["parameters"][0], b = j["parameters"][1];
  for (const json& o : j["observations"]) {
    EXPECT_NEAR(o["adjusted_y"][0].get<double>(), a + b * o["adjusted_x"][0].get<double>(), 1e-12);
    EXPECT_NEAR(o["delta"][0].get<double>(),
                o["adjusted_x"][0].get<double>() - o["x"][0].get<double>(), 1e-15);
    EXPECT_TRUE(o["rxy"].is_number());
  }
  EXPECT_EQ(j["observations"][9]["rxy"].get<double>(), 0.9);
}

// The implicit ellipse of the ODRPACK user guide: x and y both adjusted
// onto g = 0.
TEST_F(GeneralRun, ImplicitEllipse) {
  const json j = fit_line({"ellipse.dat", "--x", "x", "--y", "y", "--weights", "none",
                           "--implicit", "c1*(X-x0)^2 + 2*c2*(X-x0)*(Y-y0) + c3*(Y-y0)^2 - 1",
                           "--start", "x0=-1,y0=-3,c1=0.09,c2=0.02,c3=0.08"});
  expect_fit(j, {{"x0", "y0", "c1", "c2", "c3"}, ref::ellipse_b, ref::ellipse_sd, ref::ellipse_s,
                 ref::ellipse_dof});
  EXPECT_TRUE(j["implicit"].get<bool>());
  std::map<std::string, double> p;
  for (std::size_t k = 0; k < 5; ++k) p[j["parameter_names"][k]] = j["parameters"][k];
  for (const json& o : j["observations"]) {
    const double u = o["adjusted_x"][0].get<double>() - p["x0"];
    const double v = o["adjusted_y"][0].get<double>() - p["y0"];
    EXPECT_NEAR(p["c1"] * u * u + 2 * p["c2"] * u * v + p["c3"] * v * v - 1, 0.0, 1e-10);
    EXPECT_NEAR(o["epsilon"][0].get<double>(),
                o["adjusted_y"][0].get<double>() - o["y"][0].get<double>(), 1e-15);
  }
}

// Two x variables and two responses, standard deviations per column.
TEST_F(GeneralRun, PlaneOfTwoXVariablesWithTwoResponses) {
  const json j = fit_line({"plane.dat", "--x", "u,v", "--y", "f,g", "--sx", "su,sv", "--sy",
                           "sf,sg", "--model", "b0 + b1*X1 + b2*X2; c0 + c1*X1 + c2*X2",
                           "--start", "b0=0.9,b1=2.07,b2=0.99,c0=-0.9,c1=1.17,c2=0.45"});
  expect_fit(j, {{"b0", "b1", "b2", "c0", "c1", "c2"}, ref::plane2_b, ref::plane2_sd,
                 ref::plane2_s, ref::plane2_dof});
  EXPECT_EQ(j["m"], 2);
  EXPECT_EQ(j["q"], 2);
  const json& o = j["observations"][3];
  ASSERT_EQ(o["adjusted_x"].size(), 2u);
  ASSERT_EQ(o["adjusted_y"].size(), 2u);
  EXPECT_EQ(o["sigma_x"], json({0.01, 0.01}));
  EXPECT_EQ(o["sigma_y"], json({0.05, 0.05}));
}

// The explicit example of the ODRPACK user guide, x exact at three points.
TEST_F(GeneralRun, ExactXWhereTheColumnSaysSo) {
  const json j =
      fit_line({"pressure.dat", "--x", "t", "--y", "p", "--weights", "none", "--fix-x", "exact",
                "--model", "b1 + b2*(exp(b3*X) - 1)^2", "--start", "b1=1500,b2=-50,b3=-0.1"});
  expect_fit(j, {{"b1", "b2", "b3"}, ref::explicit_fixed_x_b, ref::explicit_fixed_x_sd,
                 ref::explicit_fixed_x_s, ref::explicit_fixed_x_dof});
  for (const std::size_t i : {0u, 1u, 11u}) {
    EXPECT_EQ(j["observations"][i]["x_exact"], json({true}));
    EXPECT_EQ(j["observations"][i]["delta"][0].get<double>(), 0.0);
  }
  EXPECT_EQ(j["observations"][2]["x_exact"], json({false}));
  EXPECT_NE(j["observations"][2]["delta"][0].get<double>(), 0.0);
}

// Exponential growth whose rate is bounded below the data's own: the
// bound is active, the rate has no standard deviation, the other's is
// that of the fit with the rate held there.
TEST_F(GeneralRun, BoundActiveAtTheMinimum) {
  const json j = fit_line({"growth.dat", "--x", "t", "--y", "n", "--sx", "st", "--sy", "sn",
                           "--bounds", "k=:0.9", "--model", "A*exp(k*X)", "--start", "A=1,k=0.5"});
  expect_fit(j, {{"A", "k"}, ref::growth_bounded_b, ref::growth_bounded_sd, ref::growth_bounded_s,
                 ref::growth_bounded_dof});
  EXPECT_EQ(j["active_bounds"], json({nullptr, "upper"}));
  EXPECT_EQ(j["upper_bounds"], json({nullptr, 0.9}));
  EXPECT_EQ(j["lower_bounds"], json({nullptr, nullptr}));
  // The same fit with the bound far away is not held: the rate near 1.
  const json free = fit_line({"growth.dat", "--x", "t", "--y", "n", "--sx", "st", "--sy", "sn",
                              "--bounds", "k=0:5", "--model", "A*exp(k*X)", "--start", "A=1,k=0.5"});
  EXPECT_EQ(free["status"], "converged");
  EXPECT_EQ(free["active_bounds"], json({nullptr, nullptr}));
  EXPECT_NEAR(free["parameters"][1].get<double>(), 1.0, 0.02);
  EXPECT_TRUE(free["standard_deviations"][1].is_number());
}

// The summary says what was fitted, in each form.
TEST_F(GeneralRun, SummaryOfEachForm) {
  const auto summary = [](std::vector<std::string> args) {
    args.insert(args.begin(), "fit");
    return run(args);
  };
  {
    const test::ProcessResult r =
        summary({"ellipse.dat", "--x", "x", "--y", "y", "--weights", "none", "--implicit",
                 "c1*(X-x0)^2 + 2*c2*(X-x0)*(Y-y0) + c3*(Y-y0)^2 - 1", "--start",
                 "x0=-1,y0=-3,c1=0.09,c2=0.02,c3=0.08"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("data       ellipse.dat: 20 observations, X = x; y = y\n"
                         "model      0 = c1*(X-x0)^2 + 2*c2*(X-x0)*(Y-y0) + c3*(Y-y0)^2 - 1\n"
                         "           implicit: Y = y; x and y both adjusted to the curve g = 0\n"
                         "errors     none: unit standard deviations of x and y\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("status     converged ("), std::string::npos) << r.out;
  }
  {
    const test::ProcessResult r =
        summary({"growth.dat", "--x", "t", "--y", "n", "--sx", "st", "--sy", "sn", "--bounds",
                 "k=:0.9", "--model", "A*exp(k*X)", "--start", "A=1,k=0.5"});
    EXPECT_EQ(r.status, 6) << r.err;  // converged, with the warning of the bound
    EXPECT_NE(r.out.find("bounds     k <= 0.9\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("k            9.000000000E-01   on its upper bound\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" 2 k                   -        -\n"), std::string::npos) << r.out;
  }
  {
    const test::ProcessResult r =
        summary({"plane.dat", "--x", "u,v", "--y", "f,g", "--sx", "su,sv", "--sy", "sf,sg",
                 "--model", "b0 + b1*X1 + b2*X2; c0 + c1*X1 + c2*X2", "--start",
                 "b0=0.9,b1=2.07,b2=0.99,c0=-0.9,c1=1.17,c2=0.45"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("data       plane.dat: 10 observations, X1 = u, X2 = v; y = f, g\n"
                         "model      f = b0 + b1*X1 + b2*X2\n"
                         "           g = c0 + c1*X1 + c2*X2\n"
                         "           2 responses, one expression each\n"
                         "errors     the standard deviations of the data (x: su, sv; y: sf, sg)\n"),
              std::string::npos)
        << r.out;
  }
  {
    const test::ProcessResult r =
        summary({"york.dat", "--x", "x", "--y", "y", "--wx", "wx", "--wy", "wy", "--rxy", "r",
                 "--fix-x", "x", "--model", "a + b*X", "--start", "a=6,b=-0.5", "--quiet"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "drelk fit: --fix-x x: york.dat, line 3: 0.9 is not 0 or 1 (1: the x of that "
                     "observation is exact)\nTry 'drelk fit --help' for the flags.\n");
  }
}

// Faults the library's check finds, in the words of the flags.
TEST_F(GeneralRun, FaultsOfTheRequestNameTheFlag) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{"york.dat", "--x", "x", "--y", "y", "--wx", "wx", "--wy", "wy", "--rxy", "wx", "--model",
        "a + b*X", "--start", "a=6,b=-0.5"},
       "drelk fit: --rxy, the observation on line 2 of york.dat: |r| must be below 1\n"},
      {{"ellipse.dat", "--x", "x", "--y", "y", "--weights", "none", "--implicit", "X^2 - R^2",
        "--start", "R=1"},
       "drelk fit: --implicit: an implicit model g(X, Y) = 0 must use Y (for y as a "
       "function of X, give the model as y = f(X) instead)\n"},
      {{"plane.dat", "--x", "u,v", "--y", "f", "--weights", "none", "--model", "b0 + b1*X1 + X3",
        "--start", "b0=1,b1=1"},
       "drelk fit: --model: model \"b0 + b1*X1 + X3\", column 14: \"X3\": the model has 2 x "
       "variables, named X1 and X2\n"},
      {{"plane.dat", "--x", "u,v", "--y", "f", "--weights", "none", "--model", "b0 + b1*X1",
        "--start", "b0=1,b1=1", "--report", "r.txt"},
       "drelk fit: --report: the results report is the dialogue's; a fit of the general engine "
       "gives its summary and --json\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> a{"fit"};
    a.insert(a.end(), c.args.begin(), c.args.end());
    const test::ProcessResult r = run(a);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.err, std::string(c.err) + "Try 'drelk fit --help' for the flags.\n");
  }
}

// The text of an SVG file: its tags removed, its character references
// (PLplot writes every character as one) read.
std::string svg_text(const std::string& svg) {
  std::string out;
  for (std::size_t k = 0; k < svg.size();) {
    if (svg[k] == '<') {
      const std::size_t e = svg.find('>', k);
      if (e == std::string::npos) break;
      k = e + 1;
    } else if (svg.compare(k, 3, "&#x") == 0) {
      // (in UTF-8: "±" is one reference)
      const std::size_t e = svg.find(';', k);
      const unsigned long c = std::stoul(svg.substr(k + 3, e - k - 3), nullptr, 16);
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
      k = e + 1;
    } else {
      if (svg[k] != '\n') out += svg[k];
      ++k;
    }
  }
  return out;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t k = text.find(part); k != std::string::npos; k = text.find(part, k + 1)) ++n;
  return n;
}

// --plot: figures for a paper, read from the SVG's text: the title of
// the data (never the file's name; --title "" none), a legend naming the
// model by its expression with the parameters rounded by their SDs, one
// panel per response, a parameter on its bound marked, the marginal SDs
// of correlated errors said, a page too small refused.
TEST_F(GeneralRun, FigureOfEachForm) {
  const std::string tmp = dir;
  const auto figure = [&](std::vector<std::string> args, const std::string& file) {
    args.insert(args.begin(), "fit");
    args.insert(args.end(), {"--plot", tmp + "/" + file, "--quiet"});
    const test::ProcessResult r = run(args);
    EXPECT_TRUE(r.status == 0 || r.status == 6) << r.err;  // 6: the bound's warning
    return svg_text(test::read_file(tmp + "/" + file));
  };
  const std::vector<std::string> ellipse{
      "ellipse.dat", "--x", "x", "--y", "y", "--weights", "none", "--implicit",
      "c1*(X-x0)^2 + 2*c2*(X-x0)*(Y-y0) + c3*(Y-y0)^2 - 1", "--start",
      "x0=-1,y0=-3,c1=0.09,c2=0.02,c3=0.08"};
  {
    const std::string svg = figure(ellipse, "e.svg");
    EXPECT_EQ(svg.find("ellipse.dat"), std::string::npos) << svg;  // no title: the data have none
    EXPECT_NE(svg.find("curve g = 0"), std::string::npos);
    EXPECT_NE(svg.find("x and y adjusted"), std::string::npos);
    EXPECT_NE(svg.find("g = c1*(X-x0)^2"), std::string::npos);
    // (the 40-digit reference: c1 = 0.08757..., its SD 0.0041)
    EXPECT_NE(svg.find("c1 = 0.0876 ± 0.0041"), std::string::npos) << svg;
    EXPECT_NE(svg.find("x0 = -1.00 ± 0.11"), std::string::npos);
    EXPECT_EQ(svg.find("observations ± 1 SD"), std::string::npos);  // no SDs in the data
    EXPECT_EQ(count(svg, "resid"), 0u);                             // no residual panel
  }
  const std::vector<std::string> decay{
      "decay2.dat", "--x", "t", "--y", "A,B", "--sx", "st", "--sy", "sA,sB", "--model",
      "a*exp(-k*X); b*(1-exp(-k*X))", "--start", "a=100,b=80,k=0.3"};
  {
    const std::string svg = figure(decay, "d.svg");
    EXPECT_EQ(count(svg, "Parent and daughter activity of one decay (two responses, one time "
                         "axis)"),
              1u);
    EXPECT_EQ(svg.find("decay2.dat"), std::string::npos);
    // One panel per response, each with its model, the parameters it
    // uses and its residual panel; the x axis labelled once.
    EXPECT_NE(svg.find("A = a*exp(-k*X)"), std::string::npos);
    EXPECT_NE(svg.find("B = b*(1-exp(-k*X))"), std::string::npos);
    EXPECT_EQ(count(svg, "k = 0.3501 ± 0.0058"), 2u);
    EXPECT_EQ(count(svg, "a = 100.2 ± 2.2"), 1u);
    EXPECT_EQ(count(svg, "resid"), 2u);
    EXPECT_EQ(count(svg, "observations ± 1 SD"), 1u);
  }
  {
    std::vector<std::string> a = decay;
    a.insert(a.end(), {"--title", "", "--stats", "full", "--digits", "full"});
    const std::string svg = figure(a, "d2.svg");
    EXPECT_EQ(svg.find("Parent"), std::string::npos);
    EXPECT_NE(svg.find("k = 0.350"), std::string::npos);
    EXPECT_NE(svg.find("DOF = 21"), std::string::npos) << svg;
    EXPECT_NE(svg.find("χ²/DOF = "), std::string::npos);
  }
  {
    const std::string svg = figure({"plane.dat", "--x", "u,v", "--y", "f,g", "--sx", "su,sv",
                                    "--sy", "sf,sg", "--model",
                                    "b0 + b1*X1 + b2*X2; c0 + c1*X1 + c2*X2", "--start",
                                    "b0=0.9,b1=2.07,b2=0.99,c0=-0.9,c1=1.17,c2=0.45"},
                                   "p.svg");
    EXPECT_NE(svg.find("f = b0 + b1*X1 + b2*X2"), std::string::npos);
    EXPECT_NE(svg.find("g = c0 + c1*X1 + c2*X2"), std::string::npos);
    // Several x: each response against its fitted value.
    EXPECT_NE(svg.find("fitted f (at the adjusted x)"), std::string::npos);
    EXPECT_NE(svg.find("fitted g (at the adjusted x)"), std::string::npos);
    EXPECT_EQ(count(svg, "b1 = "), 1u);
  }
  {
    // Two constraints of several variables: named g1 and g2, drawn
    // against X1 without a curve.
    const std::string svg = figure({"plane.dat", "--x", "u,v", "--y", "f,g", "--sx", "su,sv",
                                    "--sy", "sf,sg", "--implicit",
                                    "Y1 - (b0 + b1*X1 + b2*X2); Y2 - (c0 + c1*X1 + c2*X2)",
                                    "--start", "b0=1,b1=2,b2=1,c0=-1,c1=1,c2=0.5"},
                                   "pi.svg");
    EXPECT_NE(svg.find("g1 = Y1 - (b0 + b1*X1 + b2*X2)"), std::string::npos) << svg;
    EXPECT_NE(svg.find("g2 = Y2 - (c0 + c1*X1 + c2*X2)"), std::string::npos);
    EXPECT_NE(svg.find("against X1; g = 0 of several variables not drawn"), std::string::npos);
    EXPECT_EQ(svg.find("curve g = 0"), std::string::npos);
  }
  {
    const std::string svg =
        figure({"growth.dat", "--x", "t", "--y", "n", "--sx", "st", "--sy", "sn", "--bounds",
                "k=:0.9", "--model", "A*exp(k*X)", "--start", "A=1,k=0.5", "--xlabel", "time (h)",
                "--legend", "below"},
               "g.svg");
    EXPECT_NE(svg.find("k = 0.9 (on its upper bound)"), std::string::npos) << svg;
    EXPECT_NE(svg.find("SDs of the free parameters"), std::string::npos);
    EXPECT_NE(svg.find("time (h)"), std::string::npos);
  }
  {
    const std::string svg =
        figure({"york.dat", "--x", "x", "--y", "y", "--wx", "wx", "--wy", "wy", "--rxy", "r",
                "--model", "a + b*X", "--start", "a=6,b=-0.5", "--legend", "none"},
               "y.svg");
    EXPECT_EQ(svg.find("observations"), std::string::npos);  // --legend none
  }
  {
    const std::string svg = figure({"york.dat", "--x", "x", "--y", "y", "--wx", "wx", "--wy",
                                    "wy", "--rxy", "r", "--model", "a + b*X", "--start",
                                    "a=6,b=-0.5"},
                                   "y2.svg");
    EXPECT_NE(svg.find("observations ± marginal SD"), std::string::npos);
    EXPECT_NE(svg.find("x-y errors correlated"), std::string::npos);
  }
  {
    std::vector<std::string> a{"fit"};
    a.insert(a.end(), decay.begin(), decay.end());
    a.insert(a.end(), {"--plot", tmp + "/small.png", "--plot-size", "3.5,2.6", "--quiet"});
    const test::ProcessResult r = run(a);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("drelk fit: --plot-size 3.5,2.6: the page is too small for the figure", 0),
              0u) << r.err;
    EXPECT_FALSE(std::ifstream(tmp + "/small.png").good());
  }
  {
    std::vector<std::string> a{"fit"};
    a.insert(a.end(), ellipse.begin(), ellipse.end());
    a.insert(a.end(), {"--plot", tmp + "/l.svg", "--log-x", "--quiet"});
    const test::ProcessResult r = run(a);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "drelk fit: --log-x: the figure of a fit of the general engine takes "
                     "--title, --xlabel, --ylabel, --plot-size, --font-scale, --legend, --stats "
                     "and --digits\nTry 'drelk fit --help' for the flags.\n");
  }
}

// drelk batch: York inline with rxy, the plane as lists of lists, and a
// request whose correlation is 1.
TEST_F(GeneralRun, BatchLines) {
  const test::ProcessResult r = run({"batch", "requests.jsonl", "--threads", "2"});
  EXPECT_EQ(r.status, 7) << r.err;  // one request is invalid
  std::istringstream in(r.out);
  std::vector<json> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(json::parse(l));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["id"], "york");
  expect_fit(lines[0], {{"a", "b"}, ref::york_b, ref::york_sd, ref::york_s, ref::york_dof});
  EXPECT_EQ(lines[1]["id"], "plane");
  expect_fit(lines[1], {{"b0", "b1", "b2", "c0", "c1", "c2"}, ref::plane2_b, ref::plane2_sd,
                        ref::plane2_s, ref::plane2_dof});
  EXPECT_EQ(lines[2]["id"], "bad");
  EXPECT_EQ(lines[2]["status"], "invalid");
  EXPECT_EQ(lines[2]["message"], "rxy[9]: |r| must be below 1");
  // The plane with correlated x errors and correlated responses, a 2 x 2
  // covariance matrix per observation for each.
  EXPECT_EQ(lines[3]["id"], "plane-correlated");
  expect_fit(lines[3], {{"b0", "b1", "b2", "c0", "c1", "c2"}, ref::plane2_correlated_b,
                        ref::plane2_correlated_sd, ref::plane2_correlated_s,
                        ref::plane2_correlated_dof});
}

// Covariance matrices of the x and y errors per observation, from columns
// row by row; mixed with standard deviations of the other side.
TEST_F(GeneralRun, CovarianceColumns) {
  const json j = fit_line({"plane_cov.dat", "--x", "u,v", "--y", "f,g", "--cov-x",
                           "cx11,cx12,cx21,cx22", "--cov-y", "cy11,cy12,cy21,cy22", "--model",
                           "b0 + b1*X1 + b2*X2; c0 + c1*X1 + c2*X2", "--start",
                           "b0=0.9,b1=2.07,b2=0.99,c0=-0.9,c1=1.17,c2=0.45"});
  expect_fit(j, {{"b0", "b1", "b2", "c0", "c1", "c2"}, ref::plane2_correlated_b,
                 ref::plane2_correlated_sd, ref::plane2_correlated_s, ref::plane2_correlated_dof});
  EXPECT_EQ(j["observations"][0]["cov_x"], json({{0.0001, 5e-05}, {5e-05, 0.0001}}));
  EXPECT_TRUE(j["observations"][0]["sigma_x"].is_null());
  const test::ProcessResult s =
      run({"fit", "plane_cov.dat", "--x", "u,v", "--y", "f,g", "--sx", "cx11,cx22", "--cov-y",
           "cy11,cy12,cy21,cy22", "--model", "b0 + b1*X1 + b2*X2; c0 + c1*X1 + c2*X2", "--start",
           "b0=0.9,b1=2.07,b2=0.99,c0=-0.9,c1=1.17,c2=0.45"});
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.out.find("errors     x: standard deviations cx11, cx22; y: covariances cy11, cy12, "
                       "cy21,\n           cy22 (row by row)\n"),
            std::string::npos)
      << s.out;
  struct Case {
    std::vector<std::string> flags;
    const char* err;
  };
  const Case cases[] = {
      {{"--sx", "cx11,cx22", "--cov-y", "cy11,cy12,cy21"},
       "--cov-y names 3 columns; 2 x 2 covariances need 4, row by row"},
      {{"--cov-y", "cy11,cy12,cy21,cy22"},
       "--cov-y without --sx or --cov-x: give the errors of both x and y"},
      {{"--sx", "cx11,cx22", "--cov-x", "cx11,cx12,cx21,cx22", "--sy", "cy11,cy22"},
       "--sx with --cov-x: give the standard deviations or the covariances of x"},
      {{"--sx", "cx11,cx22", "--cov-y", "cy11,cy12,u,cy22"},
       "--cov-y, the observation on line 2 of plane_cov.dat: not symmetric"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> a{"fit", "plane_cov.dat", "--x", "u,v", "--y", "f,g", "--model",
                               "b0 + b1*X1 + b2*X2; c0 + c1*X1 + c2*X2", "--start",
                               "b0=0.9,b1=2.07,b2=0.99,c0=-0.9,c1=1.17,c2=0.45"};
    a.insert(a.end(), c.flags.begin(), c.flags.end());
    const test::ProcessResult r = run(a);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "drelk fit: " + std::string(c.err) + "\nTry 'drelk fit --help' for the flags.\n");
  }
}

}  // namespace
}  // namespace drelk
