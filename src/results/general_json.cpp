/*
 * Turns the request and result of one general-engine fit into the text of a single JSON object.
 * The object is an ordered_json, so the sequence of assignments is the key order of the output.
 * Small helpers turn vectors into arrays and put null where a number is not finite or an entry is
 * absent. The fit-wide keys come first, then one object per observation, and json_text serializes
 * the finished tree.
 */
#include "results/general_json.h"

#include <cmath>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <vector>

namespace drelk::results {

namespace {

using json = nlohmann::ordered_json;

// A real as the dialogue's lines write it: the shortest decimal form that
// reads back, null for a value that is not finite.
json real(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// A non-finite element becomes null in its place, so positions still match the parameter or column
// they belong to.
json reals(const std::vector<double>& v) {
  json a = json::array();
  for (double x : v) a.push_back(real(x));
  return a;
}

json matrix(const std::vector<std::vector<double>>& m) {
  // An empty matrix becomes null, not [], so a reader can tell "not given" from a matrix with
  // rows.
  if (m.empty()) return nullptr;
  json a = json::array();
  for (const auto& row : m) a.push_back(reals(row));
  return a;
}

// Component k of observation i of a request's data: one column (`one`)
// or several (`several`); null when the request has none.
json component(const std::vector<double>& one, const std::vector<std::vector<double>>& several,
               std::size_t i, std::size_t k) {
  // Columns are stored column first, so observation 4 of column 1 is several[1][4]. A column
  // shorter than the others gives null for its missing entries.
  if (several.empty()) return k == 0 && i < one.size() ? real(one[i]) : json(nullptr);
  return k < several.size() && i < several[k].size() ? real(several[k][i]) : json(nullptr);
}

// Observation i's slice of a result's per-observation values, `width` of
// them; null when the result has none.
json slice(const std::vector<double>& v, std::size_t i, std::size_t width) {
  // The values lie observation after observation: with width 2, observation 1 reads v[2] and v[3],
  // so v must hold at least 4.
  if (v.size() < (i + 1) * width) return nullptr;
  json a = json::array();
  for (std::size_t k = 0; k < width; ++k) a.push_back(real(v[i * width + k]));
  return a;
}

std::size_t observations(const FitRequest& q) {
  if (!q.x.empty()) return q.x.size();
  if (!q.x_columns.empty()) return q.x_columns[0].size();
  return 0;
}

}  // namespace

std::string general_fit_json(const FitRequest& q, const FitResult& r, const RunInfo& info) {
  json j;
  j["program"] = info.program;
  j["version"] = info.version;
  // Escaping comes before serializing because the serializer replaces invalid UTF-8, which would
  // lose the bytes of the name.
  j["data_file"] = escaped_file_name(q.data_file);
  j["title"] = whole_title(q.title);
  const std::size_t n = observations(q);
  const std::size_t m = q.x_columns.empty() ? 1 : q.x_columns.size();
  const std::size_t nq = q.y_columns.empty() ? 1 : q.y_columns.size();
  j["n"] = n;
  j["m"] = m;
  j["q"] = nq;
  j["implicit"] = q.model.implicit;
  j["method"] = r.method_text();

  json model;
  json exprs = json::array();
  // The key holds a list even for a single expression.
  if (q.model.exprs.empty())
    exprs.push_back(q.model.expr);
  else
    for (const std::string& e : q.model.exprs) exprs.push_back(e);
  model["expressions"] = exprs;
  model["parameter_names"] = q.model.names;
  model["fixed"] = q.fixed;
  j["model"] = model;

  j["status"] = r.status_text();
  j["end_reason"] = r.end_reason;
  j["message"] = r.message;
  json warnings = json::array();
  for (const FitWarning& w : r.warnings)
    warnings.push_back(json{{"check", w.check}, {"message", w.message}, {"advice", w.advice}});
  j["warnings"] = warnings;
  j["iterations"] = r.iterations;

  // Per parameter: value, standard deviation (null where it has none: a
  // fixed parameter, one on an active bound, a fit without statistics),
  // bounds (null: none) and the bound it ended on.
  const std::size_t np = r.params.size();
  // A flag vector that is empty or too short reads as false.
  const auto flag = [](const std::vector<bool>& v, std::size_t k) { return k < v.size() && v[k]; };
  // The length test also guards r.sd[k] in the loop below, which is read only when stats holds.
  const bool stats = r.sd.size() == np && (r.status == Status::converged || r.status == Status::reweighting_limit);
  json sd = json::array(), rsd = json::array(), lower = json::array(), upper = json::array(),
       active = json::array();
  for (std::size_t k = 0; k < np; ++k) {
    const bool none = !stats || flag(r.fixed, k) || flag(r.at_lower, k) || flag(r.at_upper, k);
    sd.push_back(none ? json(nullptr) : real(r.sd[k]));
    rsd.push_back(none || k >= r.rsd.size() ? json(nullptr) : real(r.rsd[k]));
    // Infinite defaults turn into null through real(): a parameter bounded only below by 0 gives 0
    // and null. Bounds are matched by name, and the last match wins.
    double lo = -INFINITY, hi = INFINITY;
    for (const Bound& b : q.bounds)
      if (k < r.names.size() && b.name == r.names[k]) lo = b.lower, hi = b.upper;
    lower.push_back(real(lo));
    upper.push_back(real(hi));
    active.push_back(flag(r.at_lower, k) ? json("lower") : flag(r.at_upper, k) ? json("upper")
                                                                                : json(nullptr));
  }
  j["parameter_names"] = r.names;
  j["parameters"] = reals(r.params);
  // Without statistics the whole key is null; with them, single entries can still be null.
  j["standard_deviations"] = stats ? sd : json(nullptr);
  j["relative_standard_deviations"] = stats ? rsd : json(nullptr);
  j["lower_bounds"] = lower;
  j["upper_bounds"] = upper;
  j["active_bounds"] = active;
  j["covariance"] = stats ? matrix(r.covariance) : json(nullptr);
  j["covariance_unscaled"] = stats ? matrix(r.covariance_unscaled) : json(nullptr);
  j["correlation"] = stats ? matrix(r.correlation) : json(nullptr);
  j["s"] = real(r.s);
  j["dof"] = real(r.dof);
  j["sf"] = stats ? real(r.sf) : json(nullptr);
  j["branch_jumps"] = r.branch_jumps;

  json obs = json::array();
  for (std::size_t i = 0; info.observations && i < n; ++i) {
    json o, x = json::array(), y = json::array(), sx = json::array(), sy = json::array();
    for (std::size_t k = 0; k < m; ++k) {
      x.push_back(component(q.x, q.x_columns, i, k));
      sx.push_back(component(q.sx, q.sx_columns, i, k));
    }
    for (std::size_t k = 0; k < nq; ++k) {
      y.push_back(component(q.y, q.y_columns, i, k));
      sy.push_back(component(q.sy, q.sy_columns, i, k));
    }
    o["x"] = x;
    o["y"] = y;
    o["sigma_x"] = q.sx.empty() && q.sx_columns.empty() ? json(nullptr) : sx;
    o["sigma_y"] = q.sy.empty() && q.sy_columns.empty() ? json(nullptr) : sy;
    // A covariance matrix per observation, as a list of its rows.
    const auto cov = [&](const std::vector<std::vector<double>>& c, std::size_t d) -> json {
      // Each matrix is stored flat by rows: for d = 2, row 1, column 0 is element 2. Any other
      // length gives null.
      if (i >= c.size() || c[i].size() != d * d) return nullptr;
      json rows = json::array();
      for (std::size_t a = 0; a < d; ++a) {
        json row = json::array();
        for (std::size_t b = 0; b < d; ++b) row.push_back(real(c[i][a * d + b]));
        rows.push_back(row);
      }
      return rows;
    };
    o["cov_x"] = cov(q.cov_x, m);
    o["cov_y"] = cov(q.cov_y, nq);
    o["rxy"] = i < q.rxy.size() ? real(q.rxy[i]) : json(nullptr);
    if (!q.fixed_x.empty()) {
      // Flags per observation: 1 is shared by all x components, otherwise each component has its
      // own. With n = 10 and m = 2, 20 flags give per = 2, and observation 3, component 1 reads
      // flag 7.
      const std::size_t per = q.fixed_x.size() / (n == 0 ? 1 : n);
      json f = json::array();
      for (std::size_t k = 0; k < m; ++k)
        f.push_back(q.fixed_x[i * per + (per == 1 ? 0 : k)] != 0);
      o["x_exact"] = f;
    } else {
      o["x_exact"] = nullptr;
    }
    o["adjusted_x"] = slice(r.adjusted_x, i, m);
    o["adjusted_y"] = slice(r.adjusted_y, i, nq);
    o["delta"] = slice(r.delta, i, m);
    o["epsilon"] = slice(r.epsilon, i, nq);
    obs.push_back(o);
  }
  // When observations are switched off the key is left out, not written as an empty list.
  if (info.observations) j["observations"] = obs;
  // The text carries no line break; JsonWriter::write_text adds it when appending.
  return json_text(j, info.shortest_numbers);
}

}  // namespace drelk::results
