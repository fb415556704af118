/*
 * Turns the keywords of a Python fit call into a checked library request, runs it, and derives the
 * summary, report, predictions and saved bytes from it. prepare() validates and fills a Prepared,
 * which holds the request together with the command, model and context that the summary writer
 * reads; a model given as code takes the separate path of prepare_custom(). run() fits that
 * request, while report() and the built-in path of predict() fit it again to reach engine data
 * that a finished result does not carry. The data columns live in the request after prepare(), as
 * they are moved out of the keywords. write_state() and read_state() must agree field by field,
 * and reading ends by preparing the request anew from its keywords.
 */
#include "python/request.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

#include "api/fit_session.h"
#include "post/post.h"
#include "results/figure_band.h"
#include "view/fit_view.h"

namespace drelk::python {

namespace {

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
  return s;
}

// The model and weighting texts are read by the command line's own
// readers of them (one vocabulary: line, poly:K, ..., constant:SX,SY);
// their messages name the flag, which in Python is the keyword.
std::string keyword_words(std::string m) {
  const std::pair<const char*, const char*> flag_to_keyword[] = {{"--model", "model="},
                                                                 {"--weights", "weights="}};
  // Only a flag at the very start of the message is replaced, along with one space after it:
  // "--weights ratio:x" becomes "weights=ratio:x". A message that begins otherwise comes back
  // unchanged.
  for (const auto& [flag, keyword] : flag_to_keyword) {
    const std::size_t n = std::strlen(flag);
    if (m.compare(0, n, flag) == 0) {
      std::size_t k = n;
      if (k < m.size() && m[k] == ' ') ++k;
      m = keyword + m.substr(k);
    }
  }
  return m;
}

// Every array one value per observation, every value finite.
void check_data(const Keywords& s) {
  // The length of x is the measure for the other arrays. If x is empty and y is not, the size test
  // reports y; the test for n == 0 at the end is reached only when both are empty.
  const std::size_t n = s.x.size();
  const std::pair<const char*, const std::vector<double>*> cols[] = {
      {"x", &s.x}, {"y", &s.y}, {"sx", &s.sx}, {"sy", &s.sy}, {"wx", &s.wx}, {"wy", &s.wy}};
  for (const auto& [name, v] : cols) {
    const bool required = std::strcmp(name, "x") == 0 || std::strcmp(name, "y") == 0;
    // An empty optional column means that it was not given. x and y have no such exemption.
    if (v->empty() && !required) continue;
    if (v->size() != n)
      throw RequestError(std::string(name) + "= holds " + std::to_string(v->size()) +
                         " values and x= " + std::to_string(n) +
                         ": every array needs one value per observation");
    for (std::size_t i = 0; i < v->size(); ++i)
      if (!std::isfinite((*v)[i]))
        throw RequestError(std::string(name) + "[" + std::to_string(i) + "] is not a finite number");
  }
  if (n == 0) throw RequestError("x= and y= hold no observation");
}

// The weighting the keywords state, as drelk fit checks its columns and
// --weights: the per-point columns come in pairs and mean weights=data.
fitcli::WeightsSpec weighting_of(const Keywords& s) {
  // Unequal emptiness means half a pair. With the pairs settled first, the tests below need to
  // look at sx and wx alone.
  if (s.sx.empty() != s.sy.empty())
    throw RequestError(std::string(s.sx.empty() ? "sy=" : "sx=") + " without " +
                       (s.sx.empty() ? "sx=" : "sy=") +
                       ": give the standard deviations of both x and y");
  if (s.wx.empty() != s.wy.empty())
    throw RequestError(std::string(s.wx.empty() ? "wy=" : "wx=") + " without " +
                       (s.wx.empty() ? "wx=" : "wy=") + ": give the weights of both x and y");
  const bool sigmas = !s.sx.empty(), weights = !s.wx.empty();
  if (sigmas && weights)
    throw RequestError("wx=, wy= with sx=, sy=: give either standard deviations or weights");
  fitcli::WeightsSpec w;
  if (!s.weights.empty()) {
    try {
      // parse_weights speaks of command-line flags in its errors, so they are reworded and
      // rethrown as RequestError.
      w = fitcli::parse_weights(s.weights);
    } catch (const fitcli::UsageError& e) {
      throw RequestError(keyword_words(e.what()));
    }
  }
  if (sigmas || weights) {
    // Per-point columns without weights= imply weights='data'. A different weighting stated beside
    // them is refused, not ignored, because the columns would have no effect.
    if (w.kind == fitcli::WeightsKind::Unset) {
      w.kind = fitcli::WeightsKind::Data;
      w.text = "data";
    }
    if (w.kind != fitcli::WeightsKind::Data)
      throw RequestError("weights='" + w.text + "' with " + (sigmas ? "sx=, sy=" : "wx=, wy=") +
                         ": this weighting does not use the per-point " +
                         (sigmas ? "standard deviations" : "weights") +
                         "; leave them out, or use weights='data'");
  } else {
    // Without columns nothing can be inferred, so the user has to state the weighting, and 'data'
    // has nothing to read.
    if (w.kind == fitcli::WeightsKind::Unset)
      throw RequestError("weights= is missing: without sx=/sy= (or wx=/wy=) state the "
                         "weighting: 'none', 'constant:SX,SY', 'ratio:R' or "
                         "'general:UX,UY,PX,PY,XIX,XIY'");
    if (w.kind == fitcli::WeightsKind::Data)
      throw RequestError("weights='data' needs sx= and sy= (or wx= and wy=)");
  }
  return w;
}

// start= and fix= against the model's parameters, as drelk fit checks
// --start and --fix; the starts by name in the model's order.
std::vector<std::pair<std::string, double>> starts_of(const Keywords& s, const fitcli::ModelSpec& m) {
  // Position of a name among the model's parameters, or -1 when it has none.
  const auto index = [&](const std::string& n) {
    for (int k = 0; k < m.np; ++k)
      if (m.names[static_cast<std::size_t>(k)] == n) return k;
    return -1;
  };
  const std::string names = join(m.names);
  for (std::size_t j = 0; j < s.fix.size(); ++j) {
    const std::string& n = s.fix[j];
    const int k = index(n);
    if (k < 0)
      throw RequestError("fix=: '" + n + "' is not a parameter of the model (its parameters are " +
                         names + ")");
    if (m.held[static_cast<std::size_t>(k)])
      throw RequestError("fix=: " + m.text + " holds " + n + " fixed at 0 already");
    // Looks only at earlier entries, so a repeated name is reported at its second place.
    for (std::size_t i = 0; i < j; ++i)
      if (s.fix[i] == n) throw RequestError("fix= names " + n + " twice");
  }
  // Two different sets are gathered here. free_count leaves out parameters held by the model and
  // those in fix=; open leaves out only the held ones, because a parameter in fix= still needs a
  // start, the value it is fixed at. With three parameters, none held and one in fix=, free_count
  // is 2 and open has 3 names.
  int free_count = 0;
  std::vector<std::string> open;  // the parameters that take a start
  for (int k = 0; k < m.np; ++k) {
    const std::string& n = m.names[static_cast<std::size_t>(k)];
    bool fixed = m.held[static_cast<std::size_t>(k)];
    for (const std::string& f : s.fix) fixed = fixed || f == n;
    if (!fixed) ++free_count;
    if (!m.held[static_cast<std::size_t>(k)]) open.push_back(n);
  }
  if (free_count == 0) throw RequestError("fix=: every parameter of the model would be fixed");

  std::vector<std::pair<std::string, double>> start;
  // No names means that the values came as a plain list. An empty list fails the size test, as at
  // least one free parameter is known to exist here and open therefore cannot be empty.
  if (s.start_given && s.start_names.empty()) {
    // A list: the values of the parameters that take one, in order.
    if (s.start_values.size() != open.size())
      throw RequestError("start= holds " + std::to_string(s.start_values.size()) +
                         " values; the model takes " + std::to_string(open.size()) + " (" +
                         join(open) + ", in this order)");
    for (std::size_t k = 0; k < open.size(); ++k) start.emplace_back(open[k], s.start_values[k]);
  } else if (s.start_given) {
    // Named starts keep the order in which they were given, and each value is found at the same
    // index as its name.
    for (std::size_t j = 0; j < s.start_names.size(); ++j) {
      const std::string& n = s.start_names[j];
      const int k = index(n);
      if (k < 0)
        throw RequestError("start=: '" + n + "' is not a parameter of the model (its parameters are " +
                           names + ")");
      if (m.held[static_cast<std::size_t>(k)])
        throw RequestError("start=: " + m.text + " holds " + n + " fixed at 0; it takes no start value");
      for (std::size_t i = 0; i < j; ++i)
        if (s.start_names[i] == n) throw RequestError("start= gives " + n + " twice");
      if (!std::isfinite(s.start_values[j]))
        throw RequestError("start=: " + n + " needs a finite number");
      start.emplace_back(n, s.start_values[j]);
    }
  }
  for (const auto& [n, v] : start)
    if (!std::isfinite(v)) throw RequestError("start=: " + n + " needs a finite number");
  // A built-in model without start= begins, as the dialogue does, at
  // A1 = 0.1, A2 = 1, A3.. = 1.0E-10; the rational function takes its
  // starts (its held parameters need the 0 of its form).
  const bool dialogue_starts = start.empty() && m.function != 0 && m.function != 4;
  // Starts are given for the whole model or not at all. A single given start makes dialogue_starts
  // false, and then each parameter that the model does not hold must have one.
  std::vector<std::string> missing;
  for (int k = 0; k < m.np && !dialogue_starts; ++k) {
    if (m.held[static_cast<std::size_t>(k)]) continue;
    bool given = false;
    for (const auto& st : start) given = given || st.first == m.names[static_cast<std::size_t>(k)];
    if (!given) missing.push_back(m.names[static_cast<std::size_t>(k)]);
  }
  if (!missing.empty())
    throw RequestError("start= has no value for " + join(missing) + " (every parameter of " +
                       (m.function == 0 ? std::string("the model") : m.text) +
                       " needs one; fixed ones are held at it)");
  // Without this test a fixed parameter would be held at a default start that the user never
  // stated.
  if (dialogue_starts && !s.fix.empty())
    throw RequestError("fix= without start=: give the values the fixed parameters are held at");
  return start;
}

}  // namespace

