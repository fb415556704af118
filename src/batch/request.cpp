#include "batch/request.h"

#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "batch/plain_json.h"
#include "fitcli/command.h"
#include "fitcli/data_table.h"

namespace drelk::batch {

namespace {

using nlohmann::json;

// The keys of a batch line that are not flags of drelk fit.
bool is_data_key(const std::string& k) {
  return k == "x" || k == "y" || k == "sx" || k == "sy" || k == "wx" || k == "wy";
}

// The flags a request may not carry: where its data come from is stated
// by its keys, and a batch writes only its stream of results.
const char* refused_flag(const std::string& f) {
  static const char* const data_flags[] = {"--x", "--y", "--sx", "--sy", "--wx", "--wy"};
  for (const char* d : data_flags)
    if (f == d) return "the data are given by the request's arrays x, y, sx, sy (or wx, wy)";
  if (f == "--json" || f == "--plot" || f == "--report" || f == "--quiet")
    return "a request writes no file of its own; the batch writes one line per request";
  return nullptr;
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

// Every key of a request but its id, data and file is a flag of drelk fit
// by its name: true a switch, a number or a string its value, start an
// object of names and values, fix a list of names.
bool flags_of(const json& j, std::vector<std::string>& flags, std::string& error) {
  for (const auto& [key, value] : j.items()) {
    if (key == "id" || key == "file" || is_data_key(key)) continue;
    const std::string flag = "--" + key;
    if (key == "start") {
      std::string s;
      if (value.is_object()) {
        for (const auto& [name, v] : value.items()) {
          if (!v.is_number()) {
            error = "start: " + name + " needs a number, not " + v.dump();
            return false;
          }
          s += (s.empty() ? "" : ",") + name + "=" + v.dump();
        }
      } else if (value.is_array()) {
        int k = 0;
        for (const json& v : value) {
          if (!v.is_number()) {
            error = "start: a number was expected, not " + v.dump();
            return false;
          }
          s += (s.empty() ? "" : ",") + ("A" + std::to_string(++k)) + "=" + v.dump();
        }
      } else {
        error = "start: an object of parameter names and values was expected";
        return false;
      }
      flags.insert(flags.end(), {flag, s});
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
      if (!s.empty()) flags.insert(flags.end(), {flag, s});
    } else if (value.is_boolean()) {
      if (value.get<bool>()) flags.push_back(flag);
    } else if (value.is_string()) {
      flags.insert(flags.end(), {flag, value.get<std::string>()});
    } else if (value.is_number()) {
      flags.insert(flags.end(), {flag, value.dump()});
    } else if (!value.is_null()) {
      error = key + ": a number, a string or true/false was expected, not " + value.dump();
      return false;
    }
  }
  return true;
}

// The request the command line of drelk fit states: for the inline data
// of `table`, or for the data file the arguments name when it is null.
// Throws what drelk fit's parser and data reader throw.
FitRequest stated(const std::vector<std::string>& args, const fitcli::DataTable* table) {
  const fitcli::FitCommand c = fitcli::parse_fit_command(args);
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

}  // namespace

std::string request_from_flags(const std::vector<std::string>& flags, InlineData data,
                               FitRequest& q) {
  for (const std::string& f : flags) {
    const std::string name = f.substr(0, f.find('='));
    if (const char* why = refused_flag(name)) return name + ": " + why;
    if (f == "-h" || f == "--help") return f + ": not a request";
  }
  const bool sigmas = !data.sx.empty() || !data.sy.empty();
  const bool weights = !data.wx.empty() || !data.wy.empty();
  std::string why;
  const fitcli::DataTable t = table_of(data, why);
  if (!why.empty()) return why;
  std::vector<std::string> args{"-", "--x", "x", "--y", "y"};
  if (sigmas) args.insert(args.end(), {"--sx", "sx", "--sy", "sy"});
  if (weights) args.insert(args.end(), {"--wx", "wx", "--wy", "wy"});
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

BatchRequest request_from_json(const std::string& line) {
  BatchRequest r;
  json j;
  try {
    if (!read_plain_json(line, j)) j = json::parse(line);
  } catch (const json::parse_error& e) {
    r.error = std::string("not a JSON object: ") + e.what();
    return r;
  }
  if (!j.is_object()) {
    r.error = "not a JSON object";
    return r;
  }
  if (auto it = j.find("id"); it != j.end()) r.id_json = it->dump();
  try {
    if (auto f = j.find("file"); f != j.end()) {
      // The data of a file, its columns chosen by x, y, sx, sy (wx, wy):
      // names of its header or column numbers, as drelk fit takes them.
      if (!f->is_string()) {
        r.error = "file: a file name was expected";
        return r;
      }
      std::vector<std::string> args{f->get<std::string>()};
      for (const auto& [key, value] : j.items()) {
        if (key == "id" || key == "file") continue;
        if (is_data_key(key)) {
          if (!value.is_string() && !value.is_number_integer()) {
            r.error = key + ": with a file, a column name or number was expected";
            return r;
          }
          args.insert(args.end(), {"--" + key, value.is_string() ? value.get<std::string>()
                                                                 : value.dump()});
        }
      }
      std::vector<std::string> flags;
      if (!flags_of(j, flags, r.error)) return r;
      for (const std::string& fl : flags)
        if (const char* why = refused_flag(fl); why != nullptr && fl.rfind("--", 0) == 0 &&
                                                 !is_data_key(fl.substr(2))) {
          r.error = fl + ": " + why;
          return r;
        }
      args.insert(args.end(), flags.begin(), flags.end());
      try {
        r.fit = stated(args, nullptr);
      } catch (const std::exception& e) {
        r.error = e.what();
      }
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
    std::vector<std::string> flags;
    if (!flags_of(j, flags, r.error)) return r;
    r.error = request_from_flags(flags, std::move(data), r.fit);
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  return r;
}

}  // namespace drelk::batch
