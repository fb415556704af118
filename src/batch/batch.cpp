#include "batch/batch.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "api/fit_session.h"
#include "batch/ordered_map.h"
#include "batch/request.h"
#include "parallel/thread_pool.h"
#include "records/io.h"
#include "results/json_writer.h"
#include "results/general_json.h"
#include "fitcli/general_request.h"
#include "version/version.h"

namespace drelk::batch {

const char* const BATCH_USAGE_TEXT =
    "usage: drelk batch [REQUESTS.jsonl|-] [--threads N] [--observations all|none]\n"
    "\n"
    "Reads one fit request per line (a JSON object; standard input without a\n"
    "file or with '-') and writes one result per line to standard output, in\n"
    "input order, each as soon as it and every earlier line are done.\n"
    "\n"
    "A request holds the flags of 'drelk fit' by their names and the data:\n"
    "  {\"id\": 7, \"x\": [...], \"y\": [...], \"sx\": [...], \"sy\": [...],\n"
    "   \"model\": \"Vmax*X/(Km+X)\", \"start\": {\"Vmax\": 2, \"Km\": 1},\n"
    "   \"fix\": [\"Km\"], \"weights\": \"data\", \"accurate\": true}\n"
    "or \"file\": \"rates.dat\" with \"x\", \"y\", \"sx\", \"sy\" naming its columns.\n"
    "A key is a flag's name; true/false only for the switches (ln-y, damping,\n"
    "no-deming, accurate, trust-region); a value is only a value (a title\n"
    "\"--json\" is that title). The output keys (json, plot, report, quiet and\n"
    "the figure options) are refused. \"observations\": false leaves that\n"
    "request's per-observation array out of its line (true keeps it).\n"
    "The result is the JSON line of 'drelk fit --json' with the request's \"id\"\n"
    "(a failed fit with its status and its reason in \"message\"); a request\n"
    "that cannot be fitted gives {\"id\": ..., \"status\": \"invalid\", \"message\":\n"
    "...}, and the batch goes on. A line may hold at most 64 MiB (a larger data\n"
    "set is a file request), nested at most 64 levels deep; a line beyond\n"
    "either is invalid.\n"
    "\n"
    "  --threads N   fits at once, one per worker (default: every processor);\n"
    "                where the system starts fewer threads, those it started,\n"
    "                with one warning\n"
    "  --observations all|none\n"
    "                none leaves the per-observation array (\"observations\")\n"
    "                out of every line whose request does not ask for it\n"
    "                (default: all)\n"
    "  -h, --help    this text\n"
    "\n"
    "Exit status: 0 every request converged; 7 some request did not (invalid or\n"
    "failed); 1 the requests cannot be read; 2 a usage error; 3 the results\n"
    "cannot be written.\n";

namespace {

// Hears the end of the fit and keeps its JSON line, the request's id
// (JSON text, none when empty) put first.
class LineKeeper : public FitObserver {
 public:
  LineKeeper(const results::RunInfo& info, const std::string& id_json, std::string& line)
      : line(line), info_(info), id_json_(id_json) {}
  void fit_ended(const FitReport& report) override {
    line.clear();
    bool first = true;
    results::write_fit_json(report, info_, [&](const std::string& part) {
      if (first && !id_json_.empty()) {
        // "{" of the fit's object, then the id, then its other keys.
        line += "{\"id\":";
        line += id_json_;
        line += ',';
        line.append(part, 1);
      } else {
        line += part;
      }
      first = false;
    });
  }
  std::string& line;

