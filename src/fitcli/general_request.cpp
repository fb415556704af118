/*
 * Turns the flags of a general fit into a FitRequest and turns faults found in that request back
 * into flag words. parse_general_model cuts the model text into expressions and collects their
 * parameter names; check_general_parameters holds the starts, fixed names and bounds against those
 * names; build_general_request then copies table columns into the request. The three are meant to
 * run in that order, since the last one looks up names without reporting unknown or missing ones.
 * Faults leave as UsageError, while flag_words rewrites a message given to it and throws nothing
 * of its own for an unknown field.
 */
#include "fitcli/general_request.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace drelk::fitcli {

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The result has at least one piece, and empty pieces are kept: "a,,b" gives "a", "", "b", and an
// empty text gives one empty string. The callers rely on this to report a missing name or
// expression instead of skipping it.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t k = 0;
  for (;;) {
    const std::size_t e = s.find(sep, k);
    out.push_back(s.substr(k, e == std::string::npos ? std::string::npos : e - k));
    if (e == std::string::npos) return out;
    k = e + 1;
  }
}

std::string trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t");
  // A text of blanks and tabs alone has no first character to keep; without this return, substr
  // would be called with npos and throw.
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
  return s;
}

// X, X1, X12, Y, Y3: a variable of a general model.
bool is_variable(const std::string& n) {
  // The capital is required, so "x1" counts as a parameter, and so does "Xa", because what follows
  // the letter must be digits. A bare "X" passes since the loop below has nothing to test.
  if (n.empty() || (n[0] != 'X' && n[0] != 'Y')) return false;
  for (std::size_t k = 1; k < n.size(); ++k)
    if (!is_digit(n[k])) return false;
  return true;
}

// The columns a flag names, separated by commas (none empty).
std::vector<int> columns_of(const std::string& spec, const char* flag, const DataTable& t) {
  // Returns one index per name in the order given, or throws, so a caller may read element 0
  // without testing for an empty list. An empty spec also ends in the error below, which is how a
  // missing companion flag such as --sy is caught.
  std::vector<int> out;
  for (const std::string& s : split(spec, ',')) {
    const std::string name = trim(s);
    if (name.empty())
      throw UsageError(std::string(flag) + " " + spec + ": an empty column name (the columns " +
                       "are separated by commas)");
    // The table's exception does not know which flag asked for the column, so it is rethrown as a
    // UsageError that names it.
    try {
      out.push_back(t.column_of(name));
    } catch (const std::invalid_argument& e) {
      throw UsageError(std::string(flag) + " " + name + ": " + e.what());
    }
  }
  return out;
}

// A number as short as it reads back exactly.
std::string number(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.15g", v);
  return b;
}

// Hands back a reference into the table, without a range check: the index should come from
// columns_of, and the reference lasts no longer than the table.
const std::vector<double>& values(const DataTable& t, int column) {
  return t.values[static_cast<std::size_t>(column)];
}

}  // namespace

std::vector<std::string> general_parameters(const std::vector<std::string>& exprs) {
  std::vector<std::string> names;
  // One list is passed through all the expressions, so a later expression adds its names behind
  // those of the earlier ones. This order becomes the order of the start values in the request.
  for (const std::string& e : exprs) add_expression_parameters(e, is_variable, names);
  return names;
}

bool is_general(const FitRequest& q) {
  // x_columns and y_columns are filled by build_general_request for two or more columns, so one x
  // and one y do not make a request general by themselves. A single covariance column does.
  return !q.x_columns.empty() || !q.y_columns.empty() || !q.sx_columns.empty() ||
         !q.sy_columns.empty() || !q.cov_x.empty() || !q.cov_y.empty() || !q.rxy.empty() ||
         !q.fixed_x.empty() || !q.delta0.empty() || !q.bounds.empty() || q.model.implicit ||
         !q.model.exprs.empty();
}