namespace {

// The data columns (x, y, their SDs or weights) moved from the keywords
// into the request, the keywords' left empty.
void move_data(Keywords& s, FitRequest& q) {
  // Callers must take sizes and emptiness from the keywords before this call; afterwards the
  // request is where the columns are.
  q.x = std::move(s.x);
  q.y = std::move(s.y);
  q.sx = std::move(s.sx);
  q.sy = std::move(s.sy);
  q.wx = std::move(s.wx);
  q.wy = std::move(s.wy);
  // The standard does not promise in general that a moved-from object is empty, so the keywords'
  // columns are cleared explicitly.
  s.x.clear(), s.y.clear(), s.sx.clear(), s.sy.clear(), s.wx.clear(), s.wy.clear();
}

// What the summary says of the keywords' data: their title (or "the
// data"), the observations, the columns' names and the weighting.
void describe_data(const Keywords& s, std::size_t n, bool sigmas, bool weights,
                   fitcli::WeightsKind kind, fitcli::SummaryContext& ctx) {
  // The column data are not read here: the caller passes the count and the two flags, worked out
  // while the keywords still hold their columns.
  ctx.data_file = s.title.empty() ? std::string("the data") : s.title;
  ctx.observations = static_cast<int>(n);
  ctx.x_label = s.x_name;
  ctx.y_label = s.y_name;
  if (sigmas) ctx.sigma_labels = s.sx_name + " and " + s.sy_name;
  if (weights) {
    ctx.sigma_labels = s.wx_name + " and " + s.wy_name;
    ctx.weights_columns = true;
  }
  fitcli::describe_weighting(kind, sigmas || weights, ctx);
}

// Name of the first method setting that differs from its default, or an empty string. A setting
// passed explicitly at its default, such as solution 2, starts 1 or seed 0, cannot be told from
// one left out and is accepted. The flag classic is reported under the keyword method.
std::string method_settings_given(const Keywords& s) {
  const std::pair<const char*, bool> given[] = {
      {"ln_y", s.ln_y}, {"damping", s.damping}, {"no_deming", s.no_deming},
      {"accurate", s.accurate}, {"trust_region", s.trust_region}, {"method", s.classic},
      {"solution", s.solution != 2},
      {"max_deming", s.max_deming.has_value()}, {"max_general", s.max_general.has_value()},
      {"eps_deming", s.eps_deming.has_value()}, {"eps_general", s.eps_general.has_value()},
      {"g", s.g.has_value()}, {"fac", s.fac.has_value()},
      {"eps_derivative", s.eps_derivative.has_value()}, {"eps_s", s.eps_s.has_value()},
      {"starts", s.starts != 1}, {"seed", s.seed != 0}};
  for (const auto& [name, on] : given)
    if (on) return name;
  return {};
}

// A model given as code: the general engine's request.
std::shared_ptr<const Prepared> prepare_custom(Keywords s) {
  // The checks run before the Prepared is filled, so a refused request leaves nothing half-built
  // with the caller. The text readers of the command line are not used on this path: names,
  // weighting and starts are checked here directly.
  auto p = std::make_shared<Prepared>();
  const std::size_t np = s.names.size();
  if (np == 0) throw RequestError("names=: the model function needs its parameters' names");
  if (const std::string m = method_settings_given(s); !m.empty())
    throw RequestError(m + "=: a setting of the dialogue's methods; a Python function model is "
                       "fitted by the general engine, which takes none of them");
  // One x variable uses the flat column x; several use x_columns, whose first row gives the number
  // of observations.
  const std::size_t n = s.m == 1 ? s.x.size() : (s.x_columns.empty() ? 0 : s.x_columns[0].size());
  if (n == 0) throw RequestError("x= holds no observation");
  // One uncertainty input of any of these kinds is enough to make the weighting 'data'; covariance
  // matrices count as standard deviations do.
  const bool sigmas = !s.sx.empty() || !s.sy.empty() || !s.sx_columns.empty() || !s.sy_columns.empty() ||
                     !s.cov_x.empty() || !s.cov_y.empty();
  const bool weights = !s.wx.empty() || !s.wy.empty();
  fitcli::WeightsSpec w;
  if (!s.weights.empty()) {
    if (s.weights == "none") {
      w.kind = fitcli::WeightsKind::None;
    } else if (s.weights == "data") {
      w.kind = fitcli::WeightsKind::Data;
    } else {
      throw RequestError("weights='" + s.weights + "': a Python function model takes sx=, sy= "
                         "(or wx=, wy=), or weights='none'");
    }
    w.text = s.weights;
  }
  // Columns settle the weighting as data unless weights='none' contradicts them. Without columns
  // 'none' is the one answer accepted, so past this block the kind is either None or Data.
  if (sigmas || weights) {
    if (w.kind == fitcli::WeightsKind::None)
      throw RequestError("weights='none' with sx=, sy= (or wx=, wy=): leave them out, or use weights='data'");
    w.kind = fitcli::WeightsKind::Data;
    w.text = "data";
  } else if (w.kind != fitcli::WeightsKind::None) {
    throw RequestError(w.kind == fitcli::WeightsKind::Data
                           ? "weights='data' needs sx= and sy= (or wx= and wy=)"
                           : "weights= is missing: without sx=/sy= (or wx=/wy=) give weights='none'");
  }
  // start=: by name or in the order of names.
  std::vector<double> start(np, 0.0);
  if (!s.start_given) throw RequestError("start= is missing: the model function needs a start for each of " + join(s.names));
  // A plain list follows the order of names= and must cover it fully, including the parameters in
  // fix=.
  if (s.start_names.empty()) {
    if (s.start_values.size() != np)
      throw RequestError("start= holds " + std::to_string(s.start_values.size()) + " values; the model takes " +
                         std::to_string(np) + " (" + join(s.names) + ", in this order)");
    start = s.start_values;
  } else {
    // given records which parameters were named. The start vector cannot show it, because its
    // filler 0.0 is also a valid start.
    std::vector<bool> given(np, false);
    for (std::size_t j = 0; j < s.start_names.size(); ++j) {
      std::size_t k = 0;
      while (k < np && s.names[k] != s.start_names[j]) ++k;
      if (k == np)
        throw RequestError("start=: '" + s.start_names[j] + "' is not a parameter of the model (names= " +
                           join(s.names) + ")");
      start[k] = s.start_values[j];
      given[k] = true;
    }
    std::vector<std::string> missing;
    for (std::size_t k = 0; k < np; ++k)
      if (!given[k]) missing.push_back(s.names[k]);
    if (!missing.empty()) throw RequestError("start= has no value for " + join(missing));
  }
  for (const std::string& f : s.fix)
    if (std::find(s.names.begin(), s.names.end(), f) == s.names.end())
      throw RequestError("fix=: '" + f + "' is not a parameter of the model (its parameters are " +
                         join(s.names) + ")");
  // Fewer entries than parameters cannot fix them all, so the count is skipped then. It runs over
  // names and not over fix=, so repeats do no harm: for parameters a, b and fix= a, a, only a is
  // taken off and free_count stays at 1.
  if (s.fix.size() >= np) {
    std::size_t free_count = np;
    for (const std::string& n2 : s.names)
      if (std::find(s.fix.begin(), s.fix.end(), n2) != s.fix.end()) --free_count;
    if (free_count == 0) throw RequestError("fix=: every parameter of the model would be fixed");
  }

  // Command, model and context are filled for the summary writer; the engine works from the
  // request further down.
  fitcli::FitCommand& c = p->command;
  c.model_text = s.custom_name;
  c.weights = w;
  c.threads = s.threads;
  c.title = s.title;
  fitcli::ModelSpec& m = p->model;
  m.text = s.custom_name;
  m.function = 0;
  m.np = static_cast<int>(np);
  m.names = s.names;
  m.held.assign(np, false);
  // One x and one response give "y = f(x; a, b)" for a function f with parameters a and b; two of
  // each give "y1..y2 = f(x1..x2; a, b)".
  m.formula = std::string(s.q == 1 ? "y" : "y1..y" + std::to_string(s.q)) + " = " + s.custom_name + "(" +
              (s.m == 1 ? "x" : "x1..x" + std::to_string(s.m)) + "; " + join(s.names) + ")";
  fitcli::SummaryContext& ctx = p->context;
  describe_data(s, n, sigmas, weights, c.weights.kind, ctx);

  // From here on the data columns move from s into the request, so the count and flags computed
  // above must not be taken from s again.
  FitRequest& q = p->request;
  move_data(s, q);
  q.x_columns = std::move(s.x_columns);
  q.y_columns = std::move(s.y_columns);
  q.sx_columns = std::move(s.sx_columns);
  q.sy_columns = std::move(s.sy_columns);
  s.x_columns.clear(), s.y_columns.clear(), s.sx_columns.clear(), s.sy_columns.clear();
  q.cov_x = std::move(s.cov_x);
  q.cov_y = std::move(s.cov_y);
  q.fixed_x = std::move(s.fixed_x);
  q.delta0 = std::move(s.delta0);
  s.cov_x.clear(), s.cov_y.clear(), s.fixed_x.clear(), s.delta0.clear();
  q.title = s.title;
  q.model.function = 0;
  q.model.names = s.names;
  // The pointer is copied, so the request and the stored keywords refer to the same model object.
  q.model.custom = s.custom;
  q.model.implicit = s.implicit;
  q.start = start;
  q.fixed = s.fix;
  q.bounds = s.bounds;
  q.weighting.kind = w.kind == fitcli::WeightsKind::None ? WeightingKind::None : WeightingKind::Data;
  // A thread count below 1 runs as 1 here, while the command above keeps the number as given.
  q.method.threads = s.threads < 1 ? 1 : s.threads;
  // Comes last, since the lines above still read s.
  p->keywords = std::move(s);
  return p;
}

}  // namespace

