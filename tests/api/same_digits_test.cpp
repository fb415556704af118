// A library fit gives the numbers of the dialogue: each case is a bundled
// example, an end-to-end session that ends in a fit, or a session of
// tests/api/sessions/ for the settings no other session makes, run as the
// program runs it (in this process, with --json), and the request that
// states what the session's answers state. The parameters, deviations, S, SF and
// the status must be the very doubles of the session's JSON line, and the
// method's own text (the results report), asked for, must be the
// session's console text of that fit, character for character; not asked
// for, there is none and the numbers are the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "drelk/fit.h"
#include "support/files.h"
#include "support/in_process.h"

namespace drelk {
namespace {

using json = nlohmann::json;

// The observations of a data file of layout 1 to 4 as a request holds
// them: the numbers as written, never as the program has read them.
void load(FitRequest& q, const std::string& path, int layout) {
  // The first line is taken as the title and is not searched for numbers.
  std::istringstream in(test::read_file(path));
  std::string line;
  std::getline(in, line);
  // getline splits at the line feed only, so a file with CRLF ends would leave a carriage return
  // at the end of the title.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  q.title = line;
  std::vector<double> v;
  // The numbers of all the lines go into one flat list, so only their order counts and not how
  // they are spread over lines. Commas become blanks first; a carriage return is white space to
  // the stream and drops out by itself.
  while (std::getline(in, line)) {
    for (char& c : line)
      if (c == ',') c = ' ';
    std::istringstream row(line);
    std::string tok;
    while (row >> tok) v.push_back(std::strtod(tok.c_str(), nullptr));
  }
  if (layout == 1 || layout == 2) {
    // Layout 1 holds x y for each point, layout 2 holds x sx y sy: the row "1 0.1 2 0.2" gives x
    // 1, sx 0.1, y 2 and sy 0.2.
    const std::size_t per = layout == 1 ? 2 : 4;
    // An incomplete group at the end is left out: seven numbers of layout 1 give three points.
    for (std::size_t i = 0; i + per <= v.size(); i += per) {
      q.x.push_back(v[i]);
      if (layout == 1) {
        q.y.push_back(v[i + 1]);
      } else {
        q.sx.push_back(v[i + 1]);
        q.y.push_back(v[i + 2]);
        q.sy.push_back(v[i + 3]);
      }
    }
    return;
  }
  // Layouts 3 and 4: every (x, y) row, then every uncertainty row.
  const std::size_t n = v.size() / 4;
  // Each point has four numbers, two in each half of the list. With 12 numbers n is 3, and the
  // point i = 1 takes x and y from v[2] and v[3] and its uncertainties from v[8] and v[9]. Layout
  // 3 puts those into sx and sy, layout 4 into wx and wy.
  for (std::size_t i = 0; i < n; ++i) {
    q.x.push_back(v[2 * i]);
    q.y.push_back(v[2 * i + 1]);
    (layout == 3 ? q.sx : q.wx).push_back(v[2 * (n + i)]);
    (layout == 3 ? q.sy : q.wy).push_back(v[2 * (n + i) + 1]);
  }
}

// One comparison of a session with a request. The answers and args drive the session, state fills
// in the request, so a setting has to be stated on both sides or the two fits differ.
struct Case {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::string dir;      // under the source folder
  const char* data;     // in dir
  const char* answers;  // in dir
  int layout;
  // Called after load has filled in the observations, and it may change any part of the request.
  std::function<void(FitRequest&)> state;  // what the answers state
  std::vector<std::string> args{};          // more options of the session
  // When null, no --models option is passed.
  const char* models = nullptr;             // --models, in dir
  // Counts the lines of the session's JSON file from 0. The cases below all leave it at 0, so
  // later fits of a session are not compared.
  int fit = 0;                              // which fit of the session (0: the first)
};

Weighting constant(double sx, double sy) {
  Weighting w;
  w.kind = WeightingKind::Constant;
  w.sigma_x = sx;
  w.sigma_y = sy;
  return w;
}

// The arguments come in pairs, x before y: general(0, 0.05, 0.01, 0.02, 0, 1) sets uy to 0.05, px
// to 0.01, py to 0.02 and xiy to 1.
Weighting general(double ux, double uy, double px, double py, double xix, double xiy) {
  Weighting w;
  w.kind = WeightingKind::General;
  w.ux = ux;
  w.uy = uy;
  w.px = px;
  w.py = py;
  w.xix = xix;
  w.xiy = xiy;
  return w;
}

// For the kinds that need no numbers of their own here, such as Data, Ratio and None; the other
// fields keep their defaults.
Weighting kind(WeightingKind k) {
  Weighting w;
  w.kind = k;
  return w;
}

// The flow meter line of several sessions: menu 2 (or 1) with NF = 1,
// NP = 2 and the start-up values, constant sigmas 0.05 and 0.1.
void flow_line(FitRequest& q, int solution) {
  // Sets model, weighting and solution but no start. Cases that differ in a setting call this
  // first and then change the field, since a later call would overwrite the solution.
  q.model = Model::builtin(1, 2);
  q.weighting = constant(0.05, 0.1);
  q.method.solution = solution;
}

const char* const E2E = "tests/e2e/";

std::vector<Case> cases() {
  std::vector<Case> c;
  // Joins by plain concatenation, so E2E has to end with a slash. The cases under "examples" and
  // "tests/api" name their folder in full.
  auto d = [](const char* s) { return std::string(E2E) + s; };
  c.push_back({"example_line", "examples", "line.dat", "line.answers", 1,
               [](FitRequest& q) { flow_line(q, 3); }});
  c.push_back({"example_power", "examples", "power.dat", "power.answers", 1,
               [](FitRequest& q) {
                 q.model = Model::builtin(5, 3);
                 q.start = {0.5, 2, 0.6};
                 q.weighting = constant(0.2, 0.3);
               }});
  c.push_back({"example_decay", "examples", "decay.dat", "decay.answers", 1,
               [](FitRequest& q) {
                 // The second argument of builtin is the number of parameters, and start has one
                 // value for each: four here.
                 q.model = Model::builtin(2, 4);
                 q.start = {60, 1.5, 15, 0.1};
                 q.weighting = general(0, 0.05, 0.01, 0.02, 0, 1);
               }});
  c.push_back({"example_michaelis", "examples", "michaelis.dat", "michaelis.answers", 2,
               [](FitRequest& q) {
                 // The session gets its formula from the models file, while the request states it
                 // together with the names of its parameters. The order of the names is the order
                 // of start.
                 q.model = Model::expression("A1*X/(A2+X)", {"A1", "A2"});
                 q.start = {2.0, 1.0};
               },
               {}, "michaelis.models"});
  c.push_back({"typical_line", d("fit_typical_line_session"), "data.dat", "input", 1,
               [](FitRequest& q) { flow_line(q, 3); }});
  c.push_back({"accurate_line", d("accurate_flow_meter_line"), "data.dat", "input", 1,
               [](FitRequest& q) {
                 flow_line(q, 3);
                 // Stated twice, as a field for the request and as an option for the session.
                 q.method.accurate = true;
               },
               {"--accurate"}});
  c.push_back({"fac_step_warning", d("fit_line_fac_1e-9_step_warning"), "data.dat", "input", 1,
               [](FitRequest& q) {
                 flow_line(q, 3);
                 q.method.fac = 1e-9;
               }});
  c.push_back({"straight_line_only", d("fit_straight_line_only_then_menu5_5_6_7"), "data.dat",
               "input", 1, [](FitRequest& q) { flow_line(q, 1); }});
  c.push_back({"plots_line", d("fit_plots_every_choice_console_and_file"), "data.dat", "input",
               1, [](FitRequest& q) { flow_line(q, 2); }});
  c.push_back({"maxg1_not_converged", d("fit_failure_maxg1_back_to_menu2_then_refit"),
               "data.dat", "input", 1, [](FitRequest& q) {
                 flow_line(q, 2);
                 // Whether such a fit converges is not assumed here: the test compares the status
                 // with the session's, whatever it is.
                 q.method.maxg = 1;
               }});
  c.push_back({"g_half", d("fit_g_half_maxg72_then_answer10_maxg36"), "data.dat", "input", 1,
               [](FitRequest& q) {
                 flow_line(q, 2);
                 q.method.g = 0.5;
                 // Only G and the two tolerances are stated; MAXG is left unset, unlike in the
                 // case convergence_settings, which gives both.
                 q.method.eps1 = 1.0E-30;
                 q.method.eps2 = 1.0E-30;
               }});
  c.push_back({"power_session", d("example_power_law_session"), "data.dat", "input", 1,
               [](FitRequest& q) {
                 q.model = Model::builtin(5, 3);
                 q.start = {0.5, 2, 0.6};
                 q.weighting = constant(0.2, 0.3);
               }});
  c.push_back({"power_offset_fixed", d("fit_nf5_power_law_offset_fixed"), "data.dat", "input", 1,
               [](FitRequest& q) {
                 q.model = Model::builtin(5, 3);
                 q.start = {0.5, 2, 0.6};
                 q.fixed = {"A1"};
                 q.weighting = constant(0.2, 0.3);
               }});
  c.push_back({"two_exponentials_rate_fixed", d("fit_nf2_two_exponentials_one_rate_fixed"),
               "data.dat", "input", 1, [](FitRequest& q) {
                 q.model = Model::builtin(2, 4);
                 q.start = {70, 1.2, 20, 0.12};
                 // Parameters are fixed by name and keep their place in start, so A4 has the
                 // fourth value, 0.12.
                 q.fixed = {"A4"};
                 q.weighting = constant(0.01, 0.5);
               }});
  c.push_back({"general_reweighting", d("fit_weighting5_reweighting_nf2_two_exponentials"),
               "data.dat", "input", 1, [](FitRequest& q) {
                 q.model = Model::builtin(2, 4);
                 q.start = {60, 1.5, 15, 0.1};
                 q.weighting = general(0, 0.05, 0.01, 0.02, 0, 1);
               }});
  c.push_back({"reweighting_limit", d("fit_reweighting_limit_maxg1_then_report_replaces_s"),
               "data.dat", "input", 1, [](FitRequest& q) {
                 q.model = Model::builtin(2, 4);
                 q.start = {60, 1.5, 15, 0.1};
                 q.weighting = general(0, 0.05, 0.01, 0.02, 0, 1);
                 // The same request as in general_reweighting but for this limit.
                 q.method.maxg = 1;
               }});
  c.push_back({"general_unit_variances", d("fit_weighting5_unit_variances_plots_not_drawn_minus8"),
               "data.dat", "input", 1, [](FitRequest& q) {
                 q.model = Model::builtin(1, 2);
                 q.weighting = general(0, 0, 1, 1, 0, 0);
               }});
  c.push_back({"general_xix_half_listing", d("fit_weighting5_xix_half_data_listing"), "data.dat",
               "input", 1, [](FitRequest& q) {
                 q.model = Model::builtin(1, 2);
                 q.weighting = general(0, 0, 1.0, 0.05, 0.5, 0);
                 // The listing of the input is part of the fit's text, so this case checks more of
                 // the console output than the numbers.
                 q.method.print_input = true;
               }});
  c.push_back({"file_sigmas_quadratic", d("fit_weighting2_file_sigmas_quadratic_tables_twice"),
               "data.dat", "input", 2, [](FitRequest& q) {
                 q.model = Model::builtin(1, 3);
                 q.weighting = kind(WeightingKind::Data);
               }});
  c.push_back({"ratio_pw_only", d("fit_weighting4_ratio_accepted_pw_only"), "data.dat", "input",
               2, [](FitRequest& q) {
                 q.model = Model::builtin(1, 2);
                 q.weighting = kind(WeightingKind::Ratio);
                 q.method.solution = 3;
               }});
  c.push_back({"np3_constant", d("fit_np3_menu4_answer1_refused_then_2_lambda4_data_listing"),
               "data.dat", "input", 1, [](FitRequest& q) {
                 q.model = Model::builtin(1, 3);
                 q.weighting = constant(0.5, 1);
                 q.method.print_input = true;
               }});
  c.push_back({"three_exponentials_accuracy", d("fit_three_exponentials_accuracy_warning"),
               "data.dat", "input", 2, [](FitRequest& q) {
                 q.model = Model::builtin(2, 6);
                 q.start = {4.2, 1.05, 3.6, 3.1, 1.2, 5.8};
                 q.weighting = kind(WeightingKind::Data);
               }});
  c.push_back({"quadratic_two_fixed", d("fit_menu5_tables_and_reports_twice_tolerances_after_1a"),
               "data.dat", "input", 1, [](FitRequest& q) {
                 q.model = Model::builtin(1, 5);
                 q.start = {4, -1, 0.3, 0, 0};
                 // Both are held at their start of 0, which leaves three of the five parameters
                 // free.
                 q.fixed = {"A4", "A5"};
                 q.weighting = constant(0.1, 0.3);
               }});
  c.push_back({"rational_singular", d("fit_rational_nf4_singular_then_four_fixed"), "data.dat",
               "input", 1, [](FitRequest& q) {
                 q.model = Model::builtin(4, 7);
                 q.start = {0, -0.5, 2.5, 0, 0, 1, 0.5};
                 q.weighting = constant(0.01, 0.03);
               }});
  c.push_back({"ln_y_line", d("fit_nf6_twice_line_on_ln_y_then_menu3_reset"), "data.dat", "input",
               1, [](FitRequest& q) {
                 q.model = Model::builtin(1, 2);
                 // Has to follow the assignment of the model, which would replace the flag along
                 // with the rest.
                 q.model.ln_y = true;
                 q.weighting = kind(WeightingKind::None);
               }});
  // The one case of layout 4, whose uncertainties load puts into wx and wy and not into sx and sy.
  c.push_back({"layout4_two_time_constants", d("fit_layout4_nf3_two_time_constants_refit_from_menu2"),
               "data.dat", "input", 4, [](FitRequest& q) {
                 q.model = Model::builtin(3, 4);
                 q.start = {100, 2, 50, 20};
                 q.weighting = kind(WeightingKind::Data);
               }});
  c.push_back({"lm_damping_deming_printing", d("fit_lm_switch_kept_by_answer10_nf3_deming_printing"),
               "data.dat", "input", 1, [](FitRequest& q) {
                 q.model = Model::builtin(3, 2);
                 q.start = {200, 40};
                 q.weighting = constant(0.5, 2);
                 q.method.damping = true;
                 q.method.print_deming = true;
               }});
  c.push_back({"printing_each_iteration", d("fit_printing_each_iteration_deming_steps_checked"),
               "data.dat", "input", 1, [](FitRequest& q) {
                 flow_line(q, 2);
                 q.method.print_deming = true;
                 // Both kinds of printing are asked for, so the text to be matched includes the
                 // lines of the steps on the way and not just the final report.
                 q.method.print_iterations = true;
               }});
  c.push_back({"exponent_guard_stops", d("fit_nf2_exponent_guard_stops"), "data.dat", "input", 1,
               [](FitRequest& q) {
                 q.model = Model::builtin(2, 2);
                 q.start = {70, 60};
                 q.weighting = kind(WeightingKind::None);
               }});
  c.push_back({"zero_last_abscissa", d("fit_zero_last_abscissa_steps_from_the_one_before"), "data.dat",
               "input", 1, [](FitRequest& q) {
                 q.model = Model::builtin(1, 2);
                 q.weighting = kind(WeightingKind::None);
               }});
  c.push_back({"user_model_slot7", d("usermodel_michaelis_slot7"), "michaelis.dat", "input", 2,
               [](FitRequest& q) {
                 q.model = Model::expression("A1*X/(A2+X)", {"A1", "A2"});
                 q.start = {2.0, 1.0};
               },
               {}, "michaelis.models"});
  // --trust-region: a power law, two exponentials with a rate fixed, and
  // the general weighting (which keeps the default method).
  c.push_back({"trust_region_power", "examples", "power.dat", "power.answers", 1,
               [](FitRequest& q) {
                 q.model = Model::builtin(5, 3);
                 q.start = {0.5, 2, 0.6};
                 q.weighting = constant(0.2, 0.3);
                 // Data, answers and start are those of example_power; the switch alone is
                 // different, given here to the request and below to the session.
                 q.method.trust_region = true;
               },
               {"--trust-region"}});
  c.push_back({"trust_region_rate_fixed", d("fit_nf2_two_exponentials_one_rate_fixed"),
               "data.dat", "input", 1,
               [](FitRequest& q) {
                 q.model = Model::builtin(2, 4);
                 q.start = {70, 1.2, 20, 0.12};
                 q.fixed = {"A4"};
                 q.weighting = constant(0.01, 0.5);
                 q.method.trust_region = true;
               },
               {"--trust-region"}});
  c.push_back({"trust_region_general_weighting", "examples", "decay.dat", "decay.answers", 1,
               [](FitRequest& q) {
                 q.model = Model::builtin(2, 4);
                 q.start = {60, 1.5, 15, 0.1};
                 q.weighting = general(0, 0.05, 0.01, 0.02, 0, 1);
                 q.method.trust_region = true;
               },
               {"--trust-region"}});
  // --starts: the pole example, from 32 starts of the default seed and
  // 8 of another, on one thread and on four.
  for (int threads : {1, 4}) {
    // Each thread count is compared with a session run with the same --threads, and each needs its
    // own test name.
    c.push_back({threads == 1 ? "starts_32_pole" : "starts_32_pole_four_threads", "examples",
                 "pole.dat", "pole.answers", 2,
                 [threads](FitRequest& q) {
                   // The lambda holds threads by value, because it is called long after the loop's
                   // variable is gone.
                   q.model = Model::expression("A1 + A2/(X - A3)", {"A1", "A2", "A3"});
                   q.start = {2, 3, 1.6};
                   q.method.starts = 32;
                   q.method.threads = threads;
                 },
                 {"--starts", "32", "--threads", std::to_string(threads)}, "pole.models"});
  }
  c.push_back({"starts_8_seed_7_pole", "examples", "pole.dat", "pole.answers", 2,
               [](FitRequest& q) {
                 q.model = Model::expression("A1 + A2/(X - A3)", {"A1", "A2", "A3"});
                 q.start = {2, 3, 1.6};
                 q.method.starts = 8;
                 // Number of starts and seed both go to the session too; with another seed the
                 // search would set out from other points.
                 q.method.seed = 7;
               },
               {"--starts", "8", "--seed", "7"}, "pole.models"});
  // Menus 1A and 1B: no Deming steps; G before an explicit MAXG, the
  // damping, FAC and EPS.
  c.push_back({"skip_deming", "tests/api/sessions", "flow.dat", "skip_deming.answers", 1,
               [](FitRequest& q) {
                 flow_line(q, 2);
                 q.method.skip_deming = true;
               }});
  c.push_back({"convergence_settings", "tests/api/sessions", "flow.dat", "settings.answers", 1,
               [](FitRequest& q) {
                 q.model = Model::builtin(2, 2);
                 q.start = {8, 0.1};
                 q.weighting = constant(0.05, 0.1);
                 q.method.g = 0.8;
                 q.method.maxg = 50;
                 q.method.damping = true;
                 q.method.fac = 2.0E-4;
                 q.method.eps = 1.0E-7;
               }});
  // The same session with a models file that names the slot's
  // parameters: the JSON line and the result name them alike.
  c.push_back({"user_model_named_in_the_file", "tests/api/michaelis_named", "michaelis.dat",
               "input", 2,
               [](FitRequest& q) {
                 // The names matter here as well as the numbers: the test compares the result's
                 // names with parameter_names of the JSON line.
                 q.model = Model::expression("Vmax*X/(Km+X)", {"Vmax", "Km"});
                 q.start = {2.0, 1.0};
               },
               {}, "named.models"});
  return c;
}

std::string src(const std::string& rel) { return std::string(DRELK_SOURCE_DIR) + "/" + rel; }

// The console text with LF line ends, as FitResult::messages has it.
std::string lf(const std::string& s) {
  // A carriage return is dropped only before a line feed or at the very end; one inside a line
  // stays. "a\r\nb\rc\r" becomes "a\nb\rc".
  std::string t;
  for (std::size_t k = 0; k < s.size(); ++k)
    if (!(s[k] == '\r' && (k + 1 == s.size() || s[k + 1] == '\n'))) t += s[k];
  return t;
}

// The same doubles, bit for bit (NaN included).
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  // The sizes are compared first, so that memcmp reads no further than either vector goes. Two
  // empty vectors count as equal without a call, since their data() may be null.
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

void expect_same(const json& want, const std::vector<double>& got, const std::string& what) {
  // A null in place of the whole list means that the session's line gives no such values, and then
  // the library's are not looked at.
  if (want.is_null()) return;
  ASSERT_EQ(want.size(), got.size()) << what;
  for (std::size_t k = 0; k < got.size(); ++k) {
    // JSON has no infinity or NaN, so a null inside a list is taken to stand for one, and the
    // library's value must not be finite either.
    if (want[k].is_null()) {
      EXPECT_FALSE(std::isfinite(got[k])) << what << "[" << k << "]";
    } else {
      // Exact equality with no tolerance; a last digit that differs is a failure.
      EXPECT_EQ(want[k].get<double>(), got[k]) << what << "[" << k << "]";
    }
  }
}

// GoogleTest finds this by the type of its argument, so it must stay in the namespace of Case.
// Failures then show the name and not the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SameDigits : public ::testing::TestWithParam<Case> {};

TEST_P(SameDigits, AsTheSession) {
  const Case& c = GetParam();
  const std::string dir = src(c.dir);
  const std::string work = test::make_temp_dir("drelk-api-same");
  const std::string jsonl = work + "/fits.jsonl";
  std::vector<std::string> args = {"--json", jsonl};
  if (c.models != nullptr) args.insert(args.end(), {"--models", dir + "/" + c.models});
  args.insert(args.end(), c.args.begin(), c.args.end());
  // The data file follows all the options, the common ones and the case's own.
  args.push_back(dir + "/" + c.data);
  // Runs the program in this process with the answers as its input; the JSON lines go to the file
  // in work and the console text comes back in session.out.
  const test::RunResult session =
      test::run_in_process(args, test::read_file(dir + "/" + c.answers), work);
  std::vector<json> fits;
  {
    std::istringstream in(test::read_file(jsonl));
    std::string line;
    while (std::getline(in, line)) fits.push_back(json::parse(line));
  }
  // The lines are in memory by now. The folder goes before the first ASSERT, which would leave the
  // test at once and the folder behind.
  test::remove_tree(work);
  // Guards the index below: a session that ended before its fit fails here and shows its error
  // text.
  ASSERT_GT(fits.size(), static_cast<std::size_t>(c.fit)) << session.err;
  const json& want = fits[static_cast<std::size_t>(c.fit)];

  FitRequest q;
  load(q, dir + "/" + c.data, c.layout);
  // The dialogue's default method, unless the case asks for --trust-region.
  q.method.algorithm = Method::Algorithm::Classic;
  // Comes after the observations and the default method are set, so what the case states has the
  // last word.
  c.state(q);
  // With its console text, which the session's console shows.
  q.method.messages = true;
  const FitResult r = fit(q);

  EXPECT_EQ(want["status"].get<std::string>(), r.status_text()) << r.message;
  EXPECT_EQ(want["model"]["parameter_names"].get<std::vector<std::string>>(), r.names);
  expect_same(want["parameters"], r.params, "parameters");
  expect_same(want["standard_deviations"], r.sd, "standard deviations");
  expect_same(want["relative_standard_deviations"], r.rsd, "relative standard deviations");
  // One check for null serves both matrices, which are compared row by row. Where the session has
  // none, the library's correlation must be empty.
  if (!want["correlation"].is_null()) {
    ASSERT_EQ(want["correlation"].size(), r.correlation.size());
    for (std::size_t i = 0; i < r.correlation.size(); ++i) {
      expect_same(want["correlation"][i], r.correlation[i], "correlation");
      expect_same(want["covariance"][i], r.covariance[i], "covariance");
    }
  } else {
    EXPECT_TRUE(r.correlation.empty());
  }
  // A null here means only that there is nothing to compare; the library's value is not checked in
  // that case. The same holds for the three figures below.
  if (!want["s"].is_null()) {
    EXPECT_EQ(want["s"].get<double>(), r.s);
  }
  if (!want["s_x"].is_null()) {
    EXPECT_EQ(want["s_x"].get<double>(), r.s_x);
  }
  if (!want["s_y"].is_null()) {
    EXPECT_EQ(want["s_y"].get<double>(), r.s_y);
  }
  if (!want["sf"].is_null()) {
    EXPECT_EQ(want["sf"].get<double>(), r.sf);
  }
  EXPECT_EQ(want["dof"].get<double>(), r.dof);
  if (!want["iterations"]["general"].is_null()) {
    EXPECT_EQ(want["iterations"]["general"].get<int>(), r.iterations);
  }
  // The number of warnings is asserted first, so the loop can index both lists. They must come in
  // the same order; their wording is not compared here.
  ASSERT_EQ(want["warnings"].size(), r.warnings.size());
  for (std::size_t k = 0; k < r.warnings.size(); ++k)
    EXPECT_EQ(want["warnings"][k]["check"].get<std::string>(), r.warnings[k].check);
  const json& obs = want["observations"];
  // The first observation decides for all of them: if its adjusted x is null, neither the adjusted
  // values nor the residuals are compared.
  if (!obs.empty() && !obs[0]["x_adjusted"].is_null()) {
    ASSERT_EQ(obs.size(), r.x_adjusted.size());
    for (std::size_t i = 0; i < obs.size(); ++i) {
      EXPECT_EQ(obs[i]["x_adjusted"].get<double>(), r.x_adjusted[i]) << i;
      EXPECT_EQ(obs[i]["composite_residual"].get<double>(), r.composite[i]) << i;
    }
  }
  // The search block belongs to fits from several starts. The minima must agree in order, in S and
  // in how many starts reached each; without the block the library must report none.
  if (want.contains("search")) {
    const json& minima = want["search"]["minima"];
    ASSERT_EQ(minima.size(), r.minima.size());
    for (std::size_t k = 0; k < r.minima.size(); ++k) {
      EXPECT_EQ(minima[k]["s"].get<double>(), r.minima[k].s) << k;
      EXPECT_EQ(minima[k]["starts"].get<int>(), r.minima[k].starts) << k;
    }
  } else {
    EXPECT_TRUE(r.minima.empty());
  }
  // An empty text would be found in whatever the session wrote, so the search below proves
  // something only after this check.
  ASSERT_FALSE(r.messages.empty());
  // The library's text has to be one unbroken piece of the console output, once the line ends are
  // made alike.
  EXPECT_NE(lf(session.out).find(r.messages), std::string::npos)
      << "the library's text is not the session's:\n"
      << r.messages;
  // Without it (the default) no text, and the same numbers bit for bit.
  q.method.messages = false;
  // The same request with one flag changed, so a difference in the numbers can come only from
  // making the text.
  const FitResult quiet = fit(q);
  EXPECT_TRUE(quiet.messages.empty());
  EXPECT_EQ(quiet.status, r.status);
  EXPECT_EQ(quiet.message, r.message);
  // Here both sides are doubles that have not been through JSON, so the bits can be compared,
  // which also covers NaN and the sign of zero. s and sf are put into short vectors to use the
  // same helper.
  EXPECT_TRUE(same_bits(quiet.params, r.params) && same_bits(quiet.sd, r.sd) &&
              same_bits(quiet.rsd, r.rsd) && same_bits(quiet.x_adjusted, r.x_adjusted) &&
              same_bits(quiet.composite, r.composite) && same_bits({quiet.s, quiet.sf}, {r.s, r.sf}))
      << "the numbers of a fit without its text differ";
  EXPECT_EQ(quiet.iterations, r.iterations);
  EXPECT_EQ(quiet.warnings.size(), r.warnings.size());
}

// The last argument names each test after its case instead of by its index, so one case can be
// picked with a filter such as *starts_32_pole.
INSTANTIATE_TEST_SUITE_P(Sessions, SameDigits, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drelk
