// Record layouts: the parser that turns a layout text into descriptors once,
// the renderer that fills it with values (reversion, 1P, early stop), and
// free-form output.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "records/io.h"

namespace drelk {

namespace {

// A record under construction. Records are short (a screen line or two),
// so a fixed buffer on the stack holds them; a longer one moves to the heap.
class RecBuf {
 public:
  RecBuf() = default;
  RecBuf(const RecBuf&) = delete;
  RecBuf& operator=(const RecBuf&) = delete;

  void put(const char* p, std::size_t k) {
    if (k == 0) return;
    reserve(k);
    std::memcpy(data_ + n_, p, k);
    n_ += k;
  }
  void put(std::string_view s) { put(s.data(), s.size()); }
  void fill(char c, std::size_t k) {
    if (k == 0) return;
    reserve(k);
    std::memset(data_ + n_, c, k);
    n_ += k;
  }
  void clear() { n_ = 0; }
  std::size_t size() const { return n_; }
  std::string_view view() const { return {data_, n_}; }

 private:
  void reserve(std::size_t k) {
    if (n_ + k <= cap_) return;
    std::size_t cap = cap_ * 2;
    while (cap < n_ + k) cap *= 2;
    std::string bigger(cap, '\0');
    std::memcpy(bigger.data(), data_, n_);
    heap_ = std::move(bigger);
    data_ = heap_.data();
    cap_ = cap;
  }

  std::array<char, 512> fixed_{};
  std::string heap_;
  char* data_ = fixed_.data();
  std::size_t cap_ = fixed_.size();
  std::size_t n_ = 0;
};

// Writes text right-aligned in w columns, or w asterisks when it is wider.
void put_field(RecBuf& buf, std::string_view text, int w) {
  const auto uw = static_cast<std::size_t>(w);
  if (text.size() > uw) {
    buf.fill('*', uw);
    return;
  }
  buf.fill(' ', uw - text.size());
  buf.put(text);
}

// NaN and infinities: the long form when it fits, "Inf" when only the
// short form fits, asterisks otherwise.
void put_nonfinite(RecBuf& buf, double x, int w) {
  if (std::isnan(x)) {
    put_field(buf, "NaN", w);
    return;
  }
  const bool neg = x < 0;
  std::string_view lng = neg ? "-Infinity" : "Infinity";
  std::string_view shrt = neg ? "-Inf" : "Inf";
  put_field(buf, lng.size() <= static_cast<std::size_t>(w) ? lng : shrt, w);
}

// Ew.d / Dw.d with scale factor k. Returns false when the value cannot be
// written in this form (then the caller fills asterisks).
bool exp_text(double x, int d, int k, char letter, char* out, std::size_t outcap,
              std::size_t& len) {
  // Significant digits: d with no scale factor; k before the point and
  // d-k+1 after it with a positive one.
  int sig = 0;
  if (k <= 0) {
    if (k <= -d) return false;
    sig = d + k;
  } else {
    if (k >= d + 2) return false;
    sig = d + 1;
  }
  const bool neg = std::signbit(x) && x != 0.0;
  const double ax = std::fabs(x);

  // Decimal digits and exponent of the rounded value; snprintf rounds to
  // nearest and carries into the exponent (9.99996 -> 1.0000e+01).
  char digits[128];
  int nd = 0;
  int e10 = 0;
  if (ax == 0.0) {
    for (int i = 0; i < sig; ++i) digits[nd++] = '0';
  } else {
    char tmp[160];
    std::snprintf(tmp, sizeof tmp, "%.*e", sig - 1, ax);
    const char* p = tmp;
    for (; *p != 'e' && *p != '\0'; ++p)
      if (*p >= '0' && *p <= '9') digits[nd++] = *p;
    if (*p != 'e' || nd != sig) return false;
    e10 = std::atoi(p + 1) + 1 - k;
  }
  const int aexp = e10 < 0 ? -e10 : e10;
  if (aexp > 999) return false;

  std::size_t n = 0;
  auto put = [&](char c) {
    if (n < outcap) out[n] = c;
    ++n;
  };
  if (neg) put('-');
  if (k <= 0) {
    put('.');
    for (int i = 0; i < -k; ++i) put('0');
    for (int i = 0; i < nd; ++i) put(digits[i]);
  } else {
    for (int i = 0; i < k; ++i) put(digits[i]);
    put('.');
    for (int i = k; i < nd; ++i) put(digits[i]);
  }
  if (aexp <= 99) {
    put(letter);
    put(e10 < 0 ? '-' : '+');
    put(static_cast<char>('0' + aexp / 10));
    put(static_cast<char>('0' + aexp % 10));
  } else {
    put(e10 < 0 ? '-' : '+');
    put(static_cast<char>('0' + aexp / 100));
    put(static_cast<char>('0' + aexp / 10 % 10));
    put(static_cast<char>('0' + aexp % 10));
  }
  if (n > outcap) return false;
  len = n;
  return true;
}

void put_exp(RecBuf& buf, double x, int w, int d, int k, char letter) {
  if (!std::isfinite(x)) {
    put_nonfinite(buf, x, w);
    return;
  }
  char text[256];
  std::size_t len = 0;
  if (!exp_text(x, d, k, letter, text, sizeof text, len)) {
    buf.fill('*', static_cast<std::size_t>(w));
    return;
  }
  put_field(buf, {text, len}, w);
}

void put_int(RecBuf& buf, std::int32_t v, int w) {
  char text[16];
  const int len = std::snprintf(text, sizeof text, "%d", static_cast<int>(v));
  put_field(buf, {text, static_cast<std::size_t>(len)}, w);
}

void put_alpha(RecBuf& buf, std::string_view t, int w) {
  if (w < 0) {
    buf.put(t);
    return;
  }
  const auto uw = static_cast<std::size_t>(w);
  if (t.size() >= uw) {
    buf.put(t.substr(0, uw));
  } else {
    buf.fill(' ', uw - t.size());
    buf.put(t);
  }
}

// Limits that keep every field and count within sane bounds.
constexpr int kMaxCount = 1000;
constexpr int kMaxDigits = 60;
constexpr int kMaxDepth = 16;

}  // namespace

struct Layout::Impl {
  enum class Op : unsigned char { Text, Blanks, Slash, Scale, Open, Close, End, Int, Exp, Alpha };
  struct Node {
    Op op = Op::End;
    char letter = 'E';
    int a = 0;  // Text: offset; Blanks: n; Scale: k; Open: repeat; Close: open node; value: w
    int b = 0;  // Text: length; Exp: d
  };

