// Free-form output and free-form input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "records/io.h"

namespace drelk {
namespace {

// Each record is copied out of the view it arrives in, so it can still be compared after rendering
// has ended.
struct Collect : RecordSink {
  std::vector<std::string> recs;
  void record(std::string_view r) override { recs.emplace_back(r); }
};
using Recs = std::vector<std::string>;

// The span only looks into the initializer list, whose array lives until the end of the caller's
// full expression. Rendering therefore has to finish, and the records be copied, before this
// returns.
Recs free_out(std::initializer_list<Value> values) {
  Collect c;
  render_free(std::span<const Value>(values.begin(), values.size()), c);
  return c.recs;
}

// Right-justifies s in w columns. s must not be longer than w, because the unsigned subtraction
// would wrap to a huge count.
std::string pad(std::string_view s, std::size_t w) { return std::string(w - s.size(), ' ') + std::string(s); }

// The leading blank of a free-form record. Built by appending: g++ 12
// warns (wrongly) about "literal" + std::string temporaries when optimising.
std::string lead(const std::string& s) {
  std::string r = " ";
  r += s;
  return r;
}

TEST(FreeOutput, LeadingBlankTextsIntegersAndReals) {
  // A text takes just its own length, an integer 11 columns and a real 24, so this record is 1 + 2
  // + 11 + 24 = 38 columns long.
  EXPECT_EQ(free_out({"X=", 5, 1.5}), Recs{" X=" + pad("5", 11) + pad("1.50000000000000", 24)});
  // Neighbouring texts are joined with no blank between them.
  EXPECT_EQ(free_out({"AB", "CD"}), Recs{" ABCD"});
  EXPECT_EQ(free_out({-7, "TEXT"}), Recs{lead(pad("-7", 11)) + "TEXT"});
}

// With no values even the leading blank is absent: the one record has length zero.
TEST(FreeOutput, NoValuesGiveOneEmptyRecord) { EXPECT_EQ(free_out({}), Recs{""}); }

// The text is given without its padding; the test right-justifies it in the 24 columns.
struct RealCase {
  double x;
  const char* text;
};
class FreeReal : public ::testing::TestWithParam<RealCase> {};

TEST_P(FreeReal, FifteenSignificantDigitsInTwentyFourColumns) {
  EXPECT_EQ(free_out({GetParam().x}), Recs{lead(pad(GetParam().text, 24))}) << GetParam().x;
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, FreeReal,
    ::testing::Values(RealCase{1.5, "1.50000000000000"}, RealCase{-2.0, "-2.00000000000000"},
                      RealCase{0.0, "0.00000000000000"}, RealCase{-0.0, "0.00000000000000"},
                      RealCase{0.1, "0.100000000000000"}, RealCase{0.09, "9.00000000000000E-002"},
                      RealCase{0.0999999999999999999, "0.100000000000000"},
                      RealCase{123456789012345.0, "123456789012345."},
                      RealCase{999999999999999.9, "1.00000000000000E+015"},
                      RealCase{1e15, "1.00000000000000E+015"},
                      RealCase{-1.25e-7, "-1.25000000000000E-007"},
                      RealCase{1e300, "1.00000000000000E+300"},
                      RealCase{4.9406564584124654E-324, "4.94065645841247E-324"},
                      RealCase{3.14159265358979, "3.14159265358979"},
                      RealCase{std::numeric_limits<double>::quiet_NaN(), "NaN"},
                      RealCase{-std::numeric_limits<double>::infinity(), "-Infinity"}));

TEST(FreeOutput, ANewRecordBeginsBeforeColumn79WouldBePassed) {
  // 1 + 3 * 24 = 73 columns; a fourth real would end in column 97.
  const std::string r = pad("1.00000000000000", 24);
  EXPECT_EQ(free_out({1.0, 1.0, 1.0, 1.0}), (Recs{" " + r + r + r, " " + r}));
  // 1 + 7 * 11 = 78 columns; the eighth integer moves on.
  const std::string i = pad("9", 11);
  EXPECT_EQ(free_out({9, 9, 9, 9, 9, 9, 9, 9}),
            (Recs{" " + i + i + i + i + i + i + i, " " + i}));
  // Exactly column 79 still fits.
  EXPECT_EQ(free_out({"12345678901234567890123456789012345678901234567890123456789012345678901234567", "X"}),
            Recs{" 12345678901234567890123456789012345678901234567890123456789012345678901234567X"});
}

// Lines of a named source.
class Lines : public LineSource {
 public:
  Lines(std::string name, std::vector<std::string> lines) : name_(std::move(name)), lines_(std::move(lines)) {}
  // The counter moves on as a line is handed out, so afterwards it equals the one-based number of
  // that line, which is what where() reports in error messages.
  bool next_line(std::string& line) override {
    if (n_ >= lines_.size()) return false;
    line = lines_[n_++];
    return true;
  }
  // The console has no line numbers, so its place is the bare name.
  std::string where() const override {
    return name_ == "console" ? name_ : name_ + ", line " + std::to_string(n_);
  }

