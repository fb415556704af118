#include "batch/request.h"

#include <cmath>
#include <cstdio>
#include <tuple>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "batch/plain_json.h"
#include "fitcli/command.h"
#include "fitcli/data_table.h"
#include "fitcli/general_request.h"
#include "util/names.h"

namespace drelk::batch {

namespace {

using nlohmann::json;

// The keys of a batch line that are not flags of drelk fit.
bool is_data_key(const std::string& k) {
  return k == "x" || k == "y" || k == "sx" || k == "sy" || k == "wx" || k == "wy";
}

// The keys a request may not carry, by the flag of drelk fit they would
// be: where its data come from is stated by its own keys, and a batch
// writes only its stream of results (no file, no figure, no summary).
const char* refused_flag(const std::string& f) {
  static const char* const data_flags[] = {"--x", "--y", "--sx", "--sy", "--wx", "--wy"};
  for (const char* d : data_flags)
    if (f == d) return "the data are given by the request's arrays x, y, sx, sy (or wx, wy)";
  static const char* const output_flags[] = {
      "--json",  "--plot",  "--report",    "--quiet",  "--xlabel",    "--ylabel",
      "--log-x", "--log-y", "--residuals", "--band",   "--x-range",   "--plot-size",
      "--font-scale", "--legend", "--stats", "--digits"};
  for (const char* o : output_flags)
    if (f == o) return "a request writes no file of its own; the batch writes one line per request";
  if (f == "-h" || f == "--help") return "not a request";
  return nullptr;
}

// The switches of drelk fit that a request may set with true; every other
// key takes a value, passed as --key=value so that no value is ever read
// as a flag of its own.
bool is_switch(const std::string& key) {
  return key == "ln-y" || key == "damping" || key == "no-deming" || key == "accurate" ||
         key == "trust-region";
}

// A key names a flag of drelk fit without its "--": small letters, digits
// and '-', from a letter on.
bool is_flag_name(const std::string& key) {
  if (key.empty() || key.size() > 64 || key[0] < 'a' || key[0] > 'z') return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// What the parsed command asks that a request may not: an output file, a
// figure option, the summary switch, the help (as flags the Python module
// passes them, or as keys).
std::string refusal(const fitcli::FitCommand& c) {
  const char* why = refused_flag("--json");
  if (c.help) return std::string("--help: ") + refused_flag("--help");
  if (!c.json_file.empty()) return std::string("--json: ") + why;
  if (!c.plot_file.empty()) return std::string("--plot: ") + why;
  if (!c.report_file.empty()) return std::string("--report: ") + why;
  if (c.quiet) return std::string("--quiet: ") + why;
  if (!c.legend.empty()) return std::string("--legend: ") + why;
  if (!c.stats.empty()) return std::string("--stats: ") + why;
  if (!c.digits.empty()) return std::string("--digits: ") + why;
  if (!c.figure_flags.empty()) {
    const std::string& f = c.figure_flags.front();
    return f.substr(0, f.find('=')) + ": " + why;
  }
  return {};
}

// The nesting of a JSON text's arrays and objects (strings skipped), up
// to `limit` + 1: a scan without recursion.
int nesting(const std::string& text, int limit) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (in_string) {
      if (c == '\\')
        ++k;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest && (deepest = depth) > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// A table of the inline columns, named x, y, sx, sy, wx, wy, as the data
// file of drelk fit would hold them; every value finite.
fitcli::DataTable table_of(InlineData& d, std::string& why) {
  fitcli::DataTable t;
  t.file = "the request";
  const std::size_t n = d.x.size();
  const std::pair<const char*, std::vector<double>*> cols[] = {
      {"x", &d.x}, {"y", &d.y}, {"sx", &d.sx}, {"sy", &d.sy}, {"wx", &d.wx}, {"wy", &d.wy}};
  for (const auto& [name, v] : cols) {
    if (v->empty() && std::string(name) != "x" && std::string(name) != "y") continue;
    if (v->size() != n) {
      why = std::string(name) + " holds " + std::to_string(v->size()) + " values and x " +
            std::to_string(n) + ": every array needs one value per observation";
      return t;
    }
    for (std::size_t i = 0; i < v->size(); ++i)
      if (!std::isfinite((*v)[i])) {
        why = std::string(name) + "[" + std::to_string(i) + "] is not a finite number";
        return t;
      }
    t.names.emplace_back(name);
    t.values.push_back(std::move(*v));
  }
  t.columns = static_cast<int>(t.names.size());
  if (n == 0 && why.empty()) why = "x and y hold no observation";
  return t;
}

// "bounds" as an object of names and [lower, upper] pairs (null: no
// bound on that side) in the words of --bounds, every number with the 17
// digits that read back exactly.
bool bounds_of(const json& value, std::string& flag, std::string& error) {
  const auto side = [&](const json& v, const std::string& name, std::string& out) {
    if (v.is_null()) return true;
    if (!v.is_number()) {
      error = "bounds: " + name + " needs [lower, upper] of numbers or null, not " + v.dump();
      return false;
    }
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v.get<double>());
    out = b;
    return true;
  };
  for (const auto& [name, v] : value.items()) {
    if (!v.is_array() || v.size() != 2) {
      error = "bounds: " + name + " needs [lower, upper] (null for no bound), not " + v.dump();
      return false;
    }
    std::string lo, hi;
    if (!side(v[0], name, lo) || !side(v[1], name, hi)) return false;
    flag += (flag.empty() ? "" : ",") + name + "=" + lo + ":" + hi;
  }
  if (flag.empty()) {
    error = "bounds: an object of parameter names and [lower, upper] pairs was expected";
    return false;
  }
  return true;
}

// Whether the inline data have the general engine's shapes: x, y, sx or
// sy given as lists of lists (one list per observation), or rxy, fix-x
// given as arrays.
bool general_arrays(const json& j) {
  for (const char* k : {"x", "y", "sx", "sy"}) {
    const auto it = j.find(k);
    if (it != j.end() && it->is_array() && !it->empty() && it->front().is_array()) return true;
  }
  for (const char* k : {"rxy", "fix-x", "cov-x", "cov-y"}) {
    const auto it = j.find(k);
    if (it != j.end() && it->is_array()) return true;
  }
  return false;
}

// An inline array of the general data as columns: a list of numbers (one
// column) or a list of lists of `width` numbers (width columns; width 0:
// as many as the first list holds). Returns the reason in words, or "".
std::string columns_of(const json& v, const char* key, std::size_t n, std::size_t& width,
                       std::vector<std::vector<double>>& cols) {
  if (!v.is_array()) return std::string(key) + ": an array was expected";
  if (n != 0 && v.size() != n)
    return std::string(key) + " holds " + std::to_string(v.size()) + " observations and x " +
           std::to_string(n) + ": every array needs one entry per observation";
  const bool rows = !v.empty() && v.front().is_array();
  const std::size_t w = rows ? v.front().size() : 1;
  if (width != 0 && w != width)
    return std::string(key) + ": " + std::to_string(w) + " value" + (w == 1 ? "" : "s") +
           " per observation, " + std::to_string(width) + " expected";
  if (w == 0) return std::string(key) + "[0] is empty";
  width = w;
  cols.assign(w, std::vector<double>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) {
    const json& e = v[i];
    const std::string at = std::string(key) + "[" + std::to_string(i) + "]";
    if (rows != e.is_array()) return at + ": every entry a list of numbers, or every one a number";
    if (rows && e.size() != w)
      return at + " holds " + std::to_string(e.size()) + " value" + (e.size() == 1 ? "" : "s") +
             ", " + std::to_string(w) + " expected";
    for (std::size_t k = 0; k < w; ++k) {
      const json& x = rows ? e[k] : e;
      if (!x.is_number()) return at + ": a number was expected, not " + x.dump();
      const double d = x.get<double>();
      if (!std::isfinite(d)) return at + " is not a finite number";
      cols[k][i] = d;
    }
  }
  return {};
}

// One option of drelk fit a key states: its flag's name ("--max-general")
// and its value as the command line would give it, or a switch, or the
// start values read already.
struct Option {
  std::string name;
  std::string value;
  bool is_switch = false;
  bool have_start = false;
  std::vector<std::pair<std::string, double>> start;
};

// A name of start values that the --start reader would split or cut
// (',' '=' or empty): such a start is read as that text is.
bool plain_start_name(const std::string& n) {
  return !n.empty() && n.find_first_of(",=") == std::string::npos;
}

// Every key of a request but its id, data and file is an option of drelk
// fit by its name: true a switch, a number or a string its value, start
// an object of names and values, fix a list of names. Each value is only
// a value (a title "--json" is that title).
bool options_of(const json& j, std::vector<Option>& options, std::string& error) {
  for (const auto& [key, value] : j.items()) {
    if (key == "id" || key == "file" || key == "observations" || is_data_key(key)) continue;
    // The general engine's per-observation arrays are data too.
    if ((key == "rxy" || key == "fix-x" || key == "cov-x" || key == "cov-y") && value.is_array())
      continue;
    if (!is_flag_name(key)) {
      error = json(key).dump(-1, ' ', false, json::error_handler_t::replace) +
              ": not a key of a request (the name of a flag of drelk fit without its '--')";
      return false;
    }
    const std::string flag = "--" + key;
    if (const char* why = refused_flag(flag)) {
      error = flag + ": " + why;
      return false;
    }
    Option o;
    o.name = flag;
    if (key == "bounds" && value.is_object()) {
      if (!bounds_of(value, o.value, error)) return false;
      options.push_back(std::move(o));
      continue;
    }
    if (key == "start") {
      std::string s;  // the text of --start, for a name it would split
      bool plain = true;
      if (value.is_object()) {
        for (const auto& [name, v] : value.items()) {
          if (!v.is_number()) {
            error = "start: " + name + " needs a number, not " + v.dump();
            return false;
          }
          plain = plain && plain_start_name(name);
          o.start.emplace_back(name, v.get<double>());
          s += (s.empty() ? "" : ",") + name + "=" + v.dump();
        }
      } else if (value.is_array()) {
        int k = 0;
        for (const json& v : value) {
          if (!v.is_number()) {
            error = "start: a number was expected, not " + v.dump();
            return false;
          }
          o.start.emplace_back(default_parameter_name(++k), v.get<double>());
        }
      } else {
        error = "start: an object of parameter names and values was expected";
        return false;
      }
      if (plain && !o.start.empty())
        o.have_start = true;
      else
        o.value = s;
      options.push_back(std::move(o));
    } else if (key == "fix") {
      std::string s;
      if (value.is_string()) {
        s = value.get<std::string>();
      } else if (value.is_array()) {
        for (const json& v : value) {
          if (!v.is_string()) {
            error = "fix: a list of parameter names was expected";
            return false;
          }
          s += (s.empty() ? "" : ",") + v.get<std::string>();
        }
      } else {
        error = "fix: a list of parameter names was expected";
        return false;
      }
      if (!s.empty()) {
        o.value = std::move(s);
        options.push_back(std::move(o));
      }
    } else if (value.is_boolean()) {
      if (!is_switch(key)) {
        error = key + ": a value was expected, not " + value.dump() +
                " (true and false are for the switches ln-y, damping, no-deming, accurate, "
                "trust-region)";
        return false;
      }
      if (value.get<bool>()) {
        o.is_switch = true;
        options.push_back(std::move(o));
      }
    } else if (is_switch(key) && !value.is_null()) {
      error = key + ": true or false was expected, not " + value.dump();
      return false;
    } else if (value.is_string()) {
      o.value = value.get<std::string>();
      options.push_back(std::move(o));
    } else if (value.is_number()) {
      o.value = value.dump();
      options.push_back(std::move(o));
    } else if (!value.is_null()) {
      error = key + ": a number, a string or true/false was expected, not " + value.dump();
      return false;
    }
  }
  return true;
}

// Sets the options on the command, each by the reader of drelk fit for
// that option, in the order of the request's keys. Throws UsageError.
void set_options(fitcli::FitCommand& c, const std::vector<Option>& options) {
  for (const Option& o : options) {
    if (o.is_switch) {
      bool& flag = o.name == "--ln-y"        ? c.ln_y
                   : o.name == "--damping"   ? c.damping
                   : o.name == "--no-deming" ? c.no_deming
                   : o.name == "--accurate"  ? c.accurate
                                             : c.trust_region;
      flag = true;
    } else if (o.have_start) {
      // The start values as read: the names are plain, and --start
      // refuses a name given twice.
      for (const auto& [n, v] : o.start) {
        for (const auto& s : c.start)
          if (s.first == n) throw fitcli::UsageError("--start gives " + n + " twice");
        c.start.emplace_back(n, v);
      }
    } else if (!fitcli::is_value_option(o.name)) {
      throw fitcli::UsageError("unknown option '" + o.name + "=" + o.value + "'");
    } else {
      fitcli::set_fit_option(c, o.name, o.value);
    }
  }
}

// The request a command states (its options checked as a whole): for
// the inline data of `table`, or for its data file when `table` is null.
// Throws what drelk fit's readers throw.
FitRequest request_of(const fitcli::FitCommand& c, const fitcli::DataTable* table) {
  if (const std::string why = refusal(c); !why.empty()) throw fitcli::UsageError(why);
  if (fitcli::is_general(c)) {
    const fitcli::GeneralModel gm = fitcli::parse_general_model(c);
    fitcli::check_general_parameters(c, gm);
    FitRequest q = table != nullptr
                       ? fitcli::build_general_request(c, gm, *table)
                       : fitcli::build_general_request(c, gm, fitcli::read_data_table(c.data_file));
    if (table != nullptr) {
      q.title = c.title;
      q.data_file.clear();
    }
    if (q.method.threads < 1) q.method.threads = 1;
    return q;
  }
  const fitcli::ModelSpec m = fitcli::parse_model(c.model_text);
  fitcli::check_parameters(c, m);
  FitRequest q = table != nullptr
                     ? fitcli::build_request(c, m, *table)
                     : fitcli::build_request(c, m, fitcli::read_data_table(c.data_file));
  if (table != nullptr) {
    q.title = c.title;    // inline data have no title but the one given
    q.data_file.clear();  // nor a data file
  }
  // One thread per fit unless the request asks for more: these front
  // doors run many fits side by side.
  if (q.method.threads < 1) q.method.threads = 1;
  return q;
}

// The request the command line of drelk fit states: for the inline data
// of `table`, or for the data file the arguments name when it is null.
// Throws what drelk fit's parser and data reader throw.
FitRequest stated(const std::vector<std::string>& args, const fitcli::DataTable* table) {
  return request_of(fitcli::parse_fit_command(args), table);
}

// A request with the general engine's inline data: its arrays become the
// columns of a table (x1, x2, ... or x; y1, ...; sx1, ...; rxy; fix-x1,
// ...), chosen by the flags of drelk fit. Returns the reason in words
// when the request cannot be made, else "".
std::string general_inline(const json& j, FitRequest& q) {
  fitcli::DataTable t;
  t.file = "the request";
  // The column choices of the data, by option: (--x, "x1,x2"), ...
  std::vector<std::pair<std::string, std::string>> columns;
  std::size_t n = 0, m = 0, nq = 0;
  // A covariance matrix per observation (a list of lists) read as the
  // list of its values row by row.
  const auto flat = [](const json& v) {
    if (!v.is_array()) return v;
    json out = json::array();
    for (const json& e : v) {
      if (!e.is_array() || e.empty() || !e.front().is_array()) {
        out.push_back(e);
        continue;
      }
      json row = json::array();
      for (const json& r : e) {
        if (!r.is_array()) return v;  // a fault columns_of names
        for (const json& x : r) row.push_back(x);
      }
      out.push_back(row);
    }
    return out;
  };
  const auto add = [&](const char* key, std::size_t& width, const char* flag) -> std::string {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return {};
    const bool cov = std::string(key) == "cov-x" || std::string(key) == "cov-y";
    const json value = cov ? flat(*it) : *it;
    std::vector<std::vector<double>> cols;
    if (std::string why = columns_of(value, key, n, width, cols); !why.empty()) return why;
    if (n == 0) n = value.size();
    std::string names;
    for (std::size_t k = 0; k < cols.size(); ++k) {
      const std::string name = cols.size() == 1 ? std::string(key) : key + std::to_string(k + 1);
      names += (names.empty() ? "" : ",") + name;
      t.names.push_back(name);
      t.values.push_back(std::move(cols[k]));
    }
    columns.emplace_back(flag, names);
    return {};
  };
  std::size_t mx = 0, my = 0, free_width = 0, one = 1, cx = 0, cy = 0;
  if (!j.contains("x")) return "x is missing: the x values of the observations";
  if (!j.contains("y")) return "y is missing: the y values of the observations";
  for (const auto& [key, width, flag] :
       {std::tuple<const char*, std::size_t*, const char*>{"x", &mx, "--x"},
        {"y", &my, "--y"},
        {"sx", &mx, "--sx"},
        {"sy", &my, "--sy"},
        {"wx", &one, "--wx"},
        {"wy", &one, "--wy"},
        {"rxy", &one, "--rxy"},
        {"fix-x", &free_width, "--fix-x"},
        {"cov-x", &cx, "--cov-x"},
        {"cov-y", &cy, "--cov-y"}}) {
    if (std::string why = add(key, *width, flag); !why.empty()) return why;
    if (std::string(key) == "x") m = mx;
    if (std::string(key) == "y") nq = my;
  }
  (void)m;
  (void)nq;
  if (n == 0) return "x and y hold no observation";
  if (cx != 0 && cx != mx * mx)
    return "cov-x: " + std::to_string(cx) + " values per observation for " + std::to_string(mx) +
           " x variables: a " + std::to_string(mx) + " x " + std::to_string(mx) + " matrix each";
  if (cy != 0 && cy != my * my)
    return "cov-y: " + std::to_string(cy) + " values per observation for " + std::to_string(my) +
           " responses: a " + std::to_string(my) + " x " + std::to_string(my) + " matrix each";
  if (free_width != 0 && free_width != 1 && free_width != mx)
    return "fix-x: " + std::to_string(free_width) + " values per observation for " +
           std::to_string(mx) + " x variables: one per observation (every x of it) or one per "
           "x variable";
  t.columns = static_cast<int>(t.names.size());
  t.lines.resize(n);
  for (std::size_t i = 0; i < n; ++i) t.lines[i] = static_cast<long>(i + 1);
  std::vector<Option> options;
  std::string error;
  if (!options_of(j, options, error)) return error;
  try {
    fitcli::FitCommand c;
    c.data_file = "-";
    for (const auto& [flag, names] : columns) fitcli::set_fit_option(c, flag, names);
    set_options(c, options);
    fitcli::check_fit_command(c);
    q = request_of(c, &t);
  } catch (const fitcli::UsageError& e) {
    return e.what();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return {};
}

// The request of inline data and the options of a request's keys: the
// arrays are the columns x, y, sx, sy (wx, wy) of a table, chosen as
// drelk fit chooses them. Returns the reason in words, or "".
std::string inline_request(const std::vector<Option>& options, InlineData data, FitRequest& q) {
  const bool sigmas = !data.sx.empty() || !data.sy.empty();
  const bool weights = !data.wx.empty() || !data.wy.empty();
  std::string why;
  const fitcli::DataTable t = table_of(data, why);
  if (!why.empty()) return why;
  try {
    fitcli::FitCommand c;
    c.data_file = "-";
    c.x = "x";
    c.y = "y";
    if (sigmas) {
      c.sx = "sx";
      c.sy = "sy";
    }
    if (weights) {
      c.wx = "wx";
      c.wy = "wy";
    }
    set_options(c, options);
    fitcli::check_fit_command(c);
    q = request_of(c, &t);
  } catch (const fitcli::UsageError& e) {
    return e.what();
  } catch (const fitcli::DataError& e) {
    return e.what();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return {};
}

}  // namespace

std::string request_from_flags(const std::vector<std::string>& flags, InlineData data,
                               FitRequest& q) {
  const bool sigmas = !data.sx.empty() || !data.sy.empty();
  const bool weights = !data.wx.empty() || !data.wy.empty();
  std::string why;
  const fitcli::DataTable t = table_of(data, why);
  if (!why.empty()) return why;
  std::vector<std::string> args{"-", "--x=x", "--y=y"};
  if (sigmas) args.insert(args.end(), {"--sx=sx", "--sy=sy"});
  if (weights) args.insert(args.end(), {"--wx=wx", "--wy=wy"});
  args.insert(args.end(), flags.begin(), flags.end());
  try {
    q = stated(args, &t);
  } catch (const fitcli::UsageError& e) {
    return e.what();
  } catch (const fitcli::DataError& e) {
    return e.what();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return {};
}

std::string too_long_message() {
  return "the line is longer than " + std::to_string(MAX_LINE_BYTES >> 20) +
         " MiB, the most a request line may hold (a larger data set is a file request)";
}

BatchRequest request_from_json(const std::string& line, bool files) {
  BatchRequest r;
  if (line.size() > MAX_LINE_BYTES) {
    r.error = too_long_message();
    return r;
  }
  if (nesting(line, MAX_NESTING) > MAX_NESTING) {
    r.error = "arrays and objects nested deeper than " + std::to_string(MAX_NESTING) +
              " levels: not a request";
    return r;
  }
  json j;
  try {
    if (!read_plain_json(line, j)) j = json::parse(line);
  } catch (const json::exception& e) {
    // A syntax error, or a number beyond a double (out_of_range).
    r.error = std::string("not a JSON object: ") + e.what();
    return r;
  }
  if (!j.is_object()) {
    r.error = "not a JSON object";
    return r;
  }
  if (auto it = j.find("id"); it != j.end()) r.id_json = it->dump();
  if (auto it = j.find("observations"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) {
      r.error = "observations: true or false was expected, not " + it->dump();
      return r;
    }
    r.observations = it->get<bool>();
  }
  try {
    if (auto f = j.find("file"); f != j.end()) {
      // The data of a file, its columns chosen by x, y, sx, sy (wx, wy):
      // names of its header or column numbers, as drelk fit takes them.
      if (!f->is_string()) {
        r.error = "file: a file name was expected";
        return r;
      }
      if (!files) {
        r.error = "file: no data file is read here";
        return r;
      }
      // The file's name is the command's data file, as it is (no flag is
      // read from it); "-" (the standard input, which holds the requests)
      // is refused.
      const std::string name = f->get<std::string>();
      if (name == "-") {
        r.error = "file: '-' is the batch's own input; name a data file";
        return r;
      }
      std::vector<std::pair<std::string, std::string>> columns;
      for (const auto& [key, value] : j.items()) {
        if (key == "id" || key == "file") continue;
        if (is_data_key(key)) {
          if (!value.is_string() && !value.is_number_integer()) {
            r.error = key + ": with a file, a column name or number was expected";
            return r;
          }
          columns.emplace_back("--" + key,
                               value.is_string() ? value.get<std::string>() : value.dump());
        }
      }
      std::vector<Option> options;
      if (!options_of(j, options, r.error)) return r;
      try {
        fitcli::FitCommand c;
        c.data_file = name;
        for (const auto& [flag, col] : columns) fitcli::set_fit_option(c, flag, col);
        set_options(c, options);
        fitcli::check_fit_command(c);
        r.fit = request_of(c, nullptr);
      } catch (const std::exception& e) {
        r.error = e.what();
      }
      return r;
    }
    if (general_arrays(j)) {
      r.error = general_inline(j, r.fit);
      return r;
    }
    InlineData data;
    const std::pair<const char*, std::vector<double>*> arrays[] = {
        {"x", &data.x}, {"y", &data.y}, {"sx", &data.sx}, {"sy", &data.sy}, {"wx", &data.wx}, {"wy", &data.wy}};
    for (const auto& [key, v] : arrays) {
      const auto it = j.find(key);
      if (it == j.end() || it->is_null()) continue;
      if (!it->is_array()) {
        r.error = std::string(key) + ": an array of numbers was expected";
        return r;
      }
      v->reserve(it->size());
      for (const json& e : *it) {
        if (!e.is_number()) {
          r.error = std::string(key) + ": an array of numbers was expected, not " + e.dump();
          return r;
        }
        v->push_back(e.get<double>());
      }
    }
    if (data.x.empty() && !j.contains("x")) {
      r.error = "x is missing: the abscissae of the observations";
      return r;
    }
    if (data.y.empty() && !j.contains("y")) {
      r.error = "y is missing: the ordinates of the observations";
      return r;
    }
    std::vector<Option> options;
    if (!options_of(j, options, r.error)) return r;
    r.error = inline_request(options, std::move(data), r.fit);
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  return r;
}

}  // namespace drelk::batch