// Checks go from the data to the model, the weighting and the starts, and the first problem ends
// the call with a RequestError. The order matters for the starts, which need the parsed model.
// Next the command and the summary's context are filled, then the request, and at the end the
// model and the keywords are moved into the result. read_state() calls this too, so a change here
// also affects restored results.
std::shared_ptr<const Prepared> prepare(Keywords s) {
  // A model given as code skips the checks below and has its own in prepare_custom().
  if (s.custom) return prepare_custom(std::move(s));
  auto p = std::make_shared<Prepared>();
  check_data(s);
  fitcli::ModelSpec m;
  try {
    m = fitcli::parse_model(s.model);
  } catch (const fitcli::UsageError& e) {
    throw RequestError(keyword_words(e.what()));
  }
  const fitcli::WeightsSpec w = weighting_of(s);
  const std::vector<std::pair<std::string, double>> start = starts_of(s, m);
  // Solutions 1 and 3 include the PW and GM lines, so they are tied to function 1 with exactly two
  // parameters, none of them fixed, no ln_y, and a constant or ratio weighting.
  if ((s.solution == 1 || s.solution == 3) &&
      (m.function != 1 || m.np != 2 || !s.fix.empty() || s.ln_y ||
       (w.kind != fitcli::WeightsKind::Constant && w.kind != fitcli::WeightsKind::Ratio)))
    throw RequestError(std::string("solution='") + (s.solution == 1 ? "lines" : "both") +
                       "': the PW and GM straight lines need model='line' without fix= or ln_y, "
                       "and weights='constant:SX,SY' or 'ratio:R'");

  // The settings as the summary writer reads them from the command line.
  fitcli::FitCommand& c = p->command;
  // These fields carry the user's settings twice over: summary() prints from them, and
  // fill_request_settings() below builds the request from them. A new setting has to be copied
  // here to reach either.
  c.model_text = s.model;
  c.ln_y = s.ln_y;
  c.start = start;
  c.fix = s.fix;
  c.weights = w;
  c.solution = s.solution;
  c.max_deming = s.max_deming;
  c.max_general = s.max_general;
  c.eps_deming = s.eps_deming;
  c.eps_general = s.eps_general;
  c.g = s.g;
  c.fac = s.fac;
  c.eps_derivative = s.eps_derivative;
  c.eps_s = s.eps_s;
  c.damping = s.damping;
  c.no_deming = s.no_deming;
  c.accurate = s.accurate;
  c.trust_region = s.trust_region;
  c.classic = s.classic;
  c.starts = s.starts;
  c.seed = s.seed;
  c.threads = s.threads;
  c.title = s.title;

  fitcli::SummaryContext& ctx = p->context;
  // Has to precede move_data(), because the count and the two flags are read from the columns in
  // s.
  describe_data(s, s.x.size(), !s.sx.empty(), !s.wx.empty(), c.weights.kind, ctx);

  // The library request, as drelk fit builds it from its columns and flags.
  FitRequest& q = p->request;
  // The standard deviations are read from q after this line, as the search for exact points just
  // below does; those in s are now empty.
  move_data(s, q);
  // The points held exact, named in the summary as drelk fit names them.
  ctx.exact_x = fitcli::zero_sigmas(q.sx);
  ctx.exact_y = fitcli::zero_sigmas(q.sy);
  q.title = s.title;
  // The model, start, fixed parameters, weighting and method settings as
  // drelk fit fills them from the same command.
  fitcli::fill_request_settings(c, m, q);
  Method& md = q.method;
  md.threads = s.threads < 1 ? 1 : s.threads;
  // Result.messages shows the method's console text.
  md.messages = true;
  q.bounds = s.bounds;
  // Bounds send the fit to the general engine, so the same limits apply as for a Python function:
  // no dialogue settings, and data or no weighting. The model must be an expression, which is
  // function 0. The settings are tested on s, which still holds them although its columns have
  // moved.
  if (!q.bounds.empty()) {
    if (m.function != 0)
      throw RequestError("bounds=: bounds are fitted by the general engine, which takes an "
                         "expression model or a Python function, not " + m.text);
    if (const std::string m2 = method_settings_given(s); !m2.empty())
      throw RequestError(m2 + "=: with bounds= the general engine fits the model; it takes none "
                         "of the dialogue's method settings");
    if (w.kind != fitcli::WeightsKind::Data && w.kind != fitcli::WeightsKind::None)
      throw RequestError("bounds= with weights='" + w.text + "': the general engine takes sx=, sy= "
                         "(or wx=, wy=), or weights='none'");
  }

  // Moved only now, as the bounds checks above still use m in their messages.
  p->model = std::move(m);
  p->keywords = std::move(s);
  return p;
}

