#include "search/start_search.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <random>
#include <string>

#include "models/models.h"
#include "parallel/thread_pool.h"

namespace drelk::search {

namespace {

// A uniform draw in [0, 1) from the top 53 bits of one output of the
// generator (the standard fixes the generator's sequence, not that of its
// distributions, so the mapping is written out here).
double uniform(std::mt19937_64& g) { return static_cast<double>(g() >> 11) * 0x1.0p-53; }

bool is_fixed(const Problem& P, int I) {
  for (int L = 1; L <= P.NOUT && L <= MAXPAR; ++L) {
    if (P.IOUT(L) == I) return true;
  }
  return false;
}

// The user models of one worker: the private copy of the state evaluates
// them on that worker's own evaluator.
// Slot s evaluates on the evaluators first .. first + T - 1 of the run:
// its serial parts on the first, inner worker w on first + w.
struct WorkerModels {
  const UserModelHook* base = nullptr;
  int first = 0;
};

bool eval_on_worker(const void* ctx, int slot, double x, const double* a, double* value) {
  const auto* w = static_cast<const WorkerModels*>(ctx);
  return w->base->eval_on(w->base->ctx, w->first, slot, x, a, value);
}
bool eval_on_inner(const void* ctx, int worker, int slot, double x, const double* a,
                   double* value) {
  const auto* w = static_cast<const WorkerModels*>(ctx);
  return w->base->eval_on(w->base->ctx, w->first + worker, slot, x, a, value);
}
bool eval_pair_on_inner(const void* ctx, int worker, int slot, const double* x, const double* a0,
                        const double* a1, double* value) {
  const auto* w = static_cast<const WorkerModels*>(ctx);
  return w->base->eval_pair_on(w->base->ctx, w->first + worker, slot, x, a0, a1, value);
}
const char* text_of_worker(const void* ctx, int slot) {
  const auto* w = static_cast<const WorkerModels*>(ctx);
  return w->base->text != nullptr ? w->base->text(w->base->ctx, slot) : nullptr;
}
const char* name_of_worker(const void* ctx, int slot, int k) {
  const auto* w = static_cast<const WorkerModels*>(ctx);
  return w->base->param_name != nullptr ? w->base->param_name(w->base->ctx, slot, k) : nullptr;
}

// What one worker fits on: a private copy of the state and of the
// engine's kept state, and a console that reads and shows nothing.
struct Slot {
  Problem Q;
  EngineState F;
  Io io{nullptr, nullptr, ""};
  WorkerModels models;
};

}  // namespace

std::vector<ParArray> spread_starts(const Problem& P, const StartSettings& settings) {
  const int K = std::clamp(settings.starts, 1, MAX_STARTS);
  const int NP = par_count(P);
  std::vector<ParArray> starts(static_cast<std::size_t>(K), P.A);
  std::mt19937_64 g(settings.seed);
  for (int k = 1; k < K; ++k) {
    ParArray& A = starts[static_cast<std::size_t>(k)];
    for (int I = 1; I <= NP; ++I) {
      if (is_fixed(P, I)) continue;
      const double u = uniform(g);
      const double v = uniform(g);
      const double factor = std::pow(10.0, 2.0 * u - 1.0);
      A(I) = P.A(I) * (v < 0.25 ? -factor : factor);
    }
  }
  return starts;
}

Sharing share_workers(int workers, int starts) {
  Sharing s;
  if (workers < 1 || starts < 1) return s;
  // With many starts per worker the search is bound by the total work,
  // which one thread per start does best (three threads do a start's
  // work in about 1.3 times the thread time); with few it is bound by the
  // slowest start, which three threads finish in less than half the time.
  s.inner = workers >= 6 && starts <= 8 * workers ? 3 : 1;
  s.slots = std::max(1, std::min(workers / s.inner, starts));
  return s;
}

std::vector<StartEnd> fit_starts(Problem& P, const EngineState& E,
                                 const std::vector<ParArray>& starts, Workers* workers,
                                 const std::vector<Workers*>& inner) {
  const int K = static_cast<int>(starts.size());
  std::vector<StartEnd> ends(starts.size());
  if (K == 0) return ends;

  // One slot per start running at once; inner workers only where every
  // slot has them.
  int nslots = workers != nullptr ? std::min(workers->size(), K) : 1;
  if (!inner.empty()) nslots = std::min(nslots, static_cast<int>(inner.size()));
  int T = 1;
  if (!inner.empty() && inner[0] != nullptr) T = inner[0]->size();
  // User models go to the workers only when each thread of every slot has
  // an evaluator of its own; otherwise every start runs in the calling
  // thread.
  const bool user = P.USERM.eval != nullptr;
  if (user && T > 1 && (P.USERM.eval_on == nullptr || P.USERM.workers < nslots * T)) T = 1;
  if (user && (P.USERM.eval_on == nullptr || P.USERM.workers < nslots * T)) nslots = 1;
  if (nslots < 1) nslots = 1;

  // One private state per worker; with too little memory for all of them
  // the search runs on as many as there are.
  std::vector<std::unique_ptr<Slot>> slots;
  slots.reserve(static_cast<std::size_t>(nslots));
  for (int s = 0; s < nslots; ++s) {
    try {
      slots.push_back(std::make_unique<Slot>());
      Slot& t = *slots.back();
      t.Q = P;
      t.F = E;
    } catch (const std::bad_alloc&) {
      if (s == 0)
        throw NoMemoryForStarts("not enough memory for a private copy of the problem");
      slots.pop_back();
      break;
    }
  }
  nslots = static_cast<int>(slots.size());
  const bool parallel = nslots > 1;

  // An evaluation limit of the run (harnesses only) is shared out among
  // the starts, so that the search as a whole stays within it.
  const std::int64_t budget =
      P.EVAL_LIMIT > 0 ? std::max<std::int64_t>(1, (P.EVAL_LIMIT - P.EVALS) / K) : 0;
  std::atomic<std::int64_t> evals{0};
  std::atomic<bool> limit_hit{false};
  std::atomic<int> next{0};

  auto fit_one = [&](Slot& t, int slot, int k) {
    Problem& Q = t.Q;
    Q = P;
    t.F = E;
    Workers* own = T > 1 ? inner[static_cast<std::size_t>(slot)] : nullptr;
    Q.WORKERS = parallel ? own : P.WORKERS;
    if (parallel && user) {
      Q.USERM.eval = &eval_on_worker;
      Q.USERM.text = &text_of_worker;
      Q.USERM.param_name = &name_of_worker;
      Q.USERM.ctx = &t.models;
      Q.USERM.eval_on = own != nullptr ? &eval_on_inner : nullptr;
      Q.USERM.eval_pair_on =
          own != nullptr && P.USERM.eval_pair_on != nullptr ? &eval_pair_on_inner : nullptr;
      Q.USERM.workers = own != nullptr ? T : 0;
    }
    Q.EVAL_LIMIT = budget;
    Q.EVALS = 0;
    Q.A = starts[static_cast<std::size_t>(k)];
    Q.IERR = 0;
    bool ended = false;
    try {
      DEMGLS(Q, t.io, t.F);
      ended = true;
    } catch (const ModelValueError&) {
    } catch (const StopProgram&) {
    } catch (const InputError&) {
    } catch (const EvaluationLimit&) {
      limit_hit = true;
    }
    t.io.flush();  // drops the silent console's text
    StartEnd& end = ends[static_cast<std::size_t>(k)];
    // A minimum: the engine converged, S is finite and the curvature
    // check found no direction in which S falls.
    end.reached = ended && Q.IERR == 0 && std::isfinite(Q.SXYE);
    end.converged = end.reached && !t.F.VERDICT.failed(Check::Curvature);
    end.S = Q.SXYE;
    end.A = Q.A;
    evals += Q.EVALS;
  };
  auto task = [&](int slot, int) {
    Slot& t = *slots[static_cast<std::size_t>(slot)];
    t.models.base = &P.USERM;
    t.models.first = slot * T;
    for (;;) {
      const int k = next.fetch_add(1);
      if (k >= K) break;
      fit_one(t, slot, k);
    }
  };
  if (parallel) {
    workers->run(nslots, task);
  } else {
    task(0, 0);
  }
  if (P.EVAL_LIMIT > 0) {
    P.EVALS += evals.load();
    if (limit_hit) throw EvaluationLimit{};
  }
  return ends;
}

StartSummary summarise(const std::vector<StartEnd>& ends, const StartSettings& settings, int np) {
  StartSummary r;
  r.starts = static_cast<int>(ends.size());
  r.seed = settings.seed;
  r.np = np;
  std::vector<int> order;
  for (int k = 0; k < r.starts; ++k) {
    if (ends[static_cast<std::size_t>(k)].converged) order.push_back(k);
  }
  r.failed = r.starts - static_cast<int>(order.size());
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return ends[static_cast<std::size_t>(a)].S < ends[static_cast<std::size_t>(b)].S;
  });
  bool user_in_lowest = false;
  for (int k : order) {
    const StartEnd& e = ends[static_cast<std::size_t>(k)];
    if (!r.minima.empty() &&
        e.S - r.minima.back().S <= SAME_MINIMUM * std::fabs(r.minima.back().S)) {
      ++r.minima.back().count;
    } else {
      r.minima.push_back(Minimum{e.S, 1, k, e.A});
    }
    if (k == 0 && r.minima.size() == 1) user_in_lowest = true;
  }
  if (!ends.empty()) {
    r.user_converged = ends[0].converged;
    r.user_S = ends[0].S;
  }
  // The user's start reached a lower S than every minimum counted: the
  // search never reports a higher S than it reached from there.
  if (!user_in_lowest && !ends.empty() && ends[0].reached && !ends[0].converged &&
      (r.minima.empty() || ends[0].S < r.minima[0].S - SAME_MINIMUM * std::fabs(r.minima[0].S))) {
    r.minima.insert(r.minima.begin(), Minimum{ends[0].S, 1, 0, ends[0].A});
    user_in_lowest = true;
  }
  r.user_lowest = user_in_lowest;
  if (user_in_lowest) {
    // The reported fit is the user's: the lowest minimum shows its numbers.
    r.minima[0].S = ends[0].S;
    r.minima[0].start = 0;
    r.minima[0].A = ends[0].A;
  }
  r.reported = user_in_lowest || r.minima.empty() ? 0 : r.minima[0].start;
  return r;
}

