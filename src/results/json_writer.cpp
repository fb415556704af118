#include "results/json_writer.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <utility>
#include <nlohmann/json.hpp>

#include "records/io.h"
#include "results/fit_statistics.h"
#include "view/fit_view.h"

namespace drelk::results {

namespace {

using json = nlohmann::ordered_json;

// A finite double as nlohmann-json's serializer writes it (its dump of a
// floating-point number is exactly its to_chars, Grisu2 and the %g-like
// layout: "1.0", "1e+20"), appended without going through a json value
// and the serializer's output adapter. The dialogue's lines keep it.
void append_finite(std::string& out, double v) {
  std::array<char, 64> buf;  // the serializer's own number buffer is as large
  char* end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), v);
  out.append(buf.data(), static_cast<std::size_t>(end - buf.data()));
}

}  // namespace

void append_shortest(std::string& out, double v) {
  if (v == 0 && std::signbit(v)) {
    out += "-0.0";
    return;
  }
  std::array<char, 32> buf;  // the longest is 24 characters ("-2.2250738585072014e-308")
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  (void)ec;  // never too small
  out.append(buf.data(), static_cast<std::size_t>(end - buf.data()));
}

namespace {

// A real appended in the form `shortest` chooses (null when not finite).
void append_real(std::string& out, double v, bool shortest) {
  if (!std::isfinite(v))
    out += "null";
  else if (shortest)
    append_shortest(out, v);
  else
    append_finite(out, v);
}

// A real as JSON: every finite double is written by nlohmann-json with the
// shortest decimal form that reads back to the same double (at most 17
// significant digits); a value that is not finite has no JSON form and is
// written as null.
json real(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// JSON text written straight into a string: the braces, keys and commas
// here, every value by nlohmann-json's own serializer (numbers by its
// dtoa, strings escaped with the "replace" error handler), so the text is
// byte for byte the one that building the whole object and dumping it
// without indentation would give, without building it: a batch of small
// fits spends much of its time there. Keys are plain ASCII names, which
// the serializer writes unchanged.
class JsonText {
 public:
  JsonText(std::string& out, bool shortest)
      : out_(out),
        shortest_(shortest),
        ser_(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
             json::error_handler_t::replace) {}
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // The key of the next member of the object open.
  JsonText& key(const char* k) {
    separate();
    out_ += '"';
    out_ += k;
    out_ += "\":";
    after_key_ = true;
    return *this;
  }
  void value(const json& v) {
    separate();
    if (shortest_)
      dump(v);
    else
      ser_.dump(v, false, false, 0);
  }
  void null() {
    separate();
    out_ += "null";
  }
  // A string of the program's own (a name of letters, digits, blanks and
  // punctuation without quotes or backslashes), which needs no escape.
  void ascii(const char* s) {
    separate();
    out_ += '"';
    out_ += s;
    out_ += '"';
  }
  // A real as value(real(v)) writes it.
  void real_value(double v) {
    separate();
    append_real(out_, v, shortest_);
  }
  void reals(const std::vector<double>& v) {
    begin_array();
    for (double x : v) real_value(x);
    end_array();
  }

 private:
  void separate() {
    if (after_key_) {
      after_key_ = false;
    } else if (depth_ > 0) {
      if (!first_[static_cast<std::size_t>(depth_)]) out_ += ',';
      first_[static_cast<std::size_t>(depth_)] = false;
    }
  }
  void open(char c) {
    separate();
    out_ += c;
    ++depth_;
    first_[static_cast<std::size_t>(depth_)] = true;
  }
  void close(char c) {
    out_ += c;
    --depth_;
  }
  // A value as the serializer writes it, but every floating-point number
  // in the shortest form (append_shortest).
  void dump(const json& v) {
    if (v.is_number_float()) {
      append_real(out_, v.get<double>(), true);
    } else if (v.is_array()) {
      out_ += '[';
      bool first = true;
      for (const json& e : v) {
        if (!first) out_ += ',';
        first = false;
        dump(e);
      }
      out_ += ']';
    } else if (v.is_object()) {
      out_ += '{';
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out_ += ',';
        first = false;
        ser_.dump(json(k), false, false, 0);
        out_ += ':';
        dump(e);
      }
      out_ += '}';
    } else {
      ser_.dump(v, false, false, 0);
    }
  }
  std::string& out_;
  bool shortest_;
  nlohmann::detail::serializer<json> ser_;
  std::array<bool, 8> first_{};  // nothing written yet at this depth
  int depth_ = 0;
  bool after_key_ = false;  // a key was written: its value follows without a comma
};

const char* weighting_name(int iwt) {
  switch (iwt) {
    case 2: return "last current values";
    case 3: return "constant sigmas";
    case 4: return "constant ratio of sigmas";
    case 5: return "general";
    default: return "current standard deviations";
  }
}

void write_weighting(JsonText& t, const Problem& P) {
  t.begin_object();
  t.key("choice").value(P.IWT);
  t.key("name").ascii(weighting_name(P.IWT));
  if (P.IWT == 3) {
    t.key("sigma_x").real_value(P.SIGX);
    t.key("sigma_y").real_value(P.SIGY);
    t.key("lambda").real_value(P.LAMBDA(1));
  } else if (P.IWT == 4) {
    const int N = obs_count(P);
    t.key("ratio");
    if (N >= 2)
      t.real_value(P.RATIO(2));
    else if (N == 1)
      t.real_value(P.RATIO(1));
    else
      t.null();
    t.key("lambda").real_value(P.LAMBDA(1));
  } else if (P.IWT == 5) {
    t.key("ux").real_value(P.UX);
    t.key("uy").real_value(P.UY);
    t.key("px").real_value(P.PX);
    t.key("py").real_value(P.PY);
    t.key("xix").real_value(P.XIX);
    t.key("xiy").real_value(P.XIY);
  }
  // The observations (1..N) whose x, whose y, the fit holds exact: a zero
  // standard deviation, kept as 1.0E-36 (the general weighting forms its
  // own, never zero).
  constexpr double EXACT = 1.0E-30;
  for (const char* axis : {"x", "y"}) {
    t.key(axis[0] == 'x' ? "held_exact_x" : "held_exact_y").begin_array();
    for (int K = 1; K <= obs_count(P) && P.IWT != 5; ++K)
      if ((axis[0] == 'x' ? P.SIGXI(K) : P.SIGYI(K)) < EXACT) t.value(K);
    t.end_array();
  }
  t.end_object();
}

void write_settings(JsonText& t, const Problem& P) {
  t.begin_object();
  t.key("fac").real_value(P.FAC);
  t.key("eps").real_value(P.EPS);
  t.key("eps1").real_value(P.EPS1);
  t.key("eps2").real_value(P.EPS2);
  t.key("eps3").real_value(P.EPS3);
  t.key("maxd").value(P.MAXD);
  t.key("maxg").value(P.MAXG);
  t.key("g").real_value(P.G);
  t.key("ilm").value(P.ILM);
  // The method that ran, as the fit was set up: --trust-region under the
  // general weighting runs the classic method.
  const bool tr = P.TRUST_REGION && P.IWT != 5;
  t.key("accurate").value(P.ACCURATE);
  t.key("trust_region").value(tr);
  t.key("method").value(tr ? "trust-region" : "classic");
  t.end_object();
}

void write_model(JsonText& t, const Problem& P) {
  t.begin_object();
  t.key("nf").value(P.NF);
  t.key("np").value(P.NP);
  t.key("name").value(model_name(P));
  t.key("formula").value(model_formula(P));
  t.key("fixed").begin_array();
  for (int J = 1; J <= P.NOUT && J <= MAXPAR; ++J) t.value(P.IOUT(J));
  t.end_array();
  // The name of each parameter, in the order of "parameters" and of the
  // matrices: the user model's names, else A1..ANP.
  t.key("parameter_names").begin_array();
  for (const std::string& name : parameter_names(P)) t.value(name);
  t.end_array();
  t.end_object();
}

json line_solution(const LineResults& L, int K, double lambda) {
  json l;
  l["intercept"] = real(L.C(K));
  l["slope"] = real(L.B(K));
  l["sd_intercept"] = real(L.SDI(K));
  l["sd_slope"] = real(L.SDS(K));
  l["relative_sd_intercept"] = real(L.RSDI(K));
  l["relative_sd_slope"] = real(L.RSDS(K));
  l["lambda"] = real(lambda);
  l["sum_of_squares"] = real(L.Q(K));
  return l;
}

json lines(const FitReport& r) {
  if (!r.lines_computed) return nullptr;
  json l;
  l["undefined"] = r.L.UNDEF;
  if (r.L.UNDEF) {
    l["pw"] = nullptr;
    l["gm"] = nullptr;
    return l;
  }
  l["pw"] = line_solution(r.L, 1, r.P.LAMBDA(1));
  // The GM line is computed except under a constant ratio of sigmas.
  l["gm"] = r.P.IDWM == 2 ? line_solution(r.L, 2, r.P.LAMBDA(2)) : json(nullptr);
  return l;
}

// The checks of the fit (engine/verdict.h): one object per failed check,
// in the order the reports print their warnings.
json warnings(const Verdict& V) {
  json list = json::array();
  if (!V.checked) return list;
  for (Check c : ALL_CHECKS) {
    if (!V.failed(c)) continue;
    json w;
    w["check"] = check_key(c);
    w["message"] = check_failure_text(c);
    w["advice"] = check_advice_text(c);
    switch (c) {
      case Check::Curvature:
        w["parameter"] = V.curvature_parameter;
        break;
      case Check::Adjustment:
        w["observations"] = V.adjustment_count;
        w["first_observation"] = V.adjustment_observation;
        break;
      case Check::Step:
        w["parameter"] = V.step_parameter;
        w["step"] = real(V.step_size);
        break;
      case Check::Accuracy:
        w["parameter"] = V.accuracy_parameter;
        w["relative_error"] = real(V.accuracy);
        break;
      case Check::Sd:
        w["parameter"] = V.sd_parameter;
        w["sd"] = real(V.sd_value);
        w["sd_smaller_steps"] = real(V.sd_smaller);
        break;
    }
    list.push_back(w);
  }
  return list;
}

void write_checks(JsonText& t, const Verdict& V, int np) {
  t.begin_object();
  t.key("checked").value(V.checked);
  t.key("accurate").value(V.accurate);
  t.key("trust_region").value(V.trust_region);
  t.key("trust_region_end").value(V.trust_region ? json(trust_end_key(V.trust_end)) : json(nullptr));
  t.key("curvature_condition");
  if (V.checked && V.curvature_condition > 0.0)
    t.real_value(V.curvature_condition);
  else
    t.null();
  if (V.checked) {
    t.key("estimated_errors").begin_array();
    for (int I = 0; I < np && I < MAXPAR; ++I) t.real_value(V.error[static_cast<std::size_t>(I)]);
    t.end_array();
    t.key("largest_relative_error").real_value(V.accuracy);
  } else {
    t.key("estimated_errors").null();
    t.key("largest_relative_error").null();
  }
  t.end_object();
}

// One observation's object, written straight into `out`: its keys in
// their order, each number by nlohmann-json's own serializer, so the text
// is the one the object built and dumped would give, without building it
// (a batch of small fits spends much of its time there).
class ObservationText {
 public:
  ObservationText(std::string& out, bool shortest) : out_(out), shortest_(shortest) {}
  void write(const Observations& obs, int I) {
    const Observation v = obs(I);
    const std::pair<const char*, double> keys[] = {
        {"{\"x\":", v.x},
        {",\"y\":", v.y},
        {",\"sigma_x\":", v.sigma_x},
        {",\"sigma_y\":", v.sigma_y},
        {",\"x_adjusted\":", v.x_adjusted},
        {",\"y_calc\":", v.y_calc},
        {",\"rx\":", v.rx},
        {",\"ry\":", v.ry},
        {",\"weighted_rx\":", v.fnx},
        {",\"weighted_ry\":", v.fny},
        {",\"composite_residual\":", v.composite}};
    // The data, then the fitted quantities (null without a fit).
    for (std::size_t k = 0; k < std::size(keys); ++k) {
      out_ += keys[k].first;
      if (k < 4 || obs.have_fit())
        number(keys[k].second);
      else
        out_ += "null";
    }
    out_ += '}';
  }