namespace {

// Keeps the unscaled covariance of the final statistics: the inverse
// normal matrix the engine scales by F2COV = 2*S/DOF, times 2.
class CovarianceKeeper : public FitObserver {
 public:
  // Holds a reference to the caller's matrix, which must outlive the fit; run() passes a member of
  // its own local Outcome.
  explicit CovarianceKeeper(std::vector<std::vector<double>>& out) : out_(out) {}
  void fit_ended(const FitReport& r) override {
    // Cleared before the early return, so a fit without standard deviations, or one that ended
    // with the straight line alone, leaves the matrix empty.
    out_.clear();
    const results::ParameterView pv = results::parameters(r);
    if (!pv.have_deviations || r.end == FitEnd::StraightLineOnly) return;
    // CINV is indexed from 1 and the vector fixed from 0, hence the I - 1 and J - 1.
    for (int I = 1; I <= pv.np; ++I) {
      std::vector<double> row;
      for (int J = 1; J <= pv.np; ++J) {
        const bool fixed = pv.fixed[static_cast<std::size_t>(I - 1)] ||
                           pv.fixed[static_cast<std::size_t>(J - 1)];
        // The row and column of a fixed parameter are set to 0, which keeps the matrix np x np. By
        // the formula above, the scaled covariance is this value times S/DOF: CINV = 0.5 is kept
        // as 1.0 and, with S = 6 and DOF = 3, corresponds to 2.0.
        row.push_back(fixed ? 0.0 : r.E.CINV(I, J) * 2.0);
      }
      out_.push_back(std::move(row));
    }
  }

 private:
  std::vector<std::vector<double>>& out_;
};

}  // namespace

// The unscaled covariance can come from two places. The observer fills it during the fit, and a
// matrix in the result itself replaces that one afterwards. An invalid request is not thrown from
// here: it comes back as a result with its status and message.
Outcome run(const Prepared& p) {
  Outcome o;
  CovarianceKeeper keeper(o.cov_unscaled);
  api::FitCallbacks cb;
  cb.observer = &keeper;
  o.result = api::fit(p.request, cb);
  if (o.result.status == Status::invalid) {
    // The library's words for its own fields, in the module's.
    const std::string lib = "give Model::custom";
    // The rest of the message is kept; only the first occurrence of the phrase is replaced.
    const std::size_t k = o.result.message.find(lib);
    if (k != std::string::npos)
      o.result.message.replace(k, lib.size(), "give the model as a Python function f(x, b)");
  }
  if (!o.result.covariance_unscaled.empty()) o.cov_unscaled = o.result.covariance_unscaled;
  // Must follow the line above: without a scaled covariance the unscaled one is dropped too,
  // whichever source it had.
  if (o.result.covariance.empty()) o.cov_unscaled.clear();
  return o;
}

