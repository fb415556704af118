// Expression models of the general engine. Each expression is parsed by
// the user models' parser (ModelParser: muparser with the same operators,
// functions and constants, so that a model means here what it means in a
// models file), and the program muparser compiles it into is read back,
// operation by operation, into a graph of our own (expr/graph.h). The
// graph is differentiated symbolically once, with respect to every
// parameter and every input, and the values and the derivatives become
// straight-line programs (expr/program.h) that run on blocks of
// observations without allocating. muparser is not used after set-up.
//
// Why not a computer-algebra library: GiNaC (libginac-dev) differentiates
// symbolically, but it knows none of muparser's ?:, comparisons, sign,
// rint, min and max, its numbers allocate, and its expressions would have
// to be turned back into a program of ours for speed anyway; SymEngine
// has no Debian package. The rules of differentiation are a page
// (graph.cpp); the parser, the part where a library matters, is muparser.
#include "expr/expression_model.h"

#include <muParserBytecode.h>
#include <muParserTemplateMagic.h>

#include <cstddef>
#include <map>
#include <string_view>

#include "expr/graph.h"
#include "expr/program.h"
#include "usermodels/model_parser.h"
#include "usermodels/parse_faults.h"

namespace drelk::expr {

namespace {

using M = mu::MathImpl<double>;

std::string trimmed(const std::string& s) {
  std::size_t k = 0, end = s.size();
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (k < end && blank(s[k])) ++k;
  while (end > k && blank(s[end - 1])) --end;
  return s.substr(k, end - k);
}

// An expression as an error quotes it: whole when short, else its start.
std::string quoted(const std::string& e) {
  constexpr std::size_t LONGEST = 60;
  if (e.size() <= LONGEST) return "\"" + e + "\"";
  return "\"" + e.substr(0, LONGEST - 3) + "...\"";
}

// "X", "Y" or "X12": the letter and the number (0 without one), or
// letter 0 for any other name.
struct Indexed {
  char letter = 0;
  long number = 0;
  bool has_number = false;
};
Indexed indexed(const std::string& name) {
  Indexed r;
  if (name.empty() || (name[0] != 'X' && name[0] != 'Y')) return r;
  for (std::size_t k = 1; k < name.size(); ++k)
    if (name[k] < '0' || name[k] > '9') return r;
  r.letter = name[0];
  r.has_number = name.size() > 1;
  if (name.size() > 10) {
    r.number = -1;  // too many digits to be any variable's number
    return r;
  }
  for (std::size_t k = 1; k < name.size(); ++k) r.number = r.number * 10 + (name[k] - '0');
  return r;
}

// The input names: X (m = 1) or X1..Xm, then for an implicit model Y
// (q = 1) or Y1..Yq.
std::vector<std::string> input_names(const ExpressionSource& s) {
  std::vector<std::string> v;
  for (int k = 1; k <= s.m; ++k) v.push_back(s.m == 1 ? "X" : "X" + std::to_string(k));
  if (s.implicit)
    for (int k = 1; k <= s.q; ++k) v.push_back(s.q == 1 ? "Y" : "Y" + std::to_string(k));
  return v;
}

// "X1 and X2", "X1 to X5"
std::string span(char letter, int count) {
  const std::string l(1, letter);
  if (count == 2) return l + "1 and " + l + "2";
  return l + "1 to " + l + std::to_string(count);
}

// What to say of an unknown name that looks like an input: one beyond
// X1..Xm, X for several x variables, Y in an explicit model.
std::string unknown_input(const ExpressionSource& s, const std::string& name) {
  const Indexed v = indexed(name);
  if (v.letter == 0) return {};
  if (v.letter == 'Y' && !s.implicit)
    return "\"" + name + "\": an explicit model gives y as a function of X; only an implicit "
           "model g(X, Y) = 0 uses Y";
  const int count = v.letter == 'X' ? s.m : s.q;
  const std::string what = v.letter == 'X' ? "x variable" : "response";
  if (count == 1)
    return "\"" + name + "\": the model has one " + what + ", named " + std::string(1, v.letter);
  return "\"" + name + "\": the model has " + std::to_string(count) + " " + what + "s, named " +
         span(v.letter, count);
}

// Why the parameter names cannot be used (empty when they can).
std::string names_fault(const ExpressionSource& s) {
  if (s.names.empty()) return "the model has no parameters (one name per parameter)";
  const ModelParser builtin;
  const auto& funs = builtin.GetFunDef();
  const auto& consts = builtin.GetConst();
  for (std::size_t k = 0; k < s.names.size(); ++k) {
    const std::string& n = s.names[k];
    const std::string which = "parameter name \"" + n + "\"";
    if (n.empty()) return "parameter " + std::to_string(k + 1) + " has an empty name";
    if (!((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z')))
      return which + " does not begin with a letter";
    for (char c : n)
      if (!is_name_char(c))
        return which + " holds '" + std::string(1, c) + "' (names are letters, digits and '_')";
    if (indexed(n).letter != 0)
      return which + " is the name of a variable (X, X1, X2, ..., Y, Y1, ...)";
    if (funs.count(n) != 0 || consts.count(n) != 0)
      return which + " is a function or constant of muparser";
    for (std::size_t j = 0; j < k; ++j)
      if (s.names[j] == n) return which + " is given twice";
  }
  return {};
}

// The operation of each of ModelParser's functions, found by the address
// muparser stores in its program.
std::map<void*, Op> function_table(const ModelParser& p) {
  static const std::pair<const char*, Op> NAMED[] = {
      {"sin", Op::Sin},     {"cos", Op::Cos},     {"tan", Op::Tan},     {"asin", Op::Asin},
      {"acos", Op::Acos},   {"atan", Op::Atan},   {"atan2", Op::Atan2}, {"sinh", Op::Sinh},
      {"cosh", Op::Cosh},   {"tanh", Op::Tanh},   {"asinh", Op::Asinh}, {"acosh", Op::Acosh},
      {"atanh", Op::Atanh}, {"log2", Op::Log2},   {"log10", Op::Log10}, {"log", Op::Log},
      {"ln", Op::Log},      {"exp", Op::Exp},     {"sqrt", Op::Sqrt},   {"sign", Op::Sign},
      {"rint", Op::Rint},   {"abs", Op::Abs},     {"sum", Op::Add},     {"avg", Op::Div},
      {"min", Op::Min},     {"max", Op::Max}};
  std::map<void*, Op> t;
  const auto& funs = p.GetFunDef();
  for (const auto& [name, op] : NAMED) {
    const auto it = funs.find(name);
    if (it != funs.end()) t.emplace(it->second.GetAddr(), op);
  }
  // The sign operators are the infix operators of ModelParser.
  t.emplace(reinterpret_cast<void*>(reinterpret_cast<mu::erased_fun_type>(&M::UnaryMinus)),
            Op::Neg);
  t.emplace(reinterpret_cast<void*>(reinterpret_cast<mu::erased_fun_type>(&M::UnaryPlus)),
            Op::Const);  // the operand itself
  return t;
}

// The nodes of muparser's program of `p`, whose variables are bound to
// slots[0..]: the node of its value, or -1 when the program holds an
// instruction no model has (with `error`).
int read_program(const ModelParser& p, const double* slots, std::size_t nslots, Graph& g,
                 const std::map<void*, Op>& funs, std::string& error) {
  const mu::ParserByteCode& bc = p.GetByteCode();
  const std::size_t size = bc.GetSize();
  if (size == 0) {
    error = "the expression has no program";
    return -1;
  }
  const mu::SToken* tok = bc.GetBase();
  std::vector<int> st;
  struct Branch {
    int cond = -1, then = -1;
  };
  std::vector<Branch> branches;
  const auto var = [&](const double* ptr) {
    for (std::size_t k = 0; k < nslots; ++k)
      if (ptr == slots + k) return g.variable(static_cast<int>(k));
    return -1;
  };
  const auto pop = [&st]() {
    const int v = st.back();
    st.pop_back();
    return v;
  };
  const auto need = [&](std::size_t k) {
    if (st.size() >= k) return true;
    error = "muparser's program reads more values than it has";
    return false;
  };
  for (std::size_t i = 0; i < size; ++i) {
    const mu::SToken& t = tok[i];
    switch (t.Cmd) {
      case mu::cmVAR:
      case mu::cmVARMUL:
      case mu::cmVARPOW2:
      case mu::cmVARPOW3:
      case mu::cmVARPOW4: {
        const int v = var(t.Val.ptr);
        if (v < 0) {
          error = "muparser's program reads a value that is no variable of the model";
          return -1;
        }
        int n = v;
        if (t.Cmd == mu::cmVARMUL)
          n = g.raw(Op::Add, g.raw(Op::Mul, v, g.constant(t.Val.data)), g.constant(t.Val.data2));
        else if (t.Cmd == mu::cmVARPOW2)
          n = g.raw(Op::Mul, v, v);
        else if (t.Cmd == mu::cmVARPOW3)
          n = g.raw(Op::Mul, g.raw(Op::Mul, v, v), v);
        else if (t.Cmd == mu::cmVARPOW4)
          n = g.raw(Op::Mul, g.raw(Op::Mul, g.raw(Op::Mul, v, v), v), v);
        st.push_back(n);
        break;
      }
      case mu::cmVAL: st.push_back(g.constant(t.Val.data2)); break;
      case mu::cmLE: case mu::cmGE: case mu::cmNEQ: case mu::cmEQ: case mu::cmLT: case mu::cmGT:
      case mu::cmLAND: case mu::cmLOR: case mu::cmADD: case mu::cmSUB: case mu::cmMUL:
      case mu::cmDIV: case mu::cmPOW: {
        if (!need(2)) return -1;
        const int b = pop();
        const int a = pop();
        Op op = Op::Add;
        switch (t.Cmd) {
          case mu::cmLE: op = Op::Le; break;
          case mu::cmGE: op = Op::Ge; break;
          case mu::cmNEQ: op = Op::Ne; break;
          case mu::cmEQ: op = Op::Eq; break;
          case mu::cmLT: op = Op::Lt; break;
          case mu::cmGT: op = Op::Gt; break;
          case mu::cmLAND: op = Op::And; break;
          case mu::cmLOR: op = Op::Or; break;
          case mu::cmADD: op = Op::Add; break;
          case mu::cmSUB: op = Op::Sub; break;
          case mu::cmMUL: op = Op::Mul; break;
          case mu::cmDIV: op = Op::Div; break;
          default: op = Op::Pow; break;
        }
        st.push_back(g.raw(op, a, b));
        break;
      }
      case mu::cmIF:
        if (!need(1)) return -1;
        branches.push_back({pop(), -1});
        break;
      case mu::cmELSE:
        if (!need(1) || branches.empty()) {
          error = "muparser's program has an unmatched ':'";
          return -1;
        }
        branches.back().then = pop();
        break;
      case mu::cmENDIF: {
        if (!need(1) || branches.empty() || branches.back().then < 0) {
          error = "muparser's program has an unmatched '?'";
          return -1;
        }
        const Branch br = branches.back();
        branches.pop_back();
        st.push_back(g.raw(Op::Select, br.cond, br.then, pop()));
        break;
      }
      case mu::cmFUNC: {
        const auto it = funs.find(reinterpret_cast<void*>(t.Fun.cb._pRawFun));
        if (it == funs.end() || t.Fun.cb._pUserData != nullptr) {
          error = "the expression calls a function the general engine does not know";
          return -1;
        }
        const Op op = it->second;
        const int argc = t.Fun.argc;
        if (argc >= 0) {
          const int want = op == Op::Atan2 ? 2 : 1;
          if (argc != want || !need(static_cast<std::size_t>(argc))) {
            error = "muparser's program calls a function with another number of arguments";
            return -1;
          }
          if (op == Op::Atan2) {
            const int b = pop();
            const int a = pop();
            st.push_back(g.raw(Op::Atan2, a, b));
          } else if (op != Op::Const) {  // Const: the unary plus, the operand itself
            st.push_back(g.raw(op, pop()));
          }
          break;
        }
        // sum, avg, min and max of a list, folded as muparser folds it:
        // sum from 0 (0 + a1 + a2 ...), avg that sum over the count, min
        // and max from the first argument.
        const std::size_t n = static_cast<std::size_t>(-argc);
        if (n == 0 || !need(n)) {
          error = "muparser's program calls a function with another number of arguments";
          return -1;
        }
        std::vector<int> args(st.end() - static_cast<std::ptrdiff_t>(n), st.end());
        st.resize(st.size() - n);
        int r;
        if (op == Op::Add || op == Op::Div) {
          r = g.constant(0.0);
          for (int a : args) r = g.raw(Op::Add, r, a);
          if (op == Op::Div) r = g.raw(Op::Div, r, g.constant(static_cast<double>(n)));
        } else if (op == Op::Min || op == Op::Max) {
          r = args[0];
          for (std::size_t k = 1; k < n; ++k) r = g.raw(op, r, args[k]);
        } else {
          error = "the expression calls a function the general engine does not know";
          return -1;
        }
        st.push_back(r);
        break;
      }
      case mu::cmEND:
        if (st.size() != 1 || !branches.empty()) {
          error = "muparser's program does not end with one value";
          return -1;
        }
        return st.back();
      default:
        error = "the expression holds an operation no model has";
        return -1;
    }
  }
  error = "muparser's program has no end";
  return -1;
}

// The values and derivatives of the expressions. Every call writes all
// the outputs asked for and returns false when one of them is not finite
// (a point outside the model's domain), so that the caller may look at
// which. Thread-safe: the programs are read-only after set-up and each
// call keeps its registers on its own stack.
class ExpressionModel final : public solver::ModelFunction {
 public:
  bool values(const double* b, const double* u, std::size_t n_block, double* out) override {
    return values_.run(b, u, n_block, out, nullptr);
  }
  bool has_jacobians() const override { return true; }
  bool jacobians(const double* b, const double* u, std::size_t n_block, double* jb,
                 double* ju) override {
    if (jb != nullptr && ju != nullptr) return both_.run(b, u, n_block, jb, ju);
    if (jb != nullptr) return by_params_.run(b, u, n_block, jb, nullptr);
    if (ju != nullptr) return by_inputs_.run(b, u, n_block, nullptr, ju);
    return true;
  }
  bool thread_safe() const override { return true; }

  Program values_, by_params_, by_inputs_, both_;
};

}  // namespace

std::unique_ptr<solver::ModelFunction> make_expression_model(const ExpressionSource& source,
                                                             std::string& error) {
  error.clear();
  if (source.m < 1) {
    error = "the model has " + std::to_string(source.m) + " x variables (at least 1)";
    return nullptr;
  }
  if (source.q < 1) {
    error = "the model has " + std::to_string(source.q) + " responses (at least 1)";
    return nullptr;
  }
  const std::size_t q = static_cast<std::size_t>(source.q);
  if (source.exprs.size() != q) {
    error = std::to_string(source.exprs.size()) + " expression" +
            (source.exprs.size() == 1 ? "" : "s") + " for " + std::to_string(q) +
            (source.implicit ? " constraint" : " response") + (q == 1 ? "" : "s") +
            " (one expression per " + (source.implicit ? "constraint" : "response") + ")";
    return nullptr;
  }
  if (std::string why = names_fault(source); !why.empty()) {
    error = why;
    return nullptr;
  }
  const std::vector<std::string> inputs = input_names(source);
  const std::size_t d = inputs.size();
  const std::size_t p = source.names.size();
  std::string usable;
  for (const std::string& n : inputs) usable += (usable.empty() ? "" : ", ") + n;
  for (const std::string& n : source.names) usable += ", " + n;

  // muparser consults one locale of its own, whose facets the standard
  // library completes at their first use; that happens once here, so that
  // models made on several threads at once only ever read them.
  static const bool numbers_read = [] {
    ModelParser probe;
    probe.SetExpr("1.5");
    return probe.Eval() == 1.5;
  }();
  (void)numbers_read;

  Graph g;
  std::vector<int> roots;
  std::vector<bool> used(d + p, false);
  std::vector<double> slots(d + p, 1.0);
  for (std::size_t r = 0; r < q; ++r) {
    const std::string e = trimmed(source.exprs[r]);
    const std::string where = q == 1 ? "model " + quoted(e)
                                     : "expression " + std::to_string(r + 1) + " " + quoted(e);
    const auto fault = [&](std::size_t at, const std::string& what) {
      error = where + ", column " + std::to_string(at + 1) + ": " + what;
    };
    if (e.empty()) {
      error = q == 1 ? "the model has no expression"
                     : "expression " + std::to_string(r + 1) + " is empty";
      return nullptr;
    }
    if (const std::size_t eq = find_assignment(e); eq != std::string_view::npos) {
      fault(eq, "'=' is not allowed in a model (use == to compare)");
      return nullptr;
    }
    ModelParser parser;
    try {
      for (std::size_t k = 0; k < d; ++k) parser.DefineVar(inputs[k], &slots[k]);
      for (std::size_t j = 0; j < p; ++j) parser.DefineVar(source.names[j], &slots[d + j]);
      parser.SetExpr(e);
      (void)parser.Eval();  // muparser parses at its first evaluation
    } catch (const mu::ParserBase::exception_type& err) {
      const ParseFault f = describe_parse_fault(
          err, e, usable, [&source](const std::string& name) { return unknown_input(source, name); });
      fault(f.at, f.what);
      return nullptr;
    }
    if (parser.GetNumResults() > 1) {
      const std::size_t c = find_top_comma(e);
      fault(c == std::string_view::npos ? 0 : c,
            std::string("one expression per ") + (source.implicit ? "constraint" : "response") +
                ", not a list separated by commas (separate the expressions with ';')");
      return nullptr;
    }
    for (const auto& [name, ptr] : parser.GetUsedVar())
      for (std::size_t k = 0; k < d + p; ++k)
        if (ptr == &slots[k]) used[k] = true;
    std::string why;
    const int root = read_program(parser, slots.data(), slots.size(), g,
                                  function_table(parser), why);
    if (root < 0) {
      error = where + ": " + why;
      return nullptr;
    }
    roots.push_back(root);
  }
  if (source.implicit) {
    bool any = false;
    for (std::size_t k = static_cast<std::size_t>(source.m); k < d; ++k) any = any || used[k];
    if (!any) {
      error = std::string("an implicit model g(X, Y) = 0 must use ") +
              (source.q == 1 ? "Y" : span('Y', source.q)) +
              " (for y as a function of X, give the model as y = f(X) instead)";
      return nullptr;
    }
    for (std::size_t k = static_cast<std::size_t>(source.m); k < d; ++k)
      if (!used[k]) {
        error = "the implicit model does not use " + inputs[k] +
                " (each response must appear in some constraint)";
        return nullptr;
      }
  }

  // The derivatives, one variable at a time (each with its own memory of
  // the derivatives of the nodes met so far).
  std::vector<std::vector<int>> by_var(d + p);  // [variable][response]
  for (std::size_t v = 0; v < d + p; ++v) {
    std::vector<int> memo;
    for (std::size_t r = 0; r < q; ++r)
      by_var[v].push_back(g.derivative(roots[r], static_cast<int>(v), memo));
  }

  auto model = std::make_unique<ExpressionModel>();
  std::vector<Program::Output> vals, jb, ju, both;
  for (std::size_t r = 0; r < q; ++r) {
    vals.push_back({roots[r], 0, r});
    for (std::size_t j = 0; j < p; ++j) jb.push_back({by_var[d + j][r], 0, r * p + j});
    for (std::size_t k = 0; k < d; ++k) ju.push_back({by_var[k][r], 1, r * d + k});
  }
  both = jb;
  both.insert(both.end(), ju.begin(), ju.end());
  std::string why;
  if (!model->values_.build(g, vals, static_cast<int>(d), q, 0, why) ||
      !model->by_params_.build(g, jb, static_cast<int>(d), q * p, 0, why) ||
      !model->by_inputs_.build(g, ju, static_cast<int>(d), 0, q * d, why) ||
      !model->both_.build(g, both, static_cast<int>(d), q * p, q * d, why)) {
    error = why;
    return nullptr;
  }
  return model;
}

}  // namespace drelk::expr