 private:
  void number(double v) { append_real(out_, v, shortest_); }
  std::string& out_;
  bool shortest_;
};

// The search over several starts (--starts): its settings, how the
// user's start ended and every distinct minimum, lowest S first.
json start_search(const search::StartSummary& r) {
  json j;
  j["starts"] = r.starts;
  j["seed"] = r.seed;
  j["without_minimum"] = r.failed;
  j["reported_start"] = r.reported;
  j["user_start_at_minimum"] = r.user_converged;
  j["user_start_s"] = real(r.user_S);
  j["user_start_lowest"] = r.user_lowest;
  json list = json::array();
  for (const search::Minimum& m : r.minima) {
    json o;
    o["s"] = real(m.S);
    o["starts"] = m.count;
    json a = json::array();
    for (int I = 1; I <= r.np && I <= MAXPAR; ++I) a.push_back(real(m.A(I)));
    o["parameters"] = a;
    list.push_back(o);
  }
  j["minima"] = list;
  return j;
}

// Covariance and correlation of the free parameters as the final
// statistics formed them: covariance = 2*S/DOF times the inverse of the
// last solved system; a fixed parameter has none.
void write_matrices(JsonText& t, const FitReport& r, const ParameterView& pv) {
  if (!pv.have_deviations || r.end == FitEnd::StraightLineOnly) {
    t.key("covariance").null();
    t.key("correlation").null();
    return;
  }
  for (int which = 0; which < 2; ++which) {
    t.key(which == 0 ? "covariance" : "correlation").begin_array();
    for (int I = 1; I <= pv.np; ++I) {
      t.begin_array();
      for (int J = 1; J <= pv.np; ++J) {
        const bool fixed = pv.fixed[static_cast<std::size_t>(I - 1)] ||
                           pv.fixed[static_cast<std::size_t>(J - 1)];
        t.real_value(which == 0 ? (fixed ? 0.0 : r.E.CINV(I, J) * r.E.F2COV) : r.P.CORM(I, J));
      }
      t.end_array();
    }
    t.end_array();
  }
}

// Every key of the fit's object but the observations, in the order of the
// line, after its opening brace; the object is left open.
void write_head(JsonText& t, const FitReport& r, const RunInfo& info) {
  const Problem& P = r.P;
  const bool engine = has_engine_results(r.end);
  const bool stats = has_residual_statistics(r.end);
  const auto real_if = [&](bool have, double v) {
    if (have)
      t.real_value(v);
    else
      t.null();
  };
  t.begin_object();
  t.key("program").value(info.program);
  t.key("version").value(info.version);
  t.key("data_file").value(escaped_file_name(P.DATA_FILE));
  t.key("title").value(whole_title(P.TITLE));
  t.key("n").value(P.N);
  t.key("layout").value(P.ITYPE);
  t.key("y_transformed").value(y_transformed(P));
  t.key("model");
  write_model(t, P);
  t.key("weighting");
  write_weighting(t, P);
  t.key("solution_choice").value(P.ISOL);
  t.key("settings");
  write_settings(t, P);
  t.key("status").ascii(status_name(r.end));
  // Why the fit did not converge, where the door that ran it knows.
  if (!r.message.empty()) t.key("message").value(r.message);
  // The checks and the iterations belong to an engine call; a fit of the
  // straight lines alone has none.
  const bool iterative = r.end != FitEnd::StraightLineOnly;
  t.key("warnings").value(iterative ? warnings(r.E.VERDICT) : json::array());
  t.key("checks");
  write_checks(t, iterative ? r.E.VERDICT : Verdict{}, par_count(P));

  t.key("iterations").begin_object();
  t.key("deming").value(iterative ? json(P.ITD) : json(nullptr));
  t.key("general").value(iterative ? json(P.ITER) : json(nullptr));
  t.key("reweighting_passes").value(iterative && P.IWT == 5 ? json(P.KRW) : json(nullptr));
  t.end_object();

  const ParameterView pv = parameters(r);
  t.key("parameters").reals(pv.value);
  if (pv.have_deviations) {
    t.key("standard_deviations").reals(pv.sd);
    t.key("relative_standard_deviations").reals(pv.rsd);
  } else {
    t.key("standard_deviations").null();
    t.key("relative_standard_deviations").null();
  }
  write_matrices(t, r, pv);

  t.key("s");
  real_if(stats, P.S);
  t.key("s_x");
  real_if(engine, P.SXE);
  t.key("s_y");
  real_if(engine, P.SYE);
  t.key("dof").real_value(P.DOF);
  t.key("sf");
  real_if(stats, P.SF);
  t.key("stdev_x_part");
  real_if(stats, P.STDXP);
  t.key("stdev_y_part");
  real_if(stats, P.STDYP);
  // S judged by the chi-square law, for data weighted by their own
  // standard deviations (see fit_statistics.h).
  if (info.chi_square_keys) {
    const bool by_sigma = sigma_weighted(P);
    const ChiSquare chi = chi_square(P.S, P.DOF);
    t.key("sigma_weighted").value(by_sigma);
    t.key("chi2_per_dof");
    real_if(stats && by_sigma && chi.available, chi.per_dof);
    t.key("chi2_p_value");
    real_if(stats && by_sigma && chi.available, chi.p_value);
  }
  t.key("lines").value(lines(r));
  if (r.search != nullptr) t.key("search").value(start_search(*r.search));
}

}  // namespace

