// The Python door's request (src/python/request.cpp, without Python): the
// same FitRequest as drelk fit's for the same settings, the state of a
// Result read back whole, and every damaged state refused without a fault
// (run under the sanitizers too).
#include "python/request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "fitcli/command.h"
#include "fitcli/data_table.h"

namespace drelk::python {
namespace {

// The four lists are parallel, one entry per point, and must stay equally long. The message test
// below also counts on eight points: it drops one sy and expects "7 values and x= 8".
const std::vector<double> X{0.02, 0.06, 0.11, 0.22, 0.56, 1.10, 2.20, 4.50};
const std::vector<double> SX{0.002, 0.004, 0.006, 0.01, 0.02, 0.04, 0.08, 0.15};
const std::vector<double> Y{0.20, 0.52, 0.79, 1.08, 1.44, 1.61, 1.74, 1.79};
const std::vector<double> SY{0.02, 0.03, 0.04, 0.05, 0.05, 0.06, 0.06, 0.07};

// Splits at white space only, with no quoting, so no flag value in a case may hold a space.
std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> v;
  for (std::string w; in >> w;) v.push_back(w);
  return v;
}

// drelk fit's request for the flags on the table x, sx, y, sy.
FitRequest command_request(const std::string& flags, bool sigmas) {
  fitcli::DataTable t;
  t.file = "t.dat";
  // The names stand in the order of the columns in values; the flags pick columns by these names.
  t.names = {"x", "sx", "y", "sy"};
  t.columns = 4;
  t.values = {X, SX, Y, SY};
  std::vector<std::string> args{"t.dat", "--x", "x", "--y", "y"};
  // Without sigmas the sx and sy columns stay in the table but no flag names them.
  if (sigmas) args.insert(args.end(), {"--sx", "sx", "--sy", "sy"});
  for (const std::string& w : words(flags)) args.push_back(w);
  const fitcli::FitCommand c = fitcli::parse_fit_command(args);
  const fitcli::ModelSpec m = fitcli::parse_model(c.model_text);
  fitcli::check_parameters(c, m);
  return fitcli::build_request(c, m, t);
}

// The keyword side of the table in command_request. Both must get the same sigmas flag, or sx and
// sy differ in expect_same.
Keywords data_keywords(bool sigmas) {
  Keywords s;
  s.x = X;
  s.y = Y;
  // The comma joins both assignments into the one statement under the if.
  if (sigmas) s.sx = SX, s.sy = SY;
  return s;
}

// Compares field by field with no tolerance, as both sides must come to the same numbers from the
// same settings. EXPECT rather than ASSERT lets one run show every differing field. The thread
// count is left out, and a field added to the request needs a line here.
void expect_same(const FitRequest& a, const FitRequest& b) {
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.sx, b.sx);
  EXPECT_EQ(a.sy, b.sy);
  EXPECT_EQ(a.model.function, b.model.function);
  EXPECT_EQ(a.model.expr, b.model.expr);
  EXPECT_EQ(a.model.names, b.model.names);
  EXPECT_EQ(a.model.ln_y, b.model.ln_y);
  EXPECT_EQ(a.start, b.start);
  EXPECT_EQ(a.fixed, b.fixed);
  const Weighting &u = a.weighting, &v = b.weighting;
  EXPECT_EQ(u.kind, v.kind);
  EXPECT_EQ(u.sigma_x, v.sigma_x);
  EXPECT_EQ(u.sigma_y, v.sigma_y);
  EXPECT_EQ(u.ratio, v.ratio);
  EXPECT_EQ(u.ux, v.ux);
  EXPECT_EQ(u.uy, v.uy);
  EXPECT_EQ(u.px, v.px);
  EXPECT_EQ(u.py, v.py);
  EXPECT_EQ(u.xix, v.xix);
  EXPECT_EQ(u.xiy, v.xiy);
  const Method &m = a.method, &n = b.method;
  EXPECT_EQ(m.solution, n.solution);
  EXPECT_EQ(m.maxd, n.maxd);
  EXPECT_EQ(m.maxg, n.maxg);
  EXPECT_EQ(m.eps, n.eps);
  EXPECT_EQ(m.eps1, n.eps1);
  EXPECT_EQ(m.g, n.g);
  EXPECT_EQ(m.fac, n.fac);
  EXPECT_EQ(m.eps2, n.eps2);
  EXPECT_EQ(m.eps3, n.eps3);
  EXPECT_EQ(m.damping, n.damping);
  EXPECT_EQ(m.skip_deming, n.skip_deming);
  EXPECT_EQ(m.accurate, n.accurate);
  EXPECT_EQ(m.trust_region, n.trust_region);
  EXPECT_EQ(m.starts, n.starts);
  EXPECT_EQ(m.seed, n.seed);
}