void write_search(Io& io, Unit u, const StartSummary& r) {
  static const Layout HEAD(
      "(5X,'SEARCH FROM',I6,' STARTS WITH SEED ',A,':',I6,' DISTINCT MINIMA,',I6,"
      "' STARTS WITHOUT A MINIMUM')");
  static const Layout WITHPAR(
      "(9X,'S =',1P,E13.5,'  REACHED BY',I6,' STARTS, PARAMETERS'/(9X,1P,4D17.9))");
  static const Layout PLAIN("(9X,'S =',1P,E13.5,'  REACHED BY',I6,' STARTS')");
  static const Layout MORE("(9X,I6,' MORE MINIMA, THE LOWEST OF THEM AT S =',1P,E13.5)");
  static const Layout WLOCAL(
      "(/5X,'*** WARNING: ',A/9X,'YOUR START ENDED AT S =',1P,E13.5,"
      "', THE LOWEST MINIMUM FOUND IS S =',E13.5/9X,'TO DO: ',A)");
  static const Layout WFAIL(
      "(/5X,'*** WARNING: ',A/9X,'YOUR START ENDED WITHOUT A MINIMUM AT S =',1P,E13.5,"
      "', THE LOWEST MINIMUM FOUND IS S =',E13.5/9X,'TO DO: ',A)");
  static const Layout END("(1X)");
  constexpr int SHOWN = 10;      // minima listed one by one
  constexpr int WITH_PARAMS = 3; // of which the lowest show their parameters

  const std::string seed = std::to_string(r.seed);
  const int nmin = static_cast<int>(r.minima.size());
  io.write(u, HEAD, {r.starts, seed, nmin, r.failed});
  for (int m = 0; m < nmin && m < SHOWN; ++m) {
    const Minimum& M = r.minima[static_cast<std::size_t>(m)];
    if (m < WITH_PARAMS) {
      ValueList<2 + MAXPAR> v;
      v << M.S << M.count;
      v.reals(M.A.data(), std::clamp(r.np, 0, MAXPAR));
      io.write(u, WITHPAR, v);
    } else {
      io.write(u, PLAIN, {M.S, M.count});
    }
  }
  if (nmin > SHOWN) io.write(u, MORE, {nmin - SHOWN, r.minima[SHOWN].S});
  if (nmin > 0 && !r.user_lowest) {
    if (r.user_converged) {
      io.write(u, WLOCAL,
               {"THE FIT FROM YOUR START ENDED IN A LOCAL MINIMUM; THE FIT SHOWN IS THE LOWEST",
                r.user_S, r.minima[0].S,
                "TAKE THE PARAMETERS OF THE LOWEST MINIMUM AS YOUR START"});
    } else {
      io.write(u, WFAIL,
               {"THE FIT FROM YOUR START REACHED NO MINIMUM; THE FIT SHOWN IS THE LOWEST",
                r.user_S, r.minima[0].S,
                "TAKE THE PARAMETERS OF THE LOWEST MINIMUM AS YOUR START"});
    }
  }
  io.write(u, END);
}