std::string escaped_file_name(const std::string& name) {
  static const char* const hex = "0123456789ABCDEF";
  std::string s;
  s.reserve(name.size());
  for (std::size_t k = 0; k < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[k]);
    const std::size_t len = c < 0x80 ? 1 : utf8_length_at(name, k);
    if (len == 0 || c == '\\') {
      s += "\\x";
      s += hex[c >> 4];
      s += hex[c & 0xF];
      ++k;
    } else {
      s.append(name, k, len);
      k += len;
    }
  }
  return s;
}

std::string whole_title(const std::string& title) {
  const std::size_t last = title.find_last_not_of(' ');
  std::string t = last == std::string::npos ? std::string() : title.substr(0, last + 1);
  // A title line is cut after 78 bytes; only a title that fills them can
  // end in a split character: its lead byte and fewer continuation bytes
  // than the lead byte announces.
  if (title.size() < 78 || t.size() != title.size()) return t;
  for (std::size_t back = 1; back <= 3 && back <= t.size(); ++back) {
    const unsigned char c = static_cast<unsigned char>(t[t.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (need > back) t.resize(t.size() - back);
    break;
  }
  return t;
}

void write_fit_json(const FitReport& r, const RunInfo& info,
                    const std::function<void(const std::string&)>& put) {
  // The head, then the observations as its last key, one object at a
  // time, exactly as nlohmann-json would write the whole document in one
  // piece ("...,"observations":[{...},{...}]}").
  std::string h;
  h.reserve(2048);
  JsonText head(h, info.shortest_numbers);
  write_head(head, r, info);
  if (!info.observations) {
    h += '}';
    put(h);
    return;
  }
  h += ",\"observations\":[";
  put(h);
  const Observations obs(r);
  std::string o;
  ObservationText writer(o, info.shortest_numbers);
  for (int I = 1; I <= obs.n(); ++I) {
    o.clear();
    if (I > 1) o += ',';
    writer.write(obs, I);
    put(o);
  }
  put("]}");
}

std::string json_text(const json& v, bool shortest) {
  std::string out;
  JsonText t(out, shortest);
  t.value(v);
  return out;
}

std::string fit_json(const FitReport& r, const RunInfo& info) {
  std::string line;
  write_fit_json(r, info, [&](const std::string& part) { line += part; });
  return line;
}

void refuse_input_file(const std::string& path, const FitReport& r, const RunInfo& info) {
  struct stat out {};
  if (::stat(path.c_str(), &out) != 0) return;  // not there yet: no input file
  const std::pair<const std::string*, const char*> inputs[] = {
      {&r.P.DATA_FILE, "the data file"}, {&info.models_file, "the models file"}};
  for (const auto& [name, what] : inputs) {
    struct stat in {};
    if (name->empty() || ::stat(name->c_str(), &in) != 0) continue;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
      throw FileError(path + ": refused: it is " + what + " '" + *name + "' of this run");
  }
}

int open_result_file(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  // Writes block as usual once the file is open.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl == -1 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

std::string open_failure(int err) {
  if (err == ENXIO) return "it is a FIFO with no reader";
  return std::strerror(err != 0 ? err : EIO);
}

JsonWriter::JsonWriter(std::string path, RunInfo info)
    : path_(std::move(path)), info_(std::move(info)) {}

JsonWriter::~JsonWriter() {
  if (f_ != nullptr) std::fclose(f_);
  if (tail_fd_ >= 0) ::close(tail_fd_);
}

void JsonWriter::write(const FitReport& r) {
  if (f_ == nullptr) refuse_input_file(path_, r, info_);
  append([&](const std::function<void(const std::string&)>& put) {
    write_fit_json(r, info_, put);
  });
}

void JsonWriter::write_text(const std::string& line) {
  append([&](const std::function<void(const std::string&)>& put) { put(line); });
}

void JsonWriter::append(
    const std::function<void(const std::function<void(const std::string&)>&)>& produce) {
  if (f_ == nullptr) {
    errno = 0;
    const int fd = open_result_file(path_, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW);
    f_ = fd >= 0 ? ::fdopen(fd, "ab") : nullptr;
    if (f_ == nullptr) {
      const int e = errno;
      if (fd >= 0) ::close(fd);
      struct stat st {};
      if (e == ELOOP && ::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        throw FileError(path_ + ": refused: it is a symbolic link; a result file is never "
                                "written through a link");
      const std::string why = open_failure(e);
      throw FileError(path_ + ": cannot open " + path_ + " for appending: " + why);
    }
    // The same file again, for reading (the descriptor above only
    // writes); not for a FIFO or a device, which has no last byte.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      tail_fd_ = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    }
  }
  // The line goes out as it is made: a fit of millions of observations
  // never holds its whole text. It goes out in many writes, so runs that
  // append to one file (a script fitting many data sets at once) write it
  // under an exclusive lock of the file: every line stays whole. A file
  // that takes no lock is written all the same.
  const int fd = ::fileno(f_);
  const bool locked = ::flock(fd, LOCK_EX) == 0;
  // Where the line starts in a regular file (the lines before it were
  // flushed): a line that fails part-way is taken back, so that the file
  // keeps only whole lines, every one that was written before.
  struct stat st {};
  const off_t start = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
  // The first failed write is reported with its reason; nothing is
  // written after it.
  int err = 0;
  auto put = [&](const char* data, std::size_t size) {
    if (err != 0) return;
    errno = 0;
    if (std::fwrite(data, 1, size, f_) != size) err = errno != 0 ? errno : EIO;
  };
  // A run that was killed while writing its line left the file without
  // its last line break: the new line starts on a line of its own.
  char last = '\n';
  if (start > 0 && tail_fd_ >= 0 && ::pread(tail_fd_, &last, 1, start - 1) == 1 &&
      last != '\n') {
    put("\n", 1);
    if (!told_cut_ && info_.warn)
      info_.warn(path_ + " ended in a cut line (a run that did not finish its line?); the new "
                         "lines start after it, and the cut line is left as it is");
    told_cut_ = true;
  }
  produce([&](const std::string& part) { put(part.data(), part.size()); });
  put("\n", 1);
  if (err == 0) {
    errno = 0;
    if (std::fflush(f_) != 0) err = errno != 0 ? errno : EIO;
  }
  if (err != 0) {
    __fpurge(f_);  // what the stream still holds of the line is never written
    if (start >= 0) (void)!::ftruncate(fd, start);  // failing, the line stays as it went
  }
  if (locked) ::flock(fd, LOCK_UN);
  if (err != 0) throw FileError(path_ + ": cannot write " + path_ + ": " + std::strerror(err));
}

}  // namespace drelk::results