std::string summary(const Prepared& p, const FitResult& r) {
  if (r.status == Status::invalid) return "the fit cannot be made: " + r.message + "\n";
  std::string text = fitcli::summary_text(p.command, p.model, p.context, r);
  if (r.method == MethodRun::engine) {
    // The command's words name the dialogue's methods; this fit is the
    // general engine's.
    const std::string key = "\nmethod     ";
    // The newline in the key ties the match to the start of a line, so the same words inside
    // another line are not found.
    const std::size_t k = text.find(key);
    if (k != std::string::npos) {
      // The search starts behind the newline at k, which gives the end of the method line. k + 1
      // keeps that first newline, and the count e - k - 1 stops just before the closing one.
      const std::size_t e = text.find('\n', k + 1);
      text.replace(k + 1, e - k - 1,
                   "method     the general engine (trust region on S minimised over the "
                   "adjusted points)");
    }
  }
  return text;
}

std::string report(const Prepared& p) {
  // The report is written by the dialogue's own writer into a file of a
  // private folder, read back and removed.
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp() overwrites the six X in this string
  // with the name it chose, so the path of the report can be formed only after that call.
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/drelk-report-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr)
    throw std::runtime_error("report: cannot make a temporary folder in " + dir.substr(0, dir.rfind('/')) +
                             ": " + std::strerror(errno));
  const std::string path = dir + "/report.txt";
  // Stays false when the fit ends without results to show, and the caller then gets an empty text.
  bool written = false;
  std::string error;
  // Only a fit after which the dialogue shows its results has the report
  // (the observer is told of the end before after_fit runs).
  struct Ends : FitObserver {
    // fit_ended() stores the end here, and the after_fit callback below reads it to decide whether
    // there is anything to write.
    FitEnd end = FitEnd::Stopped;
    void fit_ended(const FitReport& r) override { end = r.end; }
  } ends;
  api::FitCallbacks cb;
  cb.messages = false;
  cb.observer = &ends;
  // The writer needs the live engine state, which is passed to this callback, so the request is
  // fitted again instead of working from a finished result.
  cb.after_fit = [&](Problem& P, Io&, EngineState& E, LineResults& L) {
    if (!(results::has_residual_statistics(ends.end) || ends.end == FitEnd::StraightLineOnly))
      return;
    try {
      // drelk fit --report's writer: the same records, the statistics after.
      fitcli::write_report(P, E, L, path, "", results::has_residual_statistics(ends.end));
      written = true;
    } catch (const std::exception& e) {
      // The error is only noted here and thrown at the end of report(), after the file and the
      // folder have been removed.
      error = e.what();
    }
  };
  (void)api::fit(p.request, cb);
  std::string text;
  if (written) {
    // Binary mode gives the bytes as written, and the loop below drops each carriage return
    // itself, so lines end in a bare newline.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    for (char ch : ss.str())
      if (ch != '\r') text += ch;
  }
  // The file has to go first, because rmdir() removes only an empty folder. If no file was
  // written, this call merely fails and its result is not used.
  std::remove(path.c_str());
  ::rmdir(dir.c_str());
  if (!error.empty()) throw std::runtime_error("report: " + error);
  return text;
}

namespace {

// The model of a custom request at x and its standard errors, from the
// fit's parameters and covariance (the delta method, as the figures do:
// derivatives by the parameters by central differences of relative step
// 1E-4, the new observation's variance that of the observation nearest
// in x, scaled by SF**2).
Prediction predict_custom(const Prepared& p, const FitResult& r, const std::vector<double>& x,
                          results::BandKind kind) {
  const FitRequest& q = p.request;
  solver::ModelFunction& f = *q.model.custom;
  // The size test ensures that the parameter vector is as long as the model expects, since
  // values() receives a bare pointer without a length.
  if (r.params.size() != q.model.names.size() || (r.status != Status::converged && r.status != Status::not_converged))
    throw RequestError("predict: the fit has no model to evaluate (status " + std::string(r.status_text()) + ")");
  const int mq = p.keywords.m, qq = p.keywords.q;
  // The band code below steps a single x and reads a single response, so it needs m = q = 1.
  if (kind != results::BandKind::None && (mq != 1 || qq != 1))
    throw RequestError("predict: bands are given for one x and one response");
  if (mq != 1 && x.size() % static_cast<std::size_t>(mq) != 0)
    throw RequestError("predict: x needs " + std::to_string(mq) + " rows");
  const std::size_t n = x.size() / static_cast<std::size_t>(mq);
  // x comes as (m, n) rows; the model takes observation by observation.
  std::vector<double> u(x.size());
  // With m = 2 and x = 1, 2, 3, 10, 20, 30 there are n = 3 points, and u becomes 1, 10, 2, 20, 3,
  // 30.
  for (std::size_t i = 0; i < n; ++i)
    for (int k = 0; k < mq; ++k) u[i * mq + k] = x[k * n + i];
  Prediction out;
  out.y.assign(n * qq, 0.0);
  std::vector<double> v(n * qq);
  // A model kept as a PythonModel also stores the Python exception behind this failure, which
  // restore_error() can raise.
  if (!f.values(r.params.data(), u.data(), n, v.data()))
    throw RequestError("predict: the model function gives no value at these x");
  // The opposite transposition: the answer leaves as one row of n values per response.
  for (std::size_t i = 0; i < n; ++i)
    for (int k = 0; k < qq; ++k) out.y[k * n + i] = v[i * qq + k];
  if (kind == results::BandKind::None) return out;
  const std::size_t np = r.params.size();
  // Written as !(dof > 0), so that a NaN is refused as well as zero and negative values.
  if (r.covariance.size() != np || !(r.dof > 0))
    throw RequestError("predict: the fit has no covariance for a band (status " + std::string(r.status_text()) + ")");
  // g[j][i] is the derivative of the response by parameter j at point i. It stays 0 for a fixed
  // parameter, which then adds nothing to the variance.
  std::vector<std::vector<double>> g(np, std::vector<double>(n, 0.0));
  std::vector<double> b = r.params, up(n), dn(n);
  for (std::size_t j = 0; j < np; ++j) {
    if (j < r.fixed.size() && r.fixed[j]) continue;
    // The step follows the size of the parameter: -2 gives 2.0E-4, and 0 gives 1.0E-4, where a
    // relative step would vanish and lead to a division by zero.
    const double h = b[j] == 0.0 ? 1.0E-4 : std::fabs(b[j]) * 1.0E-4;
    b[j] = r.params[j] + h;
    const bool a1 = f.values(b.data(), u.data(), n, up.data());
    b[j] = r.params[j] - h;
    const bool a2 = f.values(b.data(), u.data(), n, dn.data());
    // Restored before the next pass, so that one parameter at a time is off its fitted value.
    b[j] = r.params[j];
    // If either evaluation fails, the NaN passes through the variance sum into the standard error
    // of each point, while the values in out.y remain usable.
    for (std::size_t i = 0; i < n; ++i)
      g[j][i] = a1 && a2 ? (up[i] - dn[i]) / (2.0 * h) : std::numeric_limits<double>::quiet_NaN();
  }
  out.se.resize(n);
  // The observations by x, for the nearest one.
  std::vector<std::size_t> order(q.x.size());
  // Indices are sorted, not the data, so a place in the order leads back to the matching entries
  // of sx, sy, wx and wy.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t c) { return q.x[a] < q.x[c]; });
  // Variance of observation i: the square of its standard deviation if those are given, otherwise
  // the reciprocal of its weight (4 gives 0.25), and 1 when there is neither.
  const auto var_of = [](const std::vector<double>& s, const std::vector<double>& w, std::size_t i) {
    if (!s.empty()) return s[i] * s[i];
    if (!w.empty()) return w[i] > 0 ? 1.0 / w[i] : 0.0;
    return 1.0;
  };
  for (std::size_t i = 0; i < n; ++i) {
    // The quadratic form g' C g: the variance of the fitted curve at x[i] caused by the
    // uncertainty of the parameters.
    double var = 0.0;
    for (std::size_t a = 0; a < np; ++a)
      for (std::size_t c = 0; c < np; ++c) var += g[a][i] * r.covariance[a][c] * g[c][i];
    if (kind == results::BandKind::Prediction && !order.empty()) {
      // First observation, in order of x, that is not below x[i]; the nearest one is either this
      // or its left neighbour.
      const auto at = std::lower_bound(order.begin(), order.end(), x[i],
                                       [&](std::size_t k, double v2) { return q.x[k] < v2; });
      std::size_t k = static_cast<std::size_t>(at - order.begin());
      // Steps back when x[i] lies beyond the last observation or the left neighbour is strictly
      // nearer. For observations at 1, 2, 4, the point 2.5 first finds 4 and steps back to 2 (0.5
      // < 1.5), while 3 is a tie and stays at 4. order is not empty here, so k cannot drop below
      // 0.
      if (k == order.size() || (k > 0 && x[i] - q.x[order[k - 1]] < q.x[order[k]] - x[i])) --k;
      const std::size_t I = order[k];
      const double h = x[i] == 0.0 ? 1.0E-4 : std::fabs(x[i]) * 1.0E-4;
      double xp = x[i] + h, xm = x[i] - h, fp = 0, fm = 0;
      const bool ok = f.values(r.params.data(), &xp, 1, &fp) && f.values(r.params.data(), &xm, 1, &fm);
      // The slope carries the uncertainty of x over into y. If the model fails at either neighbour
      // it is taken as 0, and only the variance of y is added.
      const double slope = ok ? (fp - fm) / (2.0 * h) : 0.0;
      // With sf = 1, sy = 0.2, sx = 0.1 and a slope of 3, this adds 0.04 + 9 * 0.01 = 0.13.
      var += r.sf * r.sf * (var_of(q.sy, q.wy, I) + slope * slope * var_of(q.sx, q.wx, I));
    }
    // The comparison is false for NaN too, so a failed derivative or a negative variance gives NaN
    // instead of a call to sqrt.
    out.se[i] = var >= 0.0 ? std::sqrt(var) : std::numeric_limits<double>::quiet_NaN();
  }
  return out;
}

}  // namespace