GeneralModel parse_general_model(const FitCommand& c) {
  GeneralModel m;
  // Must be set before flag() is called below, because flag() picks the name used in the messages
  // from it. When both texts are present, the implicit one wins.
  m.implicit = !c.implicit_text.empty();
  m.text = m.implicit ? c.implicit_text : c.model_text;
  const std::string flag = m.flag();
  // The part before a colon, so that "poly:3" is recognised as "poly"; with no colon, find gives
  // npos and the whole text is compared.
  const std::string head = m.text.substr(0, m.text.find(':'));
  for (const char* builtin : {"line", "power", "poly", "exp", "expdecay", "rational"})
    if (trim(head) == builtin)
      throw UsageError(flag + " " + m.text +
                       ": the general engine (several columns, --rxy, --fix-x, --bounds, "
                       "--implicit) takes the model as an expression, e.g. 'A1 + A2*X' for line");
  const std::vector<std::string> parts = split(m.text, ';');
  for (std::size_t k = 0; k < parts.size(); ++k) {
    // An empty piece is an error, not skipped, so a trailing separator as in "A1*X;" is reported
    // as expression 2.
    const std::string e = trim(parts[k]);
    if (e.empty())
      throw UsageError(flag + " '" + m.text + "': expression " + std::to_string(k + 1) +
                       " is empty (the expressions are separated by ';')");
    m.exprs.push_back(e);
  }
  m.names = general_parameters(m.exprs);
  if (m.names.empty())
    throw UsageError(flag + " '" + m.text + "': the model has no parameter to fit");
  // A lower-case x is not a variable to is_variable and would quietly be fitted as a parameter, so
  // it is refused here.
  for (const std::string& s : m.names)
    if (s == "x" || s == "y")
      throw UsageError(flag + " '" + m.text + "': the variables are X and Y (upper case); '" + s +
                       "' would be a parameter");
  return m;
}

void check_general_parameters(const FitCommand& c, const GeneralModel& m) {
  const auto known = [&](const std::string& n) {
    for (const std::string& s : m.names)
      if (s == n) return true;
    return false;
  };
  const std::string names = join(m.names);
  for (const std::string& n : c.fix)
    if (!known(n))
      throw UsageError("--fix " + n + ": not a parameter of the model (its parameters are " +
                       names + ")");
  // Comes after the name check, so an unknown name gets its own message first. With two
  // parameters, one fixed name passes and two are refused.
  if (c.fix.size() >= m.names.size())
    throw UsageError("--fix: every parameter of the model would be fixed");
  for (const auto& s : c.start)
    if (!known(s.first))
      throw UsageError("--start " + s.first + ": not a parameter of the model (its parameters are " +
                       names + ")");
  // Names are gathered before throwing, so one message lists all the parameters without a start,
  // fixed ones included.
  std::vector<std::string> missing;
  for (const std::string& n : m.names) {
    bool given = false;
    for (const auto& s : c.start) given = given || s.first == n;
    if (!given) missing.push_back(n);
  }
  if (!missing.empty())
    throw UsageError("--start has no value for " + join(missing) +
                     " (every parameter of the model needs one; fixed ones are held at it)");
  for (const Bound& b : c.bounds) {
    if (!known(b.name))
      throw UsageError("--bounds " + b.name + ": not a parameter of the model (its parameters are " +
                       names + ")");
    // A start equal to a bound is accepted. The test is written as a negated "inside", so a NaN
    // start fails it too. An infinite side is printed as nothing: a start of -1 with a lower bound
    // of 0 and no upper one is reported as outside "0:".
    for (const auto& s : c.start)
      if (s.first == b.name && !(s.second >= b.lower && s.second <= b.upper))
        throw UsageError("--start " + b.name + "=" + number(s.second) + " is outside its " +
                         "--bounds " + (std::isinf(b.lower) ? "" : number(b.lower)) + ":" +
                         (std::isinf(b.upper) ? "" : number(b.upper)));
  }
  if (c.solution != 2)
    throw UsageError("--solution: the PW and GM straight lines are the dialogue's method; the "
                     "general engine fits the model itself");
}