 private:
  const results::RunInfo& info_;
  const std::string& id_json_;
};

std::string invalid_line(const std::string& id_json, const std::string& message,
                         const std::string& status = "invalid") {
  nlohmann::json j;
  j["status"] = status;
  j["message"] = message;
  std::string s = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (!id_json.empty()) s = "{\"id\":" + id_json + "," + s.substr(1);
  return s;
}

// What the writers know of the run, one for each setting of --accurate
// and --trust-region a request may make (the "settings" of its line) and
// for its lines with and without the observations.
struct RunInfos {
  results::RunInfo by_setting[2][2][2];
  explicit RunInfos(const std::string& version) {
    for (int a = 0; a < 2; ++a)
      for (int t = 0; t < 2; ++t)
        for (int o = 0; o < 2; ++o) {
          results::RunInfo& info = by_setting[a][t][o];
          info.version = version;
          info.chi_square_keys = true;   // as drelk fit's line
          info.shortest_numbers = true;  // as drelk fit's line
          info.accurate = a == 1;
          info.trust_region = t == 1;
          info.observations = o == 1;
        }
  }
  const results::RunInfo& of(const Method& m, bool observations) const {
    return by_setting[m.accurate ? 1 : 0][m.trust_region ? 1 : 0][observations ? 1 : 0];
  }
};

// A fault drelk::check names by the request's field, in the words of the
// batch's keys: x_columns is x, fixed_x is fix-x, ...
std::string key_words(std::string fault) {
  const std::pair<const char*, const char*> keys[] = {
      {"x_columns", "x"}, {"y_columns", "y"}, {"sx_columns", "sx"}, {"sy_columns", "sy"},
      {"fixed_x", "fix-x"}, {"fixed", "fix"}, {"model.exprs", "model"}, {"cov_x", "cov-x"},
      {"cov_y", "cov-y"}};
  for (const auto& [field, key] : keys) {
    const std::size_t n = std::strlen(field);
    if (fault.compare(0, n, field) == 0 &&
        (fault.size() == n || fault[n] == '[' || fault[n] == ':' || fault[n] == ' ')) {
      fault.replace(0, n, key);
      break;
    }
  }
  return fault;
}

// The line of a request of the general engine: checked, fitted, and its
// JSON line (results/general_json.h) with the id first.
void general_line(const BatchRequest& q, const results::RunInfo& info, bool& converged,
                  std::string& out) {
  if (const std::string why = check(q.fit); !why.empty()) {
    out = invalid_line(q.id_json, key_words(why));
    return;
  }
  const FitResult r = fit(q.fit);
  if (r.status == Status::invalid) {
    out = invalid_line(q.id_json, key_words(r.message));
    return;
  }
  out = results::general_fit_json(q.fit, r, info);
  if (!q.id_json.empty()) out = "{\"id\":" + q.id_json + "," + out.substr(1);
  converged = r.status == Status::converged;
}

// The result line of one request line, written into `out` (empty), and
// whether its fit converged. A line longer than the bound is not kept
// (`too_long`).
void result_line(const std::string& line, long number, bool too_long, const RunInfos& infos,
                 bool observations, bool& converged, std::string& out) {
  converged = false;
  if (too_long) {
    out = invalid_line("", "line " + std::to_string(number) + ": " + too_long_message());
    return;
  }
  if (line.find_first_not_of(" \t") == std::string::npos) {
    out = invalid_line("", "line " + std::to_string(number) + " is empty");
    return;
  }
  BatchRequest q = request_from_json(line);
  if (!q.error.empty()) {
    out = invalid_line(q.id_json, q.error);
    return;
  }
  q.fit.method.threads = 1;  // one fit per worker: the batch's parallelism is across fits
  // The request's own "observations", else the batch's --observations.
  const results::RunInfo& info = infos.of(q.fit.method, q.observations.value_or(observations));
  if (fitcli::is_general(q.fit)) {
    general_line(q, info, converged, out);
    return;
  }
  LineKeeper keeper(info, q.id_json, out);
  api::FitCallbacks callbacks;
  callbacks.observer = &keeper;
  callbacks.messages = false;      // the line holds no console text
  callbacks.whole_result = false;  // nor anything but the line is read
  const FitResult r = api::fit(q.fit, callbacks);
  if (out.empty()) {
    // A request the library refused before any fit ("invalid").
    out = invalid_line(q.id_json, r.message.empty() ? std::string(r.status_text()) : r.message,
                       r.status_text());
    return;
  }
  converged = r.status == Status::converged;
}

void error_line(std::FILE* err, const std::string& text) {
  std::fprintf(err, "drelk batch: %s\n", text.c_str());
  std::fflush(err);
}

}  // namespace

int run_batch(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
              std::FILE* err) {
  std::string file;
  int threads = 0;
  bool observations = true;  // --observations all (none: false)
  bool have_observations = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a == "-h" || a == "--help") {
      std::fputs(BATCH_USAGE_TEXT, out);
      return std::fflush(out) == 0 ? 0 : 3;
    }
    if (a == "--threads" || a.rfind("--threads=", 0) == 0) {
      std::string v;
      if (a == "--threads") {
        if (k + 1 >= args.size()) {
          error_line(err, "--threads needs a value");
          return 2;
        }
        v = args[++k];
      } else {
        v = a.substr(10);
      }
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || errno != 0 || n < 1 || n > 1024) {
        error_line(err, "--threads needs a whole number from 1 to 1024, not '" + v + "'");
        return 2;
      }
      threads = static_cast<int>(n);
    } else if (a == "--observations" || a.rfind("--observations=", 0) == 0) {
      std::string v;
      if (a == "--observations") {
        if (k + 1 >= args.size()) {
          error_line(err, "--observations needs a value (all or none)");
          return 2;
        }
        v = args[++k];
      } else {
        v = a.substr(15);
      }
      if (have_observations) {
        error_line(err, "--observations is given twice");
        return 2;
      }
      if (v != "all" && v != "none") {
        error_line(err, "--observations is all or none, not '" + v + "'");
        return 2;
      }
      have_observations = true;
      observations = v == "all";
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      error_line(err, "unknown option '" + a + "'");
      std::fputs(BATCH_USAGE_TEXT, err);
      return 2;
    } else if (!file.empty()) {
      error_line(err, "a second request file '" + a + "'");
      return 2;
    } else {
      file = a;
    }
  }
  if (threads == 0) threads = ThreadPool::hardware_threads();
  // Memory a worker frees stays with the process for its next fits.
  // Without this glibc hands the top of each worker's heap back to the
  // system after nearly every small fit and the next fit faults it in
  // again; those page faults hold up the other threads of the process
  // (50,000 lines on 15 workers took 1.07 s instead of 0.63 s). What the
  // batch keeps is bounded by what its fits use at once, not by their
  // number.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  std::FILE* src = in;
  if (!file.empty() && file != "-") {
    src = std::fopen(file.c_str(), "r");
    if (src == nullptr) {
      error_line(err, "cannot open the requests '" + file + "': " + std::strerror(errno));
      return 1;
    }
  }
  struct Closer {
    std::FILE* f;
    std::FILE* in;
    ~Closer() {
      if (f != in) std::fclose(f);
    }
  } closer{src, in};
  const RunInfos infos(VERSION_NUMBER);
  std::atomic<long> failed{0};
  const LineJob job = [&](const std::string& line, long number, bool too_long, std::string& r) {
    bool converged = false;
    try {
      result_line(line, number, too_long, infos, observations, converged, r);
    } catch (const std::exception& e) {
      converged = false;
      r = invalid_line("", std::string("line ") + std::to_string(number) + ": " + e.what());
    }
    if (!converged) failed.fetch_add(1, std::memory_order_relaxed);
  };
  // Workers the system refuses (a process limit) leave the batch on those
  // it started, at least the calling thread, with the same lines.
  const auto started = [&](int workers) {
    if (workers < threads)
      error_line(err, "warning: the system started only " + std::to_string(workers) + " of the " +
                          std::to_string(threads) + " threads asked for; the fits run on " +
                          std::to_string(workers) + " (with the same results)");
  };
  try {
    ordered_map(src, out, threads, job, 0, started);
  } catch (const InputError& e) {
    error_line(err, e.what());
    return 1;
  } catch (const FileError& e) {
    error_line(err, e.what());
    return 3;
  }
  return failed.load() == 0 ? 0 : EXIT_BATCH_NOT_ALL;
}

}  // namespace drelk::batch