// A model given as code is evaluated directly from result. For the others the request is fitted
// again and the curve is evaluated inside fit_ended(), where the engine's report is at hand;
// result is not read on that path. A band word other than "confidence" or "prediction" is taken as
// no band, which leaves se empty.
Prediction predict(const Prepared& p, const FitResult& result, const std::vector<double>& x,
                   const std::string& band) {
  if (p.request.model.custom) {
    const results::BandKind k = band == "confidence"   ? results::BandKind::Confidence
                                : band == "prediction" ? results::BandKind::Prediction
                                                       : results::BandKind::None;
    return predict_custom(p, result, x, k);
  }
  if (!p.request.bounds.empty())
    throw RequestError("predict: a fit with bounds= is the general engine's; give the model as a "
                       "Python function to predict from it");
  const results::BandKind kind = band == "confidence"   ? results::BandKind::Confidence
                        : band == "prediction" ? results::BandKind::Prediction
                                               : results::BandKind::None;
  Prediction out;
  std::string why;
  // Carries pointers to the locals of predict(), which stay alive during the api::fit call below.
  // A problem is written to why instead of being thrown through the engine, and predict() throws
  // it once the fit has returned.
  struct Evaluate : FitObserver {
    const std::vector<double>* x;
    results::BandKind kind;
    Prediction* out;
    std::string* why;
    void fit_ended(const FitReport& r) override {
      if (!results::has_engine_results(r.end) || r.end == FitEnd::StraightLineOnly) {
        *why = std::string("the fit has no model to evaluate (status ") +
               results::status_name(r.end) + ")";
        return;
      }
      results::CurveEvaluator f(r);
      out->y.reserve(x->size());
      for (double v : *x) out->y.push_back(f(v));
      if (kind == results::BandKind::None) return;
      results::CurveBand b(r, kind);
      // The y values are already in out at this point, but the reason set here makes predict()
      // throw, so they do not reach the caller without their band.
      if (!b.available()) {
        *why = std::string("the fit has no ") +
               (kind == results::BandKind::Confidence ? "confidence" : "prediction") +
               " band: it needs a converged fit with its covariance and DOF > 0 (status " +
               results::status_name(r.end) + ")";
        return;
      }
      // The band's half width is t * standard error.
      for (double v : *x) out->se.push_back(b.half_width(f, v) / b.t());
    }
  } ev;
  ev.x = &x;
  ev.kind = kind;
  ev.out = &out;
  ev.why = &why;
  api::FitCallbacks cb;
  cb.messages = false;
  // The values come through the observer; of the returned result only the status and the message
  // are read.
  cb.whole_result = false;
  cb.observer = &ev;
  const FitResult r = api::fit(p.request, cb);
  if (r.status == Status::invalid) throw RequestError("the fit cannot be made: " + r.message);
  if (!why.empty()) throw RequestError("predict: " + why);
  return out;
}

// ---- The state of a Result as bytes, little-endian, for pickle and ==.