  // Filled once by parse() in the constructor, read-only afterwards: the
  // layout as a flat list of nodes, groups as matching Open/Close nodes.
  std::string source;  // the layout text, for messages
  std::string texts;   // the literal texts, apostrophes undoubled
  std::vector<Node> nodes;
  int revert = 0;              // node where control reverts
  bool revert_values = false;  // the reverted part consumes values

  [[noreturn]] void fail(std::string_view why) const {
    throw std::invalid_argument("record layout " + source + ": " + std::string(why));
  }

  void parse();
  void render(std::span<const Value> values, RecordSink& sink) const;
};

namespace {

struct Parser {
  Layout::Impl& L;
  std::string_view s;
  std::size_t p = 0;

  using Op = Layout::Impl::Op;
  using Node = Layout::Impl::Node;

  void skip_blanks() {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
  }
  bool digit() const { return p < s.size() && s[p] >= '0' && s[p] <= '9'; }
  int number() {
    int v = 0;
    if (!digit()) L.fail("a number is missing");
    while (digit()) {
      v = v * 10 + (s[p] - '0');
      if (v > kMaxCount) L.fail("a number is too large");
      ++p;
    }
    return v;
  }
  char upper() const {
    if (p >= s.size()) return '\0';
    char c = s[p];
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  void add(Node n) { L.nodes.push_back(n); }

  // A value descriptor (the letter at p), repeated r times.
  void value(int r) {
    const char c = upper();
    ++p;
    Node n;
    if (c == 'I') {
      n.op = Op::Int;
      n.a = number();
      if (n.a < 1) L.fail("a field width must be at least 1");
    } else if (c == 'E' || c == 'D') {
      n.op = Op::Exp;
      n.letter = c;
      n.a = number();
      if (p >= s.size() || s[p] != '.') L.fail("Ew.d and Dw.d need a point and d");
      ++p;
      n.b = number();
      if (n.a < 1 || n.b > kMaxDigits) L.fail("bad width or digit count");
    } else if (c == 'A') {
      n.op = Op::Alpha;
      n.a = digit() ? number() : -1;
      if (n.a == 0) L.fail("a field width must be at least 1");
    } else {
      L.fail(std::string("unknown descriptor '") + c + "'");
    }
    for (int i = 0; i < r; ++i) add(n);
  }

  void text(char quote) {
    ++p;
    Node n;
    n.op = Op::Text;
    n.a = static_cast<int>(L.texts.size());
    for (;;) {
      if (p >= s.size()) L.fail("a text is not closed");
      if (s[p] == quote) {
        if (p + 1 < s.size() && s[p + 1] == quote) {
          L.texts += quote;
          p += 2;
          continue;
        }
        ++p;
        break;
      }
      L.texts += s[p++];
    }
    n.b = static_cast<int>(L.texts.size()) - n.a;
    add(n);
  }

  // The items of a group up to its ')'; the '(' is already consumed.
  void list(int depth) {
    if (depth > kMaxDepth) L.fail("groups nested too deeply");
    for (;;) {
      skip_blanks();
      if (p >= s.size()) L.fail("a ')' is missing");
      const char c = upper();
      if (c == ')') {
        ++p;
        return;
      }
      if (c == ',') {
        ++p;
      } else if (c == '/') {
        ++p;
        add(Node{Op::Slash});
      } else if (c == '\'' || c == '"') {
        text(c);
      } else if (c == '(') {
        ++p;
        group(1, depth);
      } else if (c == 'X') {
        ++p;
        add(Node{Op::Blanks, 'E', 1, 0});
      } else if (c == '-' || c == '+') {
        const bool neg = c == '-';
        ++p;
        const int k = number();
        if (upper() != 'P') L.fail("a signed number must be a scale factor");
        ++p;
        add(Node{Op::Scale, 'E', neg ? -k : k, 0});
      } else if (digit()) {
        const int n = number();
        const char d = upper();
        if (d == 'X') {
          ++p;
          if (n > 0) add(Node{Op::Blanks, 'E', n, 0});
        } else if (d == 'P') {
          ++p;
          add(Node{Op::Scale, 'E', n, 0});
        } else if (d == '(') {
          ++p;
          if (n < 1) L.fail("a repeat count must be at least 1");
          group(n, depth);
        } else if (d == 'I' || d == 'E' || d == 'D' || d == 'A') {
          if (n < 1) L.fail("a repeat count must be at least 1");
          value(n);
        } else {
          L.fail("a number stands before something that cannot be repeated");
        }
      } else if (c == 'I' || c == 'E' || c == 'D' || c == 'A') {
        value(1);
      } else {
        L.fail(std::string("unknown descriptor '") + s[p] + "'");
      }
    }
  }

  void group(int repeat, int depth) {
    const int open = static_cast<int>(L.nodes.size());
    add(Node{Op::Open, 'E', repeat, 0});
    if (depth == 1) L.revert = open;  // the last top-level group wins
    list(depth + 1);
    add(Node{Op::Close, 'E', open, 0});
  }

  void run() {
    skip_blanks();
    if (upper() != '(') L.fail("a layout starts with '('");
    ++p;
    list(1);
    skip_blanks();
    if (p != s.size()) L.fail("text after the final ')'");
    add(Node{Op::End});
  }
};

bool is_value(Layout::Impl::Op op) {
  using Op = Layout::Impl::Op;
  return op == Op::Int || op == Op::Exp || op == Op::Alpha;
}

}  // namespace

void Layout::Impl::parse() {
  Parser ps{*this, source};
  ps.run();
  for (std::size_t i = static_cast<std::size_t>(revert); i < nodes.size(); ++i)
    if (is_value(nodes[i].op)) revert_values = true;
}

void Layout::Impl::render(std::span<const Value> values, RecordSink& sink) const {
  RecBuf buf;
  struct Frame {
    int open;
    int left;
  };
  std::array<Frame, kMaxDepth + 2> stack{};
  int sp = 0;
  std::size_t vi = 0;
  int scale = 0;
  int pos = 0;
  for (;;) {
    const Node& n = nodes[static_cast<std::size_t>(pos)];
    switch (n.op) {
      case Op::Text:
        buf.put(texts.data() + n.a, static_cast<std::size_t>(n.b));
        ++pos;
        break;
      case Op::Blanks:
        buf.fill(' ', static_cast<std::size_t>(n.a));
        ++pos;
        break;
      case Op::Slash:
        sink.record(buf.view());
        buf.clear();
        ++pos;
        break;
      case Op::Scale:
        scale = n.a;
        ++pos;
        break;
      case Op::Open:
        stack[static_cast<std::size_t>(sp++)] = Frame{pos, n.a};
        ++pos;
        break;
      case Op::Close: {
        Frame& f = stack[static_cast<std::size_t>(sp - 1)];
        if (--f.left > 0) {
          pos = f.open + 1;
        } else {
          --sp;
          ++pos;
        }
        break;
      }
      case Op::End:
        sink.record(buf.view());
        // A reverted part without value descriptors would never use up
        // the values: the rest of them is ignored.
        if (vi >= values.size() || !revert_values) return;
        buf.clear();
        sp = 0;
        pos = revert;
        break;
      case Op::Int:
      case Op::Exp:
      case Op::Alpha: {
        if (vi >= values.size()) {
          sink.record(buf.view());
          return;
        }
        const Value& v = values[vi];
        const auto want = n.op == Op::Int   ? Value::Kind::Int
                          : n.op == Op::Exp ? Value::Kind::Real
                                            : Value::Kind::Text;
        if (v.kind != want) {
          static constexpr const char* kind_names[] = {"an integer", "a real", "a text"};
          fail("value " + std::to_string(vi + 1) + " is " +
               kind_names[static_cast<int>(v.kind)] + " but its descriptor needs " +
               kind_names[static_cast<int>(want)]);
        }
        if (n.op == Op::Int)
          put_int(buf, v.i, n.a);
        else if (n.op == Op::Exp)
          put_exp(buf, v.r, n.a, n.b, scale, n.letter);
        else
          put_alpha(buf, v.t, n.a);
        ++vi;
        ++pos;
        break;
      }
    }
  }
}

Layout::Layout(std::string_view text) : impl_(std::make_unique<Impl>()) {
  impl_->source = std::string(text);
  impl_->parse();
}
Layout::~Layout() = default;
Layout::Layout(Layout&&) noexcept = default;
Layout& Layout::operator=(Layout&&) noexcept = default;

void Layout::render(std::span<const Value> values, RecordSink& sink) const {
  impl_->render(values, sink);
}

// ---------------------------------------------------------------------------
// Free-form output.

namespace {

constexpr std::size_t kFreeLineEnd = 79;  // last column of a free-form line
constexpr int kFreeIntWidth = 11;
constexpr int kFreeRealWidth = 24;

// 15 significant digits; fixed-point for 0.1 <= |x| < 1E15 (decimal
// exponent -1 to 14 after rounding), else d.dddddddddddddddE+ddd.
void put_free_real(RecBuf& buf, double x) {
  if (!std::isfinite(x)) {
    put_nonfinite(buf, x, kFreeRealWidth);
    return;
  }
  if (x == 0.0) x = 0.0;  // no sign on a negative zero
  char text[64];
  int len = 0;
  char sci[40];
  std::snprintf(sci, sizeof sci, "%.14e", x);
  const char* e = std::strchr(sci, 'e');
  const int e10 = e != nullptr ? std::atoi(e + 1) : 0;
  if (x == 0.0 || (e10 >= -1 && e10 <= 14)) {
    len = std::snprintf(text, sizeof text, "%#.*f", x == 0.0 ? 14 : 14 - e10, x);
  } else {
    const int mlen = static_cast<int>(e - sci);
    const int aexp = e10 < 0 ? -e10 : e10;
    len = std::snprintf(text, sizeof text, "%.*sE%c%03d", mlen, sci, e10 < 0 ? '-' : '+', aexp);
  }
  put_field(buf, {text, static_cast<std::size_t>(len)}, kFreeRealWidth);
}

}  // namespace

void render_free(std::span<const Value> values, RecordSink& sink) {
  if (values.empty()) {
    sink.record({});
    return;
  }
  RecBuf buf;
  RecBuf item;
  buf.put(" ", 1);
  bool any = false;
  for (const Value& v : values) {
    item.clear();
    switch (v.kind) {
      case Value::Kind::Text:
        item.put(v.t);
        break;
      case Value::Kind::Int:
        put_int(item, v.i, kFreeIntWidth);
        break;
      case Value::Kind::Real:
        put_free_real(item, v.r);
        break;
    }
    if (any && buf.size() + item.size() > kFreeLineEnd) {
      sink.record(buf.view());
      buf.clear();
      buf.put(" ", 1);
    }
    buf.put(item.view());
    any = true;
  }
  sink.record(buf.view());
}

}  // namespace drelk
