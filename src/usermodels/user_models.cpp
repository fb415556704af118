// User-defined models of function slots 7 to 10. A models file holds one
// model per line, "slot expression"; each expression is parsed once here
// with muparser, bound to the values X and A1..A10 held by the Impl, and
// evaluated inside FITFUN by the program muparser compiled it into, run
// on an evaluator of our own (CompiledModel) that reads the abscissa and
// the parameters where the caller has them: no allocation and no parsing
// during a fit.
#include "usermodels/user_models.h"

#include <muParserBase.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "records/io.h"
#include "usermodels/compiled_model.h"
#include "usermodels/model_parser.h"
#include "usermodels/parse_faults.h"

namespace drelk {

namespace {

constexpr int FIRST_SLOT = 7;
constexpr int LAST_SLOT = 10;
constexpr int NSLOT = LAST_SLOT - FIRST_SLOT + 1;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

struct UserModels::Impl {
  // The values every expression is bound to; muparser's own evaluation
  // (a model whose program the evaluator of our own does not run) has
  // the abscissa and A(1)..A(10) copied into them first.
  double X = 0.0;
  std::array<double, 10> A{};

  struct Model {
    std::string text;                  // as written in the file
    std::unique_ptr<ModelParser> expr;  // parsed and bound to X, A
    // expr's program on the evaluator of our own, which reads the
    // abscissa and the parameters where the caller has them; empty when
    // it does not run this program (expr->Eval() evaluates then).
    CompiledModel program;
    int line = 0;                      // where it was given
    // The parameter names the model gives A(1), A(2), ...; empty: the
    // model uses A1..A10 themselves.
    std::vector<std::string> names;
  };
  std::array<Model, NSLOT> slots;