namespace {

constexpr std::uint32_t STATE_MAGIC = 0x444b5231;  // "DKR1"

// Appends values without type tags or field names; strings, vectors and matrices start with their
// length. The bytes therefore make sense only to a Reader that makes the matching calls in the
// same order.
class Writer {
 public:
  void u64(std::uint64_t v) {
    // Lowest byte first, by shifting, so the bytes do not depend on the machine's byte order:
    // 0x0102 is written as 02 01 and six zero bytes.
    for (int k = 0; k < 8; ++k) s_.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
  }
  void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
  // The bit pattern is stored, not a decimal text, so each double returns exactly, including -0.0
  // and the payload of a NaN.
  void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
  void b(bool v) { s_.push_back(v ? 1 : 0); }
  void str(const std::string& v) {
    u64(v.size());
    s_ += v;
  }
  void vec(const std::vector<double>& v) {
    u64(v.size());
    for (double d : v) f64(d);
  }
  void bools(const std::vector<bool>& v) {
    u64(v.size());
    for (bool d : v) b(d);
  }
  void strs(const std::vector<std::string>& v) {
    u64(v.size());
    for (const std::string& d : v) str(d);
  }
  void mat(const std::vector<std::vector<double>>& m) {
    u64(m.size());
    for (const auto& r : m) vec(r);
  }
  void opt_int(const std::optional<int>& v) {
    // The flag comes first and the value follows only when there is one, so an absent option takes
    // a single byte.
    b(v.has_value());
    if (v) i64(*v);
  }
  void opt_real(const std::optional<double>& v) {
    b(v.has_value());
    if (v) f64(*v);
  }
  std::string take() { return std::move(s_); }

 private:
  std::string s_;
};

// The mirror of Writer, holding a reference to the bytes, which must outlive it. k_ never passes
// the end, as each read is checked first, so the subtraction s_.size() - k_ cannot wrap around.
class Reader {
 public:
  explicit Reader(const std::string& s) : s_(s) {}
  std::uint64_t u64() {
    need(8);
    std::uint64_t v = 0;
    // The cast through unsigned char prevents sign extension: where char is signed, the byte 0x80
    // would otherwise set the upper bits of v as well.
    for (int k = 0; k < 8; ++k) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(s_[k_ + k])) << (8 * k);
    k_ += 8;
    return v;
  }
  std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
  double f64() { return std::bit_cast<double>(u64()); }
  bool b() {
    need(1);
    return s_[k_++] != 0;
  }
  // Reads a length and compares it with the bytes left, where unit is the least size of one
  // element. A damaged length is thus refused before a vector of that size is allocated. Dividing
  // avoids the overflow that n * unit could have: with 20 bytes left and a unit of 8, up to 2
  // elements pass and 3 are refused.
  std::size_t count(std::size_t unit) {
    const std::uint64_t n = u64();
    if (unit != 0 && n > (s_.size() - k_) / unit) bad();
    return static_cast<std::size_t>(n);
  }
  std::string str() {
    const std::size_t n = count(1);
    std::string v = s_.substr(k_, n);
    k_ += n;
    return v;
  }
  std::vector<double> vec() {
    std::vector<double> v(count(8));
    for (double& d : v) d = f64();
    return v;
  }
  std::vector<bool> bools() {
    std::vector<bool> v(count(1));
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = b();
    return v;
  }
  std::vector<std::string> strs() {
    // A string takes at least the 8 bytes of its own length, even when empty; the rows in mat()
    // are counted in the same way.
    std::vector<std::string> v(count(8));
    for (std::string& d : v) d = str();
    return v;
  }
  std::vector<std::vector<double>> mat() {
    std::vector<std::vector<double>> m(count(8));
    for (auto& r : m) r = vec();
    return m;
  }
  std::optional<int> opt_int() {
    if (!b()) return std::nullopt;
    return static_cast<int>(i64());
  }
  std::optional<double> opt_real() {
    if (!b()) return std::nullopt;
    return f64();
  }
  bool at_end() const { return k_ == s_.size(); }
  [[noreturn]] static void bad() { throw RequestError("not the state of a drelk.Result"); }

 private:
  void need(std::size_t n) {
    if (s_.size() - k_ < n) bad();
  }
  const std::string& s_;
  std::size_t k_ = 0;
};

}  // namespace

// The order of the calls is the format: a field added, dropped or moved here needs the same change
// in read_state(), and bytes saved earlier then no longer match. The model function itself is not
// written, only whether there is one, so the caller of read_state() has to supply it.
std::string write_state(const Prepared& p, const Outcome& o) {
  Writer w;
  w.u64(STATE_MAGIC);
  const Keywords& s = p.keywords;
  const FitRequest& q = p.request;
  // Taken from the request, because prepare() left the keywords' own columns empty.
  w.vec(q.x), w.vec(q.y), w.vec(q.sx), w.vec(q.sy), w.vec(q.wx), w.vec(q.wy);
  w.strs({s.x_name, s.y_name, s.sx_name, s.sy_name, s.wx_name, s.wy_name});
  w.str(s.model);
  w.b(s.start_given), w.strs(s.start_names), w.vec(s.start_values);
  w.strs(s.fix), w.str(s.weights), w.str(s.title);
  // Six switches by position; read_state() assigns them by the same indices.
  w.bools({s.ln_y, s.damping, s.no_deming, s.accurate, s.trust_region, s.classic});
  w.i64(s.solution);
  w.opt_int(s.max_deming), w.opt_int(s.max_general);
  w.opt_real(s.eps_deming), w.opt_real(s.eps_general), w.opt_real(s.g), w.opt_real(s.fac);
  w.opt_real(s.eps_derivative), w.opt_real(s.eps_s);
  w.i64(s.starts), w.u64(s.seed), w.i64(s.threads);
  w.u64(q.bounds.size());
  for (const Bound& b : q.bounds) w.str(b.name), w.f64(b.lower), w.f64(b.upper);
  w.b(q.model.custom != nullptr), w.str(s.custom_name), w.strs(s.names), w.i64(s.m), w.i64(s.q);
  w.mat(q.x_columns), w.mat(q.y_columns), w.mat(q.sx_columns), w.mat(q.sy_columns);
  w.mat(q.cov_x), w.mat(q.cov_y), w.vec(q.delta0), w.b(q.model.implicit);
  w.u64(q.fixed_x.size());
  for (std::uint8_t f : q.fixed_x) w.b(f != 0);

  const FitResult& r = o.result;
  w.str(r.status_text()), w.str(r.message), w.strs(r.names);
  w.vec(r.params), w.vec(r.sd), w.vec(r.rsd), w.bools(r.fixed);
  // The unscaled matrix is taken from the Outcome, where run() settled which source applies, not
  // from the result's own field.
  w.mat(r.covariance), w.mat(r.correlation), w.mat(o.cov_unscaled);
  w.f64(r.s), w.f64(r.s_x), w.f64(r.s_y), w.f64(r.dof), w.f64(r.sf), w.i64(r.iterations);
  w.vec(r.x_adjusted), w.vec(r.y_calc), w.vec(r.rx), w.vec(r.ry);
  w.vec(r.weighted_rx), w.vec(r.weighted_ry), w.vec(r.composite);
  w.u64(r.warnings.size());
  for (const FitWarning& fw : r.warnings) w.str(fw.check), w.str(fw.message), w.str(fw.advice);
  w.u64(r.lines.size());
  for (const StraightLine& l : r.lines)
    for (double v : {l.intercept, l.slope, l.sd_intercept, l.sd_slope, l.rsd_intercept, l.rsd_slope,
                     l.lambda, l.sum_of_squares})
      w.f64(v);
  w.u64(r.minima.size());
  for (const Minimum& m : r.minima) w.f64(m.s), w.i64(m.starts), w.vec(m.params);
  w.str(r.messages);
  w.str(r.method_text()), w.str(r.end_reason), w.i64(r.m), w.i64(r.q), w.b(r.implicit);
  w.vec(r.adjusted_x), w.vec(r.adjusted_y), w.vec(r.delta), w.vec(r.epsilon);
  w.bools(r.at_lower), w.bools(r.at_upper);
  w.u64(r.branch_jumps.size());
  for (std::size_t j : r.branch_jumps) w.u64(j);
  return w.take();
}