// The inner workers of the slots, made once.
struct StartSearch::Inner {
  Sharing sharing;
  std::vector<std::unique_ptr<ThreadPool>> pools;
  std::vector<Workers*> workers;
};

StartSearch::StartSearch(StartSettings settings, Workers* workers)
    : settings_(settings), workers_(workers) {}
StartSearch::~StartSearch() = default;

void StartSearch::run(Problem& P, Io& io, EngineState& E) {
  have_ = false;
  if (settings_.starts <= 1) {
    DEMGLS(P, io, E);
    return;
  }
  const std::vector<ParArray> starts = spread_starts(P, settings_);
  if (inner_ == nullptr && workers_ != nullptr && workers_->size() > 1) {
    inner_ = std::make_unique<Inner>();
    inner_->sharing = share_workers(workers_->size(), settings_.starts);
    if (inner_->sharing.inner > 1) {
      for (int s = 0; s < inner_->sharing.slots; ++s) {
        inner_->pools.push_back(std::make_unique<ThreadPool>(inner_->sharing.inner));
        // A pool the system gave fewer threads than asked keeps the search
        // on the threads of the run alone.
        if (inner_->pools.back()->size() != inner_->sharing.inner) {
          inner_->pools.clear();
          break;
        }
      }
      for (auto& p : inner_->pools) inner_->workers.push_back(p.get());
    }
  }
  static const std::vector<Workers*> none;
  const std::vector<StartEnd> ends =
      fit_starts(P, E, starts, workers_, inner_ != nullptr ? inner_->workers : none);
  summary_ = summarise(ends, settings_, par_count(P));
  have_ = true;
  // The reported start again, on the session's own state: the same
  // computation as its private fit, now with every record it writes.
  P.A = starts[static_cast<std::size_t>(summary_.reported)];
  DEMGLS(P, io, E);
  write_search(io, Unit::Console, summary_);
}

}  // namespace drelk::search