 private:
  std::string name_;
  std::vector<std::string> lines_;
  std::size_t n_ = 0;
};

TEST(FreeInput, RealFormsIncludingDExponents) {
  Lines src("data.dat", {"1.D-6 2.5d3 .5 5. -2.5E-3 +7 1 1.5e+2"});
  FreeReader rd(src);
  double v[8] = {};
  std::vector<Slot> s;
  // Each slot refers to an element of v, which read() fills through it.
  for (double& x : v) s.push_back(Slot::of(x));
  ASSERT_TRUE(rd.read(s));
  EXPECT_DOUBLE_EQ(v[0], 1e-6);
  EXPECT_DOUBLE_EQ(v[1], 2500.0);
  EXPECT_DOUBLE_EQ(v[2], 0.5);
  EXPECT_DOUBLE_EQ(v[3], 5.0);
  EXPECT_DOUBLE_EQ(v[4], -2.5e-3);
  EXPECT_DOUBLE_EQ(v[5], 7.0);
  EXPECT_DOUBLE_EQ(v[6], 1.0);
  EXPECT_DOUBLE_EQ(v[7], 150.0);
}

TEST(FreeInput, SeparatorsSeveralLinesAndTheRestOfTheLastLineDiscarded) {
  // The adjacent commas act as one separator and leave no empty value, and blank lines are
  // skipped. The seven slots take four values from the first line, then 5, then 6 and 7.
  Lines src("data.dat", {"1,2\t3 ,, 4", "", "  \t ", "5", "6 7 99 junk", "8"});
  FreeReader rd(src);
  std::int32_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0;
  ASSERT_TRUE(rd.read(std::vector<Slot>{Slot::of(a), Slot::of(b), Slot::of(c), Slot::of(d),
                                        Slot::of(e), Slot::of(f), Slot::of(g)}));
  EXPECT_EQ((std::vector<int>{a, b, c, d, e, f, g}), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  // The next read starts on a new line: 99 and junk are gone.
  ASSERT_TRUE(rd.read(std::vector<Slot>{Slot::of(h)}));
  EXPECT_EQ(h, 8);
}

TEST(FreeInput, MixedIntegerAndRealSlots) {
  Lines src("data.dat", {"3 -1.5E2"});
  FreeReader rd(src);
  std::int32_t n = 0;
  double x = 0;
  ASSERT_TRUE(rd.read(std::vector<Slot>{Slot::of(n), Slot::of(x)}));
  EXPECT_EQ(n, 3);
  EXPECT_EQ(x, -150.0);
}

TEST(FreeInput, EndOfInputBeforeAllSlotsAreFilled) {
  Lines src("data.dat", {"1 2", ""});
  FreeReader rd(src);
  std::int32_t a = 0, b = 0, c = -5;
  // Values are stored as they are met, so a and b are filled although the read as a whole fails,
  // and c keeps its old value.
  EXPECT_FALSE(rd.read(std::vector<Slot>{Slot::of(a), Slot::of(b), Slot::of(c)}));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, -5);
  // Reading again at the end gives false once more, not an exception.
  EXPECT_FALSE(rd.read(std::vector<Slot>{Slot::of(a)}));
}

TEST(FreeInput, Int32Limits) {
  Lines src("data.dat", {"2147483647 -2147483648 +0"});
  FreeReader rd(src);
  std::int32_t a = 0, b = 0, c = 1;
  ASSERT_TRUE(rd.read(std::vector<Slot>{Slot::of(a), Slot::of(b), Slot::of(c)}));
  EXPECT_EQ(a, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(b, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(c, 0);
}

TEST(FreeInput, TinyRealsUnderflowQuietly) {
  Lines src("data.dat", {"1E-310 -1D-400"});
  FreeReader rd(src);
  double a = 1, b = 1;
  ASSERT_TRUE(rd.read(std::vector<Slot>{Slot::of(a), Slot::of(b)}));
  // 1E-310 is a subnormal double and must not be flushed to zero.
  EXPECT_DOUBLE_EQ(a, 1e-310);
  // This comparison also accepts negative zero; the bitwise test against strtod is the one that
  // sees the sign.
  EXPECT_EQ(b, 0.0);
}

std::string error_of(const char* line, bool integer) {
  Lines src("data.dat", {"", "", "", "", "", "", line});
  FreeReader rd(src);
  std::int32_t i = 0;
  double r = 0;
  try {
    rd.read(std::vector<Slot>{integer ? Slot::of(i) : Slot::of(r)});
  } catch (const InputError& e) {
    return e.what();
  }
  return "no error";
}

TEST(FreeInput, BadTokensNameTheTokenAndThePlace) {
  EXPECT_EQ(error_of("1.2.3", false), "data.dat, line 7: '1.2.3' is not a number");
  EXPECT_EQ(error_of("  abc 1", false), "data.dat, line 7: 'abc' is not a number");
  EXPECT_EQ(error_of("1E400", false), "data.dat, line 7: '1E400' is out of the range of real numbers");
  EXPECT_EQ(error_of("-1D999", false), "data.dat, line 7: '-1D999' is out of the range of real numbers");
  // One above the largest and, next, one below the smallest 32-bit integer.
  EXPECT_EQ(error_of("2147483648", true), "data.dat, line 7: '2147483648' does not fit a 32-bit integer");
  EXPECT_EQ(error_of("-2147483649", true), "data.dat, line 7: '-2147483649' does not fit a 32-bit integer");
  EXPECT_EQ(error_of("1.5", true), "data.dat, line 7: '1.5' is not an integer");
  // The list holds forms strtod would take whole, such as nan, inf and 0x10, or in part, such as
  // 1E: the reader's syntax is narrower and must match the entire token.
  for (const char* bad : {"1E", "--1", ".", "+", "E5", "nan", "inf", "Infinity", "0x10", "1e5x", "1.5.", "1..2", "1E+"}) {
    EXPECT_EQ(error_of(bad, false), std::string("data.dat, line 7: '") + bad + "' is not a number");
  }
  EXPECT_EQ(error_of("1 E5 ", true), "no error");  // only one slot: E5 is discarded
}

// Every real form gives the double strtod gives (both round correctly):
// random mantissas of 1 to 40 digits with and without a point, signs,
// E and D exponents from -330 to 310 (subnormals, underflow to zero and
// overflow included), checked bit for bit against strtod on the same text;
// an overflow is an error where strtod gives infinity.
TEST(FreeInput, RealsAreTheDoublesOfStrtodBitForBit) {
  // A fixed seed gives the same tokens on every run, so a failure can be repeated.
  std::uint64_t seed = 12345;
  // A linear congruential generator that relies on unsigned wraparound modulo 2^64. The low bits
  // of such a generator repeat quickly, hence the shift. The result lies in 0 to n - 1, and n must
  // not be zero.
  auto next = [&](std::uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % n;
  };
  std::vector<std::string> tokens;
  for (int k = 0; k < 20000; ++k) {
    std::string t;
    const std::uint64_t sign = next(3);
    if (sign == 1) t += '-';
    if (sign == 2) t += '+';
    // About half the tokens have at most 17 digits, the others up to 40.
    const int digits = 1 + static_cast<int>(next(next(2) ? 17 : 40));
    // The range is -1 to digits: -1 means no point, 0 a point before the first digit. With 3
    // digits, next(5) gives 0 to 4 and so -1 to 3.
    const int point = static_cast<int>(next(static_cast<std::uint64_t>(digits) + 2)) - 1;
    for (int d = 0; d < digits; ++d) {
      if (d == point) t += '.';
      t += static_cast<char>('0' + next(10));
    }
    // The loop stops at digits - 1, so a point after the last digit is added here.
    if (point == digits) t += '.';
    if (next(3) != 0) {
      t += "EeDd"[next(4)];
      const int e = static_cast<int>(next(641)) - 330;
      // to_string writes a minus sign itself but no plus, so the optional plus is added by hand.
      if (e >= 0 && next(2)) t += '+';
      t += std::to_string(e);
    }
    tokens.push_back(t);
  }
  // One token per line keeps the reader in step with the loop below, since each read starts on a
  // new line, also after an error.
  Lines src("data.dat", tokens);
  FreeReader rd(src);
  std::size_t checked = 0, overflows = 0;
  for (const std::string& t : tokens) {
    std::string c = t;
    // strtod does not know the D exponent, so its copy of the token gets an e instead.
    for (char& ch : c)
      if (ch == 'D' || ch == 'd') ch = 'e';
    const double want = std::strtod(c.c_str(), nullptr);
    double got = -1.0;
    try {
      ASSERT_TRUE(rd.read(std::vector<Slot>{Slot::of(got)}));
    } catch (const InputError& e) {
      // Beyond the doubles: the error strtod's infinity stands for.
      EXPECT_FALSE(std::isfinite(want)) << e.what();
      EXPECT_NE(std::string(e.what()).find("out of the range of real numbers"), std::string::npos);
      ++overflows;
      continue;
    }
    ++checked;
    // Comparing bytes tells -0.0 from 0.0, which == would not.
    ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << t << ": " << got << " vs " << want;
  }
  // These two floors keep the test from passing without having exercised both outcomes.
  EXPECT_GT(overflows, 0u);
  EXPECT_GT(checked, 15000u);
}

// A bad token is a BadNumber, which the console may ask for again.
TEST(FreeInput, BadTokensAreBadNumbers) {
  // The last character is the letter O, not a zero.
  Lines src("console", {"1.O"});
  FreeReader rd(src);
  double r = 0;
  EXPECT_THROW(rd.read(std::vector<Slot>{Slot::of(r)}), BadNumber);
}

// The numbers a line begins with, by the syntax the reader accepts.
TEST(FreeInput, CountNumbersAtTheStartOfALine) {
  // The count stops at the first token that is not a number, as in "x 1 2", which gives 0. The
  // flag needs at least one number and nothing else, so it is false for an empty line too.
  const struct {
    const char* line;
    int leading;
    bool only;
  } cases[] = {
      {"", 0, false},           {" \t, ", 0, false},      {"1 2", 2, true},
      {"1,2\t3  ", 3, true},    {"1.5D-3 -2 .5 7.", 4, true},
      {"1 2 words", 2, false},  {"x 1 2", 0, false},       {"1 2 3E", 2, false},
      {"1E999 2", 2, true},  // out of range is still a number's form
      {"# 1 2", 0, false},
  };
  for (const auto& c : cases) {
    const LineNumbers n = count_numbers(c.line);
    EXPECT_EQ(n.leading, c.leading) << "'" << c.line << "'";
    EXPECT_EQ(n.only_numbers, c.only) << "'" << c.line << "'";
  }
}

}  // namespace
}  // namespace drelk