// Fills o field by field while reading, so o may be partly changed when a RequestError is thrown;
// p is assigned in the last statement. custom has to be given exactly when the saved fit had a
// model function.
void read_state(const std::string& bytes, std::shared_ptr<solver::ModelFunction> custom,
                std::shared_ptr<const Prepared>& p, Outcome& o) {
  Reader rd(bytes);
  if (rd.u64() != STATE_MAGIC) Reader::bad();
  Keywords s;
  // The comma operator evaluates from left to right, so these reads follow the order of the bytes.
  // The same calls as arguments of one function would have no fixed order.
  s.x = rd.vec(), s.y = rd.vec(), s.sx = rd.vec(), s.sy = rd.vec(), s.wx = rd.vec(), s.wy = rd.vec();
  const std::vector<std::string> names = rd.strs();
  if (names.size() != 6) Reader::bad();
  s.x_name = names[0], s.y_name = names[1], s.sx_name = names[2], s.sy_name = names[3];
  s.wx_name = names[4], s.wy_name = names[5];
  s.model = rd.str();
  s.start_given = rd.b(), s.start_names = rd.strs(), s.start_values = rd.vec();
  // starts_of() and prepare_custom() use one index for both vectors, so names without as many
  // values would read past the end. No names at all is the list form and is allowed.
  if (!s.start_names.empty() && s.start_names.size() != s.start_values.size()) Reader::bad();
  s.fix = rd.strs(), s.weights = rd.str(), s.title = rd.str();
  const std::vector<bool> sw = rd.bools();
  if (sw.size() != 6) Reader::bad();
  s.ln_y = sw[0], s.damping = sw[1], s.no_deming = sw[2], s.accurate = sw[3], s.trust_region = sw[4];
  s.classic = sw[5];
  s.solution = static_cast<int>(rd.i64());
  s.max_deming = rd.opt_int(), s.max_general = rd.opt_int();
  s.eps_deming = rd.opt_real(), s.eps_general = rd.opt_real(), s.g = rd.opt_real();
  s.fac = rd.opt_real(), s.eps_derivative = rd.opt_real(), s.eps_s = rd.opt_real();
  s.starts = static_cast<int>(rd.i64()), s.seed = rd.u64(), s.threads = static_cast<int>(rd.i64());
  // The least size of a bound is 24 bytes: the length of its name and two doubles, 8 each.
  s.bounds.resize(rd.count(24));
  for (Bound& b : s.bounds) b.name = rd.str(), b.lower = rd.f64(), b.upper = rd.f64();
  const bool has_custom = rd.b();
  if (has_custom != (custom != nullptr)) Reader::bad();
  s.custom = std::move(custom);
  s.custom_name = rd.str(), s.names = rd.strs();
  s.m = static_cast<int>(rd.i64()), s.q = static_cast<int>(rd.i64());
  s.x_columns = rd.mat(), s.y_columns = rd.mat(), s.sx_columns = rd.mat(), s.sy_columns = rd.mat();
  s.cov_x = rd.mat(), s.cov_y = rd.mat(), s.delta0 = rd.vec(), s.implicit = rd.b();
  s.fixed_x.resize(rd.count(1));
  for (std::uint8_t& f : s.fixed_x) f = rd.b() ? 1 : 0;

  FitResult& r = o.result;
  // Status and method are stored by name, so their enumerators can be renumbered without spoiling
  // saved bytes; an unknown name is refused.
  const std::optional<Status> status = status_from_name(rd.str());
  if (!status) Reader::bad();
  r.status = *status;
  r.message = rd.str(), r.names = rd.strs();
  r.params = rd.vec(), r.sd = rd.vec(), r.rsd = rd.vec(), r.fixed = rd.bools();
  r.covariance = rd.mat(), r.correlation = rd.mat(), o.cov_unscaled = rd.mat();
  r.s = rd.f64(), r.s_x = rd.f64(), r.s_y = rd.f64(), r.dof = rd.f64(), r.sf = rd.f64();
  r.iterations = static_cast<int>(rd.i64());
  r.x_adjusted = rd.vec(), r.y_calc = rd.vec(), r.rx = rd.vec(), r.ry = rd.vec();
  r.weighted_rx = rd.vec(), r.weighted_ry = rd.vec(), r.composite = rd.vec();
  // Three strings, each with a length of 8 bytes, make at least 24.
  r.warnings.resize(rd.count(24));
  for (FitWarning& fw : r.warnings) fw.check = rd.str(), fw.message = rd.str(), fw.advice = rd.str();
  // A line is eight doubles, so 64 bytes; the order of the pointers below must match the list in
  // write_state().
  r.lines.resize(rd.count(64));
  for (StraightLine& l : r.lines)
    for (double* v : {&l.intercept, &l.slope, &l.sd_intercept, &l.sd_slope, &l.rsd_intercept,
                      &l.rsd_slope, &l.lambda, &l.sum_of_squares})
      *v = rd.f64();
  // At least 24 bytes each: a double, an integer and the length of the parameter vector.
  r.minima.resize(rd.count(24));
  for (Minimum& m : r.minima) m.s = rd.f64(), m.starts = static_cast<int>(rd.i64()), m.params = rd.vec();
  r.messages = rd.str();
  const std::optional<MethodRun> method = method_from_name(rd.str());
  if (!method) Reader::bad();
  r.method = *method;
  r.end_reason = rd.str();
  r.m = static_cast<int>(rd.i64()), r.q = static_cast<int>(rd.i64()), r.implicit = rd.b();
  r.adjusted_x = rd.vec(), r.adjusted_y = rd.vec(), r.delta = rd.vec(), r.epsilon = rd.vec();
  r.at_lower = rd.bools(), r.at_upper = rd.bools();
  r.branch_jumps.resize(rd.count(8));
  for (std::size_t& j : r.branch_jumps) j = static_cast<std::size_t>(rd.u64());
  // The bytes hold this matrix once, for the Outcome. The result's own copy is set again only for
  // a fit made by the general engine.
  if (r.method == MethodRun::engine) r.covariance_unscaled = o.cov_unscaled;
  // Bytes left over mean that the fields were not read as they were written, so the state is
  // refused before the request is prepared.
  if (!rd.at_end()) Reader::bad();
  // The request is made again from its keywords: the same request, so
  // that report() and predict() of the copy give the original's digits.
  p = prepare(std::move(s));
}

}  // namespace drelk::python