// One group of settings written twice by hand, as flags and as keywords; a change to one needs the
// same change to the other. set is a plain function pointer, so its lambda cannot capture.
struct Case {
  const char* name;
  const char* flags;  // of drelk fit
  bool sigmas;
  void (*set)(Keywords&);  // the same in keywords
};

// The order matters: the covariance test takes entry 0, and states() keeps this order for the
// tests that index it.
const Case CASES[] = {
    {"expression", "--model Vmax*X/(Km+X) --start Vmax=2,Km=0.3", true,
     [](Keywords& s) {
       s.model = "Vmax*X/(Km+X)";
       s.start_given = true;
       s.start_names = {"Vmax", "Km"};
       s.start_values = {2, 0.3};
     }},
    {"start as a list, fixed", "--model Vmax*X/(Km+X) --start Vmax=1.9,Km=0.3 --fix Vmax", true,
     [](Keywords& s) {
       // No start_names here: the values go by position, so they must follow the model's
       // parameters, Vmax then Km, to match the named starts in the flags.
       s.model = "Vmax*X/(Km+X)";
       s.start_given = true;
       s.start_values = {1.9, 0.3};
       s.fix = {"Vmax"};
     }},
    {"built-in, dialogue starts, settings", "--model power --weights constant:0.01,0.02 "
                                            "--max-general 50 --fac 0.001 --g 0.5 --trust-region",
     false,
     [](Keywords& s) {
       // start_given stays unset and the flags have no --start, so both sides must find the same
       // starting values themselves.
       s.model = "power";
       s.weights = "constant:0.01,0.02";
       s.max_general = 50;
       s.fac = 0.001;
       s.g = 0.5;
       s.trust_region = true;
     }},
    {"rational with its starts", "--model rational:1/1 --weights none --start "
                                 "A3=1,A6=0.5,A7=1",
     false,
     [](Keywords& s) {
       s.model = "rational:1/1";
       s.weights = "none";
       s.start_given = true;
       s.start_names = {"A3", "A6", "A7"};
       s.start_values = {1, 0.5, 1};
     }},
    {"lines, ratio", "--model line --weights ratio:2 --solution both", false,
     [](Keywords& s) {
       s.model = "line";
       s.weights = "ratio:2";
       // The number 3 is the keyword form of "--solution both".
       s.solution = 3;
     }},
    {"general weighting, ln y, every switch",
     "--model line --weights general:0,0.01,1,1,0,1 --ln-y --damping --accurate --starts 3 "
     "--seed 9 --max-deming 5 --eps-deming 1e-5 --eps-general 1e-9 --eps-derivative 1e-8 "
     "--eps-s 1e-11",
     false,
     [](Keywords& s) {
       s.model = "line";
       s.weights = "general:0,0.01,1,1,0,1";
       s.ln_y = s.damping = s.accurate = true;
       s.starts = 3;
       s.seed = 9;
       s.max_deming = 5;
       s.eps_deming = 1e-5;
       s.eps_general = 1e-9;
       s.eps_derivative = 1e-8;
       s.eps_s = 1e-11;
     }},
};

TEST(PythonRequest, TheRequestOfDrelkFitAndItsDigits) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    Keywords s = data_keywords(c.sigmas);
    c.set(s);
    const auto p = prepare(s);
    const FitRequest q = command_request(c.flags, c.sigmas);
    expect_same(p->request, q);
    // The thread count is set on a copy, after the requests were compared. The two fits must then
    // agree exactly, not just within a tolerance.
    FitRequest q1 = q;
    q1.method.threads = 1;
    const FitResult a = run(*p).result, b = fit(q1);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.params, b.params);
    EXPECT_EQ(a.sd, b.sd);
    EXPECT_EQ(a.covariance, b.covariance);
  }
}

TEST(PythonRequest, TheUnscaledCovarianceIsTheScaledOverSDof) {
  Keywords s = data_keywords(true);
  CASES[0].set(s);
  const Outcome o = run(*prepare(s));
  // An ASSERT, since the loops below index a 2 by 2 matrix, one row each for Vmax and Km.
  ASSERT_EQ(o.cov_unscaled.size(), 2u);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      EXPECT_NEAR(o.cov_unscaled[i][j] * o.result.s / o.result.dof, o.result.covariance[i][j],
                  1e-12 * std::fabs(o.result.covariance[i][j]));
}

// A straight line y = b0 + b1*x, for the state of a custom model.
class Line final : public solver::ModelFunction {
 public:
  // Fills out[i] for each of the n points; with b = {0.1, 0.3} and u = 2.2 it gives 0.76.
  bool values(const double* b, const double* u, std::size_t n, double* out) override {
    for (std::size_t i = 0; i < n; ++i) out[i] = b[0] + b[1] * u[i];
    return true;
  }
};