  static Model* find(std::array<Model, NSLOT>& s, int slot) {
    if (slot < FIRST_SLOT || slot > LAST_SLOT) return nullptr;
    return &s[static_cast<std::size_t>(slot - FIRST_SLOT)];
  }
  const Model* get(int slot) const {
    if (slot < FIRST_SLOT || slot > LAST_SLOT) return nullptr;
    const Model& m = slots[static_cast<std::size_t>(slot - FIRST_SLOT)];
    return m.expr ? &m : nullptr;
  }
};

namespace {

// The evaluator of our own for the model just parsed into dst (bound to
// m's values), or none when it does not run the model's program.
void compile_program(const UserModels::Impl& m, UserModels::Impl::Model& dst) {
  if (!dst.expr || !dst.program.compile(*dst.expr, &m.X, m.A.data())) dst.program = {};
}

// "<file>, line <n>, column <c>: <what>"
[[noreturn]] void fault(const std::string& path, int line, std::size_t column,
                        const std::string& what) {
  throw UserModelError(path + ", line " + std::to_string(line) + ", column " +
                       std::to_string(column) + ": " + what);
}

// Where a fault of an expression is reported: at(k, what) throws
// UserModelError for position k (0-based) of the expression.
using FaultAt = std::function<void(std::size_t, const std::string&)>;

// "X, A1 to A10" or "X, Vmax, Km": the names a model may use.
std::string usable_names(const std::vector<std::string>& names) {
  if (names.empty()) return "X, A1 to A10";
  std::string s = "X";
  for (const std::string& n : names) s += ", " + n;
  return s;
}

// Parses one expression bound to X and A1..A10, or to X and the names
// given for A(1), A(2), ...; a fault is reported through `at`.
std::unique_ptr<ModelParser> parse(UserModels::Impl& m, const std::vector<std::string>& names,
                                   const std::string& e, const FaultAt& at) {
  const std::size_t eq = find_assignment(e);
  if (eq != std::string::npos) {
    at(eq, "'=' is not allowed in a model (use == to compare)");
    return nullptr;
  }

  auto p = std::make_unique<ModelParser>();
  try {
    p->DefineVar("X", &m.X);
    if (names.empty()) {
      for (int k = 1; k <= 10; ++k) {
        std::string name = "A";
        name += std::to_string(k);
        p->DefineVar(name, &m.A[static_cast<std::size_t>(k - 1)]);
      }
    } else {
      for (std::size_t k = 0; k < names.size() && k < m.A.size(); ++k)
        p->DefineVar(names[k], &m.A[k]);
    }
    p->SetExpr(e);
    // muparser parses at the first evaluation: do it now, so that every
    // fault shows at load time and the fit only runs the compiled form.
    m.X = 1.0;
    m.A.fill(1.0);
    (void)p->Eval();
  } catch (const mu::ParserBase::exception_type& err) {
    const ParseFault f = describe_parse_fault(err, e, usable_names(names));
    at(f.at, f.what);
    return nullptr;
  }
  if (p->GetNumResults() > 1) {
    const std::size_t c = find_top_comma(e);
    at(c == std::string::npos ? 0 : c, "a model is one expression, not a list separated by commas");
    return nullptr;
  }
  return p;
}

// Why a list of parameter names cannot name a model's parameters (empty
// when it can): each a name of letters, digits and '_' beginning with a
// letter, not X, not a function or constant of muparser, no name twice,
// at most 10, and "Ak" only as the name of parameter k itself.
std::string names_fault(const std::vector<std::string>& names) {
  if (names.size() > 10)
    return "a model has at most 10 parameters, not " + std::to_string(names.size());
  const ModelParser builtin;
  const auto& funs = builtin.GetFunDef();
  const auto& consts = builtin.GetConst();
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string& n = names[k];
    const std::string which = "parameter name \"" + n + "\"";
    if (n.empty()) return "parameter " + std::to_string(k + 1) + " has an empty name";
    if (!((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z')))
      return which + " does not begin with a letter";
    for (char c : n)
      if (!is_name_char(c)) return which + " holds '" + std::string(1, c) +
                                   "' (names are letters, digits and '_')";
    if (n == "X") return which + " is the abscissa X";
    if (funs.count(n) != 0 || consts.count(n) != 0)
      return which + " is a function or constant of muparser";
    for (std::size_t j = 0; j < k; ++j)
      if (names[j] == n) return which + " is given twice";
    if (n.size() >= 2 && n[0] == 'A') {
      bool digits = true;
      for (std::size_t j = 1; j < n.size(); ++j) digits = digits && n[j] >= '0' && n[j] <= '9';
      std::string own = "A";  // built apart, as in parse (no false -Wrestrict)
      own += std::to_string(k + 1);
      if (digits && n != own)
        return which + " would be read as a parameter number; it may only name parameter " +
               n.substr(1);
    }
  }
  return {};
}

using Copies = std::vector<std::unique_ptr<UserModels::Impl>>;

// The model `e` of `slot` (with its parameter names) into every copy (the
// evaluators of the workers), each parsed on a thread of its own while
// `here` runs on the calling thread: a long expression costs one parse at
// start-up, not one per worker after another. muparser has no copy of a
// parsed expression that could be bound to other values, so every copy
// parses the text itself. A copy whose thread the system refuses is
// parsed here afterwards. A fault of `here` is the one reported (the
// copies parse the same text and meet the same fault); a copy that fails
// where `here` did not (memory running out) fails the load with its own
// exception.
template <class Here>
void parse_into_copies(Copies& copies, int slot, int line, const std::string& e,
                       const std::vector<std::string>& names, Here&& here) {
  // muparser consults one locale of its own, whose facets the standard
  // library completes at their first use; that happens here, before the
  // threads, so that they only ever read them.
  if (!copies.empty()) {
    static const bool numbers_read = [] {
      ModelParser p;
      p.SetExpr("1.5");
      return p.Eval() == 1.5;
    }();
    (void)numbers_read;
  }
  std::vector<std::exception_ptr> faults(copies.size());
  const auto parse_copy = [&](std::size_t k) {
    UserModels::Impl& c = *copies[k];
    UserModels::Impl::Model* dst = UserModels::Impl::find(c.slots, slot);
    try {
      dst->expr = parse(c, names, e, [](std::size_t, const std::string& what) {
        throw UserModelError(what);
      });
      compile_program(c, *dst);
      dst->text = e;
      dst->line = line;
      dst->names = names;
    } catch (...) {
      dst->expr.reset();
      dst->program = {};
      faults[k] = std::current_exception();
    }
  };
  std::vector<std::size_t> left;
  {
    std::vector<std::jthread> threads;  // joined when left, also by an exception of `here`
    threads.reserve(copies.size());
    for (std::size_t k = 0; k < copies.size(); ++k) {
      try {
        threads.emplace_back([&parse_copy, k] { parse_copy(k); });
      } catch (const std::system_error&) {
        left.push_back(k);
      }
    }
    here();
  }
  for (std::size_t k : left) parse_copy(k);
  for (const std::exception_ptr& f : faults)
    if (f) std::rethrow_exception(f);
}

// One line of the file: blank, comment or "slot expression"; the model
// is parsed into every copy too.
void parse_line(UserModels::Impl& m, Copies& copies, const std::string& path, int line,
                std::string text) {
  // Lines may end in CR LF; the CR is not part of the line.
  if (!text.empty() && text.back() == '\r') text.pop_back();
  std::size_t k = 0;
  while (k < text.size() && is_blank(text[k])) ++k;
  if (k == text.size() || text[k] == '#') return;

  // The slot number: a whole number in its own token.
  const std::size_t s0 = k;
  while (k < text.size() && !is_blank(text[k])) ++k;
  const std::string tok = text.substr(s0, k - s0);
  const std::size_t slot_col = s0 + 1;
  bool digits = !tok.empty();
  for (char c : tok) digits = digits && c >= '0' && c <= '9';
  if (!digits)
    fault(path, line, slot_col,
          "expected 'slot expression' (slot 7 to 10, then the model), found \"" + tok + "\"");
  // Leading zeros are harmless; a long run of digits is out of range
  // anyway and is not converted.
  std::size_t z = 0;
  while (z + 1 < tok.size() && tok[z] == '0') ++z;
  const std::string_view num = std::string_view(tok).substr(z);
  int slot = 0;
  if (num.size() <= 2) {
    for (char c : num) slot = slot * 10 + (c - '0');
  } else {
    slot = -1;
  }
  if (slot < FIRST_SLOT || slot > LAST_SLOT)
    fault(path, line, slot_col, "slot " + tok + " is not one of 7 to 10");
  UserModels::Impl::Model* dst = UserModels::Impl::find(m.slots, slot);
  if (dst->expr)
    fault(path, line, slot_col,
          "slot " + std::to_string(slot) + " is given twice (first on line " +
              std::to_string(dst->line) + ")");

  while (k < text.size() && is_blank(text[k])) ++k;
  // "[name, name, ...]" before the expression names the parameters
  // A(1), A(2), ... of this slot's model.
  std::vector<std::string> names;
  if (k < text.size() && text[k] == '[') {
    const std::size_t open = k;
    const std::size_t close = text.find(']', open);
    if (close == std::string::npos)
      fault(path, line, open + 1, "the list of parameter names has no closing ']'");
    std::size_t j = open + 1;
    while (j < close) {
      while (j < close && (is_blank(text[j]) || text[j] == ',')) ++j;
      const std::size_t n0 = j;
      while (j < close && !is_blank(text[j]) && text[j] != ',') ++j;
      if (j > n0) names.push_back(text.substr(n0, j - n0));
    }
    if (names.empty()) fault(path, line, open + 1, "the list of parameter names is empty");
    const std::string why = names_fault(names);
    if (!why.empty()) fault(path, line, open + 1, why);
    k = close + 1;
    while (k < text.size() && is_blank(text[k])) ++k;
  }
  std::size_t end = text.size();
  while (end > k && is_blank(text[end - 1])) --end;
  if (k == end)
    fault(path, line, k + 1, "slot " + std::to_string(slot) + " has no expression");
  const std::string e = text.substr(k, end - k);

  const std::size_t col0 = k + 1;
  parse_into_copies(copies, slot, line, e, names, [&] {
    dst->expr = parse(m, names, e, [&](std::size_t at, const std::string& what) {
      fault(path, line, col0 + at, what);
    });
    compile_program(m, *dst);
  });
  dst->text = e;
  dst->line = line;
  dst->names = std::move(names);
}

bool hook_eval(const void* ctx, int slot, double x, const double* a, double* value) {
  return static_cast<const UserModels*>(ctx)->eval(slot, x, a, value);
}

bool hook_eval_on(const void* ctx, int worker, int slot, double x, const double* a,
                  double* value) {
  return static_cast<const UserModels*>(ctx)->eval_on(worker, slot, x, a, value);
}

bool hook_eval_pair_on(const void* ctx, int worker, int slot, const double* x, const double* a0,
                       const double* a1, double* value) {
  return static_cast<const UserModels*>(ctx)->eval_pair_on(worker, slot, x, a0, a1, value);
}

// f(x; a) with one set of compiled models.
bool evaluate(UserModels::Impl& b, int slot, double x, const double* a, double* value) {
  const UserModels::Impl::Model* m = b.get(slot);
  if (m == nullptr) return false;
  if (!m->program.empty()) {
    *value = m->program.eval(x, a);
    return true;
  }
  b.X = x;
  for (std::size_t k = 0; k < b.A.size(); ++k) b.A[k] = a[k];
  try {
    *value = m->expr->Eval();
  } catch (const mu::ParserBase::exception_type&) {
    // A compiled expression does not throw; should it ever, the value is
    // undefined and FITFUN abandons the fit as for any non-finite value.
    *value = std::numeric_limits<double>::quiet_NaN();
  }
  return true;
}

// value[j] = f(x[j]; aj), j = 0, 1, with one set of compiled models.
bool evaluate_pair(UserModels::Impl& b, int slot, const double* x, const double* a0,
                   const double* a1, double* value) {
  const UserModels::Impl::Model* m = b.get(slot);
  if (m == nullptr) return false;
  if (!m->program.empty()) {
    m->program.eval_pair(x, a0, a1, value);
    return true;
  }
  return evaluate(b, slot, x[0], a0, &value[0]) && evaluate(b, slot, x[1], a1, &value[1]);
}

const char* hook_text(const void* ctx, int slot) {
  return static_cast<const UserModels*>(ctx)->text(slot);
}

const char* hook_param_name(const void* ctx, int slot, int k) {
  return static_cast<const UserModels*>(ctx)->param_name(slot, k);
}

}  // namespace

UserModels::UserModels() : impl_(std::make_unique<Impl>()) {}
UserModels::~UserModels() = default;

void UserModels::load(const std::string& path, int workers) {
  // A folder opens like a file on this system and then fails to read:
  // say so at once.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw UserModelError(path + ": cannot be read (" + std::strerror(EISDIR) + ")");
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno;
    throw UserModelError(path + ": cannot be read (" +
                         (err != 0 ? std::string(std::strerror(err)) : std::string("open failed")) +
                         ")");
  }
  // A fresh set, taken over only when the whole file is sound: a bad file
  // leaves the models loaded before unchanged.
  auto fresh = std::make_unique<Impl>();
  Copies copies;
  for (int w = 1; w < workers; ++w) copies.push_back(std::make_unique<Impl>());
  std::string text;
  int line = 0;
  std::size_t total = 0;
  LineEnds ends;  // LF, CR LF or CR alone
  // Line by line within the bounds, so that a device or a runaway file
  // (/dev/zero) is refused instead of filling memory.
  for (;;) {
    text.clear();
    bool any = false;
    std::streambuf* buf = in.rdbuf();
    for (int c = buf->sbumpc(); c != std::char_traits<char>::eof(); c = buf->sbumpc()) {
      if (++total > MAX_MODELS_FILE)
        throw UserModelError(path + ": larger than " + std::to_string(MAX_MODELS_FILE) +
                             " bytes; a models file holds a few lines");
      const LineEnds::Byte b = ends.classify(c);
      if (b == LineEnds::Byte::Skip) continue;
      any = true;
      if (b == LineEnds::Byte::End) break;
      text.push_back(static_cast<char>(c));
      if (text.size() > MAX_MODELS_LINE)
        throw UserModelError(path + ", line " + std::to_string(line + 1) + ": longer than " +
                             std::to_string(MAX_MODELS_LINE) + " characters");
    }
    if (!any) break;
    ++line;
    if (line == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0) text.replace(0, 3, "   ");
    parse_line(*fresh, copies, path, line, text);
  }
  if (in.bad()) throw UserModelError(path + ": read error after line " + std::to_string(line));
  impl_ = std::move(fresh);
  workers_ = std::move(copies);
  worker_count_ = workers;
}

void UserModels::install(Problem& P) const {
  P.USERM.eval = &hook_eval;
  P.USERM.text = &hook_text;
  P.USERM.param_name = &hook_param_name;
  P.USERM.ctx = this;
  P.USERM.eval_on = &hook_eval_on;
  P.USERM.eval_pair_on = &hook_eval_pair_on;
  P.USERM.workers = worker_count_;
}

void UserModels::define(int slot, const std::string& expr, const std::vector<std::string>& names) {
  if (slot < FIRST_SLOT || slot > LAST_SLOT)
    throw UserModelError("slot " + std::to_string(slot) + " is not one of 7 to 10");
  const std::string why = names_fault(names);
  if (!why.empty()) throw UserModelError(why);
  std::size_t k = 0;
  std::size_t end = expr.size();
  while (k < end && is_blank(expr[k])) ++k;
  while (end > k && is_blank(expr[end - 1])) --end;
  if (k == end) throw UserModelError("the model has no expression");
  const std::string e = expr.substr(k, end - k);
  auto expr_p = parse(*impl_, names, e, [&](std::size_t at, const std::string& what) {
    throw UserModelError("model \"" + e + "\", column " + std::to_string(at + 1) + ": " + what);
  });
  Impl::Model* dst = Impl::find(impl_->slots, slot);
  dst->expr = std::move(expr_p);
  compile_program(*impl_, *dst);
  dst->text = e;
  dst->line = 0;
  dst->names = names;
}

const char* UserModels::param_name(int slot, int k) const {
  const Impl::Model* m = impl_->get(slot);
  if (m == nullptr || k < 1 || k > static_cast<int>(m->names.size())) return nullptr;
  return m->names[static_cast<std::size_t>(k - 1)].c_str();
}

bool UserModels::has(int slot) const { return impl_->get(slot) != nullptr; }

const char* UserModels::text(int slot) const {
  const Impl::Model* m = impl_->get(slot);
  return m ? m->text.c_str() : nullptr;
}

bool UserModels::eval(int slot, double x, const double* a, double* value) const {
  return evaluate(*impl_, slot, x, a, value);
}

void UserModels::make_evaluators(int workers) {
  Copies copies;
  for (int w = 1; w < workers; ++w) copies.push_back(std::make_unique<Impl>());
  // The texts were parsed once already: they parse again without fault.
  for (int slot = FIRST_SLOT; slot <= LAST_SLOT; ++slot) {
    const Impl::Model* m = impl_->get(slot);
    if (m != nullptr) parse_into_copies(copies, slot, m->line, m->text, m->names, [] {});
  }
  workers_ = std::move(copies);
  worker_count_ = workers;
}

bool UserModels::eval_pair_on(int worker, int slot, const double* x, const double* a0,
                              const double* a1, double* value) const {
  if (worker < 0 || worker >= worker_count_) return false;
  // As eval_on: evaluator 0 is the models themselves.
  if (worker == 0) return evaluate_pair(*impl_, slot, x, a0, a1, value);
  return evaluate_pair(*workers_[static_cast<std::size_t>(worker - 1)], slot, x, a0, a1, value);
}

bool UserModels::eval_on(int worker, int slot, double x, const double* a, double* value) const {
  if (worker < 0 || worker >= worker_count_) return false;
  // Evaluator 0 is the models themselves: the evaluations outside the
  // parallel loops (eval) are never made while a parallel loop runs, and
  // within one each evaluator serves one thread at a time.
  if (worker == 0) return evaluate(*impl_, slot, x, a, value);
  return evaluate(*workers_[static_cast<std::size_t>(worker - 1)], slot, x, a, value);
}

}  // namespace drelk