FitRequest build_general_request(const FitCommand& c, const GeneralModel& m, const DataTable& t) {
  FitRequest q;
  const std::vector<int> xs = columns_of(c.x, "--x", t);
  const std::vector<int> ys = columns_of(c.y, "--y", t);
  // Both counts are at least 1, as columns_of throws on an empty flag. They set how many
  // expressions and error columns are expected below.
  const std::size_t mx = xs.size(), my = ys.size();
  if (!m.implicit && m.exprs.size() != my)
    throw UsageError("--model: " + std::to_string(m.exprs.size()) + " expression" +
                     (m.exprs.size() == 1 ? "" : "s") + " for " + std::to_string(my) +
                     " response" + (my == 1 ? "" : "s") + " (--y " + c.y +
                     "): one expression per response, separated by ';'");
  if (m.implicit && m.exprs.size() != my)
    throw UsageError("--implicit: " + std::to_string(m.exprs.size()) + " constraint" +
                     (m.exprs.size() == 1 ? "" : "s") + " for " + std::to_string(my) +
                     " y column" + (my == 1 ? "" : "s") + " (--y " + c.y +
                     "): one equation g = 0 per y variable, separated by ';'");
  // Stores a single column in the plain vector and several in the list of columns, leaving the
  // other field empty; is_general depends on that split. The column list must hold `count`
  // entries, which is why its size is checked before the call.
  const auto put = [](std::size_t count, const std::vector<int>& cols, const DataTable& tb,
                      std::vector<double>& one, std::vector<std::vector<double>>& several) {
    if (count == 1) {
      one = values(tb, cols[0]);
    } else {
      for (int col : cols) several.push_back(values(tb, col));
    }
  };
  put(mx, xs, t, q.x, q.x_columns);
  put(my, ys, t, q.y, q.y_columns);

  // The errors: standard deviations (one column per x and y column),
  // weights for one x and one y, constant standard deviations, or none.
  const WeightsSpec& w = c.weights;
  // Covariance matrices per observation, from d*d columns row by row.
  const auto covariances = [&](const std::string& spec, const char* flag, std::size_t d,
                               std::vector<std::vector<double>>& out) {
    const std::vector<int> cols = columns_of(spec, flag, t);
    // For two x columns d is 2 and four columns are needed, named in the order (1,1), (1,2),
    // (2,1), (2,2).
    if (cols.size() != d * d)
      throw UsageError(std::string(flag) + " names " + std::to_string(cols.size()) + " column" +
                       (cols.size() == 1 ? "" : "s") + "; " + std::to_string(d) + " x " +
                       std::to_string(d) + " covariances need " + std::to_string(d * d) +
                       ", row by row");
    const std::size_t n = static_cast<std::size_t>(t.rows());
    out.assign(n, std::vector<double>(d * d));
    // The table is stored by column and the request by observation, so the loops transpose it:
    // out[i] is the d x d matrix of observation i, with row r and column s at r*d + s.
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t k = 0; k < d * d; ++k) out[i][k] = values(t, cols[k])[i];
  };
  // The error sources are tried in a fixed order: covariances, standard deviations, weight
  // columns, then the --weights setting. The first one present decides and the later branches are
  // not read.
  if (!c.cov_x.empty() || !c.cov_y.empty()) {
    if (!c.cov_x.empty()) covariances(c.cov_x, "--cov-x", mx, q.cov_x);
    if (!c.cov_y.empty()) covariances(c.cov_y, "--cov-y", my, q.cov_y);
    // A side without covariances must bring standard deviations; if its flag is empty too,
    // columns_of throws.
    if (c.cov_x.empty()) {
      const std::vector<int> sxs = columns_of(c.sx, "--sx", t);
      if (sxs.size() != mx)
        throw UsageError("--sx names " + std::to_string(sxs.size()) + " columns for " +
                         std::to_string(mx) + " x columns: one standard deviation column per x "
                         "column");
      put(mx, sxs, t, q.sx, q.sx_columns);
    }
    if (c.cov_y.empty()) {
      const std::vector<int> sys = columns_of(c.sy, "--sy", t);
      if (sys.size() != my)
        throw UsageError("--sy names " + std::to_string(sys.size()) + " columns for " +
                         std::to_string(my) + " y columns: one standard deviation column per y "
                         "column");
      put(my, sys, t, q.sy, q.sy_columns);
    }
    q.weighting.kind = WeightingKind::Data;
  } else if (!c.sx.empty()) {
    const std::vector<int> sxs = columns_of(c.sx, "--sx", t);
    // Giving --sx without --sy ends here, on the empty column name.
    const std::vector<int> sys = columns_of(c.sy, "--sy", t);
    if (sxs.size() != mx)
      throw UsageError("--sx names " + std::to_string(sxs.size()) + " column" +
                       (sxs.size() == 1 ? "" : "s") + " for " + std::to_string(mx) +
                       " x column" + (mx == 1 ? "" : "s") + " (--x " + c.x +
                       "): one standard deviation column per x column");
    if (sys.size() != my)
      throw UsageError("--sy names " + std::to_string(sys.size()) + " column" +
                       (sys.size() == 1 ? "" : "s") + " for " + std::to_string(my) +
                       " y column" + (my == 1 ? "" : "s") + " (--y " + c.y +
                       "): one standard deviation column per y column");
    put(mx, sxs, t, q.sx, q.sx_columns);
    put(my, sys, t, q.sy, q.sy_columns);
    q.weighting.kind = WeightingKind::Data;
  } else if (!c.wx.empty()) {
    // The commas are looked for in the text itself because just the first column is taken below; a
    // second name would otherwise be dropped without a word.
    if (mx != 1 || my != 1 || c.wx.find(',') != std::string::npos ||
        c.wy.find(',') != std::string::npos)
      throw UsageError("--wx, --wy: weight columns serve one x and one y; with several columns "
                       "give their standard deviations (--sx, --sy)");
    q.wx = values(t, columns_of(c.wx, "--wx", t)[0]);
    q.wy = values(t, columns_of(c.wy, "--wy", t)[0]);
    q.weighting.kind = WeightingKind::Data;
  } else if (w.kind == WeightsKind::Constant) {
    // The same standard deviations at every observation, as columns.
    const std::vector<double> sx(static_cast<std::size_t>(t.rows()), w.sx);
    const std::vector<double> sy(static_cast<std::size_t>(t.rows()), w.sy);
    // With several columns, the same constant is repeated for each: two x columns and SX of 0.1
    // give two columns filled with 0.1.
    if (mx == 1) q.sx = sx; else q.sx_columns.assign(mx, sx);
    if (my == 1) q.sy = sy; else q.sy_columns.assign(my, sy);
    // The constants are now spelled out per observation, so the request is marked as carrying its
    // errors in the data.
    q.weighting.kind = WeightingKind::Data;
  } else if (w.kind == WeightsKind::None) {
    q.weighting.kind = WeightingKind::None;
  } else {
    throw UsageError("--weights " + w.text +
                     ": the general engine takes the standard deviations of the data (--sx, "
                     "--sy), constant ones (constant:SX,SY) or none");
  }

  if (!c.rxy.empty()) {
    if (mx != 1 || my != 1)
      throw UsageError("--rxy: the correlation of the x and y errors needs one x and one y "
                       "column (--x " + c.x + ", --y " + c.y + ")");
    const std::vector<int> r = columns_of(c.rxy, "--rxy", t);
    if (r.size() != 1) throw UsageError("--rxy " + c.rxy + ": one column of correlations");
    q.rxy = values(t, r[0]);
  }
  if (!c.fix_x.empty()) {
    const std::vector<int> f = columns_of(c.fix_x, "--fix-x", t);
    // With a single x column both conditions ask for one flag column.
    if (f.size() != 1 && f.size() != mx)
      throw UsageError("--fix-x names " + std::to_string(f.size()) + " columns for " +
                       std::to_string(mx) + " x columns: one column (every x of an observation) "
                       "or one per x column");
    const std::size_t n = static_cast<std::size_t>(t.rows());
    // n values, or n*m observation by observation.
    q.fixed_x.assign(n * f.size(), 0);
    for (std::size_t k = 0; k < f.size(); ++k) {
      const std::vector<double>& v = values(t, f[k]);
      for (std::size_t i = 0; i < n; ++i) {
        // Exact comparison is intended, since the flags are 0 or 1 as written; a NaN differs from
        // both and is refused. Columns are scanned one after the other, so the first bad value of
        // the first listed column is the one reported.
        if (v[i] != 0.0 && v[i] != 1.0)
          throw UsageError("--fix-x " + t.column_name(f[k]) + ": " + t.file + ", line " +
                           std::to_string(t.lines[i]) + ": " + number(v[i]) +
                           " is not 0 or 1 (1: the x of that observation is exact)");
        // With two flag columns, observation 1 and column 1 (both counted from 0) land at 1*2 + 1
        // = 3, so the flags of one observation lie side by side.
        q.fixed_x[i * f.size() + k] = v[i] == 1.0 ? 1 : 0;
      }
    }
  }
  q.bounds = c.bounds;

  q.title = c.title.empty() ? t.file : c.title;
  q.data_file = t.file;
  // One explicit expression goes through Model::expression; an implicit model takes the other
  // branch even with a single constraint, because its implicit flag has to be set.
  if (!m.implicit && m.exprs.size() == 1) {
    q.model = Model::expression(m.exprs[0], m.names);
  } else {
    q.model.function = 0;
    q.model.exprs = m.exprs;
    q.model.names = m.names;
    q.model.implicit = m.implicit;
  }
  // The starts follow the order of m.names, whatever order the user typed. A parameter without a
  // start would stay at 0.0 and an unknown name would be ignored, so check_general_parameters has
  // to come first.
  q.start.assign(m.names.size(), 0.0);
  for (const auto& s : c.start)
    for (std::size_t k = 0; k < m.names.size(); ++k)
      if (m.names[k] == s.first) q.start[k] = s.second;
  q.fixed = c.fix;
  method_flags(c, q.method);
  return q;
}