// Fits every case again at each call and returns the states in the order of CASES.
std::vector<std::string> states() {
  std::vector<std::string> out;
  for (const Case& c : CASES) {
    Keywords s = data_keywords(c.sigmas);
    c.set(s);
    const auto p = prepare(s);
    out.push_back(write_state(*p, run(*p)));
  }
  return out;
}

TEST(PythonRequest, AStateReadsBackWhole) {
  for (const std::string& st : states()) {
    std::shared_ptr<const Prepared> p;
    Outcome o;
    read_state(st, nullptr, p, o);
    // Writing the state again and comparing bytes checks all that write_state stores, without a
    // list of fields.
    EXPECT_EQ(write_state(*p, o), st);
  }
  Keywords s = data_keywords(true);
  s.custom = std::make_shared<Line>();
  s.custom_name = "line";
  s.names = {"b0", "b1"};
  s.start_given = true;
  s.start_values = {0.1, 0.3};
  // The start of b1, 0.3, lies inside its bounds 0 to 1.
  s.bounds = {Bound{"b1", 0.0, 1.0}};
  const auto p = prepare(s);
  const Outcome o = run(*p);
  EXPECT_EQ(o.result.method, drelk::MethodRun::engine);
  const std::string st = write_state(*p, o);
  std::shared_ptr<const Prepared> p2;
  Outcome o2;
  // A new Line, not the one that was fitted: the caller supplies the function when a state is
  // read.
  read_state(st, std::make_shared<Line>(), p2, o2);
  EXPECT_EQ(write_state(*p2, o2), st);
  // A state of a custom model needs its model back, and the other way.
  EXPECT_THROW(read_state(st, nullptr, p2, o2), RequestError);
  EXPECT_THROW(read_state(states()[0], std::make_shared<Line>(), p2, o2), RequestError);
}

TEST(PythonRequest, EveryDamagedStateIsRefusedOrRead) {
  const std::string good = states()[1];
  std::shared_ptr<const Prepared> p;
  Outcome o;
  int refused = 0, read = 0;
  // Only RequestError counts as a refusal; any other exception leaves the lambda and fails the
  // test. p and o are shared by all attempts, so each read meets what the last one left there.
  const auto attempt = [&](const std::string& bytes) {
    try {
      read_state(bytes, nullptr, p, o);
      ++read;
    } catch (const RequestError&) {
      ++refused;
    }
  };
  // Every proper prefix, the empty one included, must be refused, so the count equals the length.
  for (std::size_t k = 0; k < good.size(); ++k) attempt(good.substr(0, k));
  EXPECT_EQ(refused, static_cast<int>(good.size()));
  for (std::size_t k = 0; k < good.size(); ++k)
    for (unsigned char flip : {0x01, 0x80, 0xff}) {
      // A fresh copy, so just one byte is damaged at a time. A byte 0x31 becomes 0x30, 0xb1 and
      // 0xce in turn.
      std::string bad = good;
      bad[k] = static_cast<char>(static_cast<unsigned char>(bad[k]) ^ flip);
      attempt(bad);
    }
  // The prefixes alone gave good.size() refusals, so more means that some flips were refused too.
  // Others still leave a readable state, hence read above 0.
  EXPECT_GT(refused, static_cast<int>(good.size()));
  EXPECT_GT(read, 0);
}

TEST(PythonRequest, MessagesNameTheKeyword) {
  struct Bad {
    void (*set)(Keywords&);
    const char* words;
  };
  // Each entry spoils one thing in a line model with sigmas; fixing both A1 and A2, for instance,
  // leaves nothing to fit.
  const Bad cases[] = {
      {[](Keywords& s) { s.sx.clear(), s.sy.clear(); }, "weights= is missing"},
      {[](Keywords& s) { s.model = "poly:x"; }, "model=poly:x"},
      {[](Keywords& s) { s.weights = "ratio:0"; }, "weights=ratio:0"},
      {[](Keywords& s) { s.start_given = true, s.start_values = {1}; }, "start= holds 1 values"},
      {[](Keywords& s) { s.fix = {"A1", "A2"}; }, "fix="},
      {[](Keywords& s) { s.sy.pop_back(); }, "sy= holds 7 values and x= 8"},
  };
  for (const Bad& b : cases) {
    Keywords s = data_keywords(true);
    s.model = "line";
    b.set(s);
    try {
      (void)prepare(s);
      // Reached only when prepare accepts the bad keywords; it records the failure and lets the
      // other cases run.
      ADD_FAILURE() << b.words;
    } catch (const RequestError& e) {
      EXPECT_NE(std::string(e.what()).find(b.words), std::string::npos) << e.what();
      // A message must not speak of command-line flags, which a caller using keywords never typed.
      EXPECT_EQ(std::string(e.what()).find("--"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace drelk::python