std::string flag_words(const std::string& fault, const FitCommand&, const GeneralModel& m,
                       const DataTable* t) {
  // The field at the start of the fault, and its index.
  std::size_t k = 0;
  // Dots and underscores belong to the field, so "model.exprs" and "x_columns" are read whole, and
  // the scan stops at "[" or ":". For "rxy[3]: |r| >= 1" the field is "rxy" and k is 3.
  while (k < fault.size() && (is_letter(fault[k]) || is_digit(fault[k]) || fault[k] == '_' ||
                              fault[k] == '.'))
    ++k;
  const std::string field = fault.substr(0, k);
  struct Map {
    const char* field;
    std::string flag;
    bool per_observation;
  };
  // The model's faults are reported under the flag the user gave, so this name is chosen at run
  // time and the table holds its flags as strings.
  const std::string model_flag = m.flag();
  const Map maps[] = {
      {"x", "--x", true},          {"x_columns", "--x", false},  {"y", "--y", true},
      {"y_columns", "--y", false}, {"sx", "--sx", true},         {"sx_columns", "--sx", false},
      {"sy", "--sy", true},        {"sy_columns", "--sy", false}, {"wx", "--wx", true},
      {"wy", "--wy", true},        {"rxy", "--rxy", true},       {"fixed_x", "--fix-x", true}, {"cov_x", "--cov-x", true}, {"cov_y", "--cov-y", true},
      {"bounds", "--bounds", false}, {"start", "--start", false}, {"fixed", "--fix", false},
      {"model", model_flag, false}, {"model.exprs", model_flag, false},
      {"model.names", model_flag, false}, {"model.ln_y", "--ln-y", false},
      {"weighting", "--weights", false}, {"method.starts", "--starts", false},
      {"method.solution", "--solution", false}, {"method.threads", "--threads", false}};
  for (const Map& mp : maps) {
    // The whole field must match, so "x" does not catch a fault of "x_columns".
    if (field != mp.field) continue;
    std::string rest = fault.substr(k);
    std::string where;
    // "[i]" of an observation: its line in the data file.
    if (mp.per_observation && !rest.empty() && rest[0] == '[') {
      const std::size_t close = rest.find(']');
      if (close != std::string::npos) {
        const std::string idx = rest.substr(1, close - 1);
        // At most nine digits are accepted, so the value stays below 1000000000 and stoul can
        // neither overflow nor fail on an empty text.
        bool digits = !idx.empty() && idx.size() < 10;
        for (char ch : idx) digits = digits && is_digit(ch);
        if (digits && t != nullptr) {
          const std::size_t i = static_cast<std::size_t>(std::stoul(idx));
          // The index counts observations from 0. If it lies beyond the table, or no table was
          // given, the bracket stays in the message: "--rxy[3]: |r| >= 1".
          if (i < t->lines.size()) {
            where = ", the observation on line " + std::to_string(t->lines[i]) + " of " + t->file;
            rest = rest.substr(close + 1);
          }
        }
      }
    }
    return mp.flag + where + rest;
  }
  // A field that is not in the table leaves the fault as it came, so no message is lost.
  return fault;
}

}  // namespace drelk::fitcli
