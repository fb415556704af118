#include "input/data_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "input/block_reader.h"
#include "support/files.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

// A temporary folder with a data file, and a console whose typed answers
// are given up front.
class Reader : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("drelk-reader-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    in_ = std::tmpfile();
    out_ = std::tmpfile();
  }
  void TearDown() override {
    std::fclose(in_);
    std::fclose(out_);
    fs::remove_all(dir_);
  }
  std::string data(const std::string& text) {
    const std::string path = (dir_ / "data.dat").string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  void type(const std::string& answers) {
    std::fclose(in_);
    in_ = std::tmpfile();
    std::fputs(answers.c_str(), in_);
    std::rewind(in_);
  }
  std::string console() { return test::stream_bytes(out_); }
  // Reads the file with the given menu 0 answer.
  void read(const std::string& text, int itype) {
    const std::string path = data(text);
    type(std::to_string(itype) + "\n");
    Io io(in_, out_, dir_.string());
    read_data_file(P, io, path);
    io.finish_console();
  }

  Problem P;
  fs::path dir_;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
};

TEST_F(Reader, OnlyATitleGivesNoObservationsInEveryLayout) {
  for (int itype = 1; itype <= 4; ++itype) {
    P = Problem{};
    const std::string path = data("just a title\n");
    std::FILE* in = std::tmpfile();
    std::fputs((std::to_string(itype) + "\n").c_str(), in);
    std::rewind(in);
    Io io(in, out_, dir_.string());
    read_data_file(P, io, path);
    EXPECT_EQ(P.N, 0) << "layout " << itype;
    EXPECT_EQ(P.ITYPE, itype);
    std::fclose(in);
  }
}

TEST_F(Reader, TitleIsPaddedOrCutTo78Characters) {
  read("short\n1 2\n", 1);
  EXPECT_EQ(P.TITLE, "short" + std::string(73, ' '));
  const std::string longer(100, 'x');
  read(longer + "\n1 2\n", 1);
  EXPECT_EQ(P.TITLE, std::string(78, 'x'));
}

TEST_F(Reader, Layout1UsesTheFirstTwoValuesOfEachLine) {
  read("t\n1 2 3 4\n5,6,7,8\n9\t10 11 12\n", 1);
  ASSERT_EQ(P.N, 3);
  EXPECT_EQ(P.XA(1), 1.0);
  EXPECT_EQ(P.YD(1), 2.0);
  EXPECT_EQ(P.XA(2), 5.0);
  EXPECT_EQ(P.YD(2), 6.0);
  EXPECT_EQ(P.XA(3), 9.0);
  EXPECT_EQ(P.YD(3), 10.0);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(P.SIGXI(i), 1.0);
    EXPECT_EQ(P.SIGYI(i), 1.0);
  }
}

TEST_F(Reader, Layout2RowSpreadOverLinesAndZeroSigma) {
  read("t\n1 0.5\n\n2 0\n3 0.1 4 0.2\n5 0.1 6\n", 2);
  ASSERT_EQ(P.N, 2);  // the last row is cut short by the end of the file
  EXPECT_EQ(P.XA(1), 1.0);
  EXPECT_EQ(P.SIGXI(1), 0.5 + 1.0E-36);
  EXPECT_EQ(P.YD(1), 2.0);
  EXPECT_EQ(P.SIGYI(1), 1.0E-36);
  EXPECT_EQ(P.XA(2), 3.0);
  EXPECT_EQ(P.SIGXI(2), 0.1 + 1.0E-36);
  EXPECT_EQ(P.YD(2), 4.0);
  EXPECT_EQ(P.SIGYI(2), 0.2 + 1.0E-36);
}

TEST_F(Reader, Layout3OddRowIsIgnoredAndZeroSigmaKept) {
  read("t\n1 10\n2 20\n0.5 0\n0.25 3\n77 88\n", 3);
  ASSERT_EQ(P.N, 2);
  EXPECT_EQ(P.XA(1), 1.0);
  EXPECT_EQ(P.YD(1), 10.0);
  EXPECT_EQ(P.XA(2), 2.0);
  EXPECT_EQ(P.YD(2), 20.0);
  EXPECT_EQ(P.SIGXI(1), 0.5 + 1.0E-36);
  EXPECT_EQ(P.SIGYI(1), 1.0E-36);
  EXPECT_EQ(P.SIGXI(2), 0.25 + 1.0E-36);
  EXPECT_EQ(P.SIGYI(2), 3.0 + 1.0E-36);
}

TEST_F(Reader, Layout4TurnsWeightsIntoStandardDeviations) {
  read("t\n1 10\n2 20\n4 0.25\n0 1\n", 4);
  ASSERT_EQ(P.N, 2);
  EXPECT_DOUBLE_EQ(P.SIGXI(1), 0.5);
  EXPECT_DOUBLE_EQ(P.SIGYI(1), 2.0);
  EXPECT_DOUBLE_EQ(P.SIGXI(2), 1.0E+18);  // a zero weight
  EXPECT_DOUBLE_EQ(P.SIGYI(2), 1.0);
}

std::string numbered_rows(int count, int columns) {
  std::string rows;
  for (int i = 1; i <= count; ++i) {
    rows += std::to_string(i);
    for (int c = 2; c <= columns; ++c) {
      rows += ' ';  // appended apart: g++ 12 -O2 warns falsely (-Wrestrict) on " " + string
      rows += std::to_string(c * i);
    }
    rows += "\n";
  }
  return rows;
}

// Layouts 1 and 2 read up to their capacity; rows beyond it are named in
// a warning, and only when there are any.
TEST_F(Reader, RowLayoutsStopAtTheirCapacityAndSaySo) {
  struct {
    int itype, rows;
    std::string tail;  // after the rows
    bool warned;
  } cases[] = {
      {1, 151, "", false},       {1, 151, "\n  ,\t\n", false},  // only separators left
      {1, 152, "", true},        {1, 300, "", true},
      {1, 151, "end\n", true},   // anything left is data not read
      {2, 151, "", false},       {2, 160, "", true},
  };
  for (const auto& c : cases) {
    P = Problem{};
    const std::string path = data("t\n" + numbered_rows(c.rows, c.itype == 2 ? 4 : 2) + c.tail);
    type(std::to_string(c.itype) + "\n");
    Io io(in_, out_, dir_.string());
    const DataFileRead r = read_data_file(P, io, path);
    SCOPED_TRACE(std::to_string(c.itype) + ": " + std::to_string(c.rows) + " rows");
    EXPECT_EQ(P.N, 151);
    EXPECT_EQ(P.XA(151), 151.0);
    EXPECT_EQ(r.name, path);
    EXPECT_EQ(r.warning, c.warned ? path + ": layout " + std::to_string(c.itype) +
                                        " holds at most 151 observations; the first 151 rows "
                                        "were read (to line 152) and the rest of the file was "
                                        "not"
                                  : "");
  }
}

// Layouts 3 and 4 hold 100 observations in 200 rows. One odd row more is
// ignored as always; a 101st observation would shift the second block.
TEST_F(Reader, BlockLayoutsBeyondTheirCapacityAreInputErrors) {
  struct {
    int itype, rows;
    std::string tail;
    std::string error;  // empty: read
  } cases[] = {
      {3, 200, "", ""},
      {3, 201, "", ""},
      {3, 202, "", "202 rows (101 observations), more than layout 3 holds (100 observations "
                   "in 200 rows); its standard deviations would be read from the wrong rows"},
      {3, 260, "", "260 rows (130 observations), more than layout 3 holds (100 observations "
                   "in 200 rows); its standard deviations would be read from the wrong rows"},
      {4, 203, "", "203 rows (101 observations), more than layout 4 holds (100 observations "
                   "in 200 rows); its weights would be read from the wrong rows"},
      {4, 201, "x 1\n", "more than 201 rows, more than layout 4 holds (100 observations in "
                        "200 rows); its weights would be read from the wrong rows"},
  };
  for (const auto& c : cases) {
    P = Problem{};
    const std::string path = data("t\n" + numbered_rows(c.rows, 2) + c.tail);
    type(std::to_string(c.itype) + "\n");
    Io io(in_, out_, dir_.string());
    SCOPED_TRACE(std::to_string(c.itype) + ": " + std::to_string(c.rows) + " rows");
    if (c.error.empty()) {
      read_data_file(P, io, path);
      EXPECT_EQ(P.N, 100);
      EXPECT_EQ(P.XA(100), 100.0);
      EXPECT_EQ(P.SIGXI(1), 101.0 + 1.0E-36);  // row 101 begins the second block
      continue;
    }
    try {
      read_data_file(P, io, path);
      FAIL() << "no error";
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()), path + ": " + c.error);
    }
  }
}

// Larger capacities (--max-observations): exactly the capacity is read,
// or every observation when the file holds fewer; layouts 3 and 4 pair
// each observation with row n + i whether that row lies within the first
// capacity rows or beyond them.
TEST_F(Reader, LargerCapacitiesReadExactlyUpToThem) {
  struct Case {
    int itype, cap, in_file, want_n;  // want_n -1: more than the layout holds
  };
  const Case cases[] = {
      {1, 400, 450, 400}, {2, 400, 401, 400}, {1, 400, 250, 250}, {3, 400, 450, -1},
      {4, 400, 450, -1},  {3, 400, 400, 400}, {3, 400, 250, 250}, {4, 400, 399, 399},
  };
  for (const Case& c : cases) {
    P = Problem{};
    size_observations(P, c.cap);
    std::string text = "t\n";
    const auto num = [](double v) { return std::to_string(v); };
    if (c.itype <= 2) {
      for (int i = 1; i <= c.in_file; ++i) {
        text += num(i) + " " + (c.itype == 2 ? num(1000 + i) + " " : "") + num(2 * i) +
                (c.itype == 2 ? " " + num(2000 + i) : "") + "\n";
      }
    } else {
      // Every observation of the file first, then every uncertainty.
      for (int i = 1; i <= c.in_file; ++i) text += num(i) + " " + num(2 * i) + "\n";
      for (int i = 1; i <= c.in_file; ++i) text += num(1000 + i) + " " + num(2000 + i) + "\n";
    }
    const std::string path = data(text);
    type(std::to_string(c.itype) + "\n");
    Io io(in_, out_, dir_.string());
    const std::string what = "layout " + std::to_string(c.itype) + ", " +
                             std::to_string(c.in_file) + " in the file";
    if (c.want_n < 0) {
      // Cut at 2 * cap rows, the uncertainties of observation i would come
      // from row n + i of the values.
      try {
        read_data_file(P, io, path, ReaderCapacity{c.cap, c.cap});
        ADD_FAILURE() << what << ": no error";
      } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()),
                  path + ": 900 rows (450 observations), more than layout " +
                      std::to_string(c.itype) + " holds (400 observations in 800 rows); its " +
                      (c.itype == 4 ? "weights" : "standard deviations") +
                      " would be read from the wrong rows");
      }
      continue;
    }
    read_data_file(P, io, path, ReaderCapacity{c.cap, c.cap});
    ASSERT_EQ(P.N, c.want_n) << what;
    for (int i = 1; i <= P.N; ++i) {
      ASSERT_EQ(P.XA(i), i) << what << ", observation " << i;
      ASSERT_EQ(P.YD(i), 2 * i) << what;
      double sx = 1.0, sy = 1.0;
      if (c.itype == 2) sx = 1000 + i + 1.0E-36, sy = 2000 + i + 1.0E-36;
      if (c.itype >= 3) {
        sx = 1000 + i, sy = 2000 + i;
        sx += 1.0E-36;
        sy += 1.0E-36;
        if (c.itype == 4) sx = 1.0 / std::sqrt(sx), sy = 1.0 / std::sqrt(sy);
      }
      ASSERT_EQ(P.SIGXI(i), sx) << what << ", observation " << i;
      ASSERT_EQ(P.SIGYI(i), sy) << what << ", observation " << i;
    }
    for (int i = P.N + 1; i <= c.cap; ++i) {
      ASSERT_EQ(P.XA(i), 0.0) << what << ", beyond N at " << i;
      ASSERT_EQ(P.YD(i), 0.0) << what;
      ASSERT_EQ(P.SIGXI(i), 0.0) << what;
      ASSERT_EQ(P.SIGYI(i), 0.0) << what;
    }
  }
}

// The line of a negative weight is found again when the rows are kept in
// the observation arrays: blank lines make lines and rows differ.
TEST_F(Reader, NegativeWeightBeyondTheOldCapacityNamesItsLine) {
  size_observations(P, 300);
  std::string text = "t\n";
  for (int i = 1; i <= 250; ++i) text += std::to_string(i) + " 1\n\n";
  for (int i = 1; i <= 250; ++i) text += (i == 240 ? "-1" : "1") + std::string(" 1\n");
  const std::string path = data(text);
  type("4\n");
  Io io(in_, out_, dir_.string());
  try {
    read_data_file(P, io, path, ReaderCapacity{300, 300});
    ADD_FAILURE() << "no error";
  } catch (const InputError& e) {
    // Title, 250 rows on two lines each, then the weight rows one a line.
    EXPECT_NE(std::string(e.what()).find("line " + std::to_string(1 + 500 + 240) + ":"),
              std::string::npos)
        << e.what();
  }
}

// A data file that cannot be read twice (a FIFO) is never opened again to
// find the line of a negative weight: that would wait for a writer that has
// gone. The error names the file alone.
TEST_F(Reader, NegativeWeightInAFifoEndsWithoutWaiting) {
  const std::string path = (dir_ / "data.fifo").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::thread writer([&] {
    std::ofstream(path, std::ios::binary) << "t\n1 2\n3 4\n1 1\n-4 1\n";
  });
  type("4\n");
  Io io(in_, out_, dir_.string());
  try {
    read_data_file(P, io, path);
    ADD_FAILURE() << "no error";
  } catch (const InputError& e) {
    EXPECT_EQ(std::string(e.what()),
              path + ": a weight is negative; weights must be zero or positive");
  }
  writer.join();
}

// LF, CR LF and CR alone (old Mac files) all end a line: the same file
// in each gives the same title and rows, and faults name the same line.
TEST_F(Reader, LinesEndInLfCrLfOrCrAlone) {
  const auto with_ends = [](const std::string& text, const std::string& end) {
    std::string s;
    for (char c : text) s += c == '\n' ? end : std::string(1, c);
    return s;
  };
  for (const std::string end : {"\n", "\r\n", "\r"}) {
    P = Problem{};
    read(with_ends("Old Mac file\n1 10\n\n2 20\n3 30\n", end), 1);
    EXPECT_EQ(P.TITLE, "Old Mac file" + std::string(66, ' '));
    ASSERT_EQ(P.N, 3) << "line end " << static_cast<int>(end.back());
    EXPECT_EQ(P.XA(3), 3.0);
    EXPECT_EQ(P.YD(3), 30.0);

    // Layout 4 reads the file again from its top to name the line of a
    // negative weight.
    P = Problem{};
    const std::string path = data(with_ends("t\n1 10\n2 20\n\n4 1\n-1 1\n", end));
    type("4\n");
    Io io(in_, out_, dir_.string());
    try {
      read_data_file(P, io, path);
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find("line 6:"), std::string::npos) << e.what();
    }
  }
  // Mixed in one file; a CR LF is one line end, a CR CR two.
  P = Problem{};
  try {
    read("t\r\n1 10\r2 20\n3 30\r\r4 x\r\n", 1);
    ADD_FAILURE() << "no error";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("data.dat, line 6"), std::string::npos) << e.what();
  }
}

// Not at a terminal, an answer other than 1 to 4 is an input error naming
// it; nothing is read and the layout is not taken.
TEST_F(Reader, OtherMenu0AnswersAreInputErrorsNamingThem) {
  for (int answer : {0, 5, -1}) {
    P = Problem{};
    P.N = 7;
    const std::string path = data("t\n1 2\n3 4\n");
    type(std::to_string(answer) + "\n1\n");
    Io io(in_, out_, dir_.string());
    try {
      read_data_file(P, io, path);
      ADD_FAILURE() << answer << ": no error";
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()), "menu 0: " + std::to_string(answer) +
                                           " is not a data format type; the answer must be 1, "
                                           "2, 3 or 4");
    }
    EXPECT_EQ(P.N, 7) << answer;
    EXPECT_EQ(P.ITYPE, 0) << answer;
  }
}

// The lines of the file against what the layout reads: the warnings told,
// the input errors, and the files that give neither.
TEST_F(Reader, LinesAreCheckedAgainstTheLayout) {
  struct Case {
    const char* what;
    std::string text;
    int itype;
    std::vector<std::string> warnings;  // after "<path>"
    std::string error;                  // after "<path>"; empty: read
    int n;
  };
  const std::string missing2 = " numbers, but layout 2 reads 4 on each line (x, sigma(x), y and "
                               "sigma(y)): is a value missing?";
  const Case cases[] = {
      {"4 columns as layout 1", "t\n1 0.1 2 0.2\n3 0.1 4 0.2\n5 0.1 6 0.2\n", 1,
       {": layout 1 reads x and y, the first 2 of each line; line 2 holds 4 numbers: is this "
        "layout 2?"},
       "", 3},
      {"4 columns as layout 3", "t\n1 0.1 2 0.2\n3 0.1 4 0.2\n", 3,
       {": layout 3 reads x and y, then sigma(x) and sigma(y), the first 2 of each line; line 2 "
        "holds 4 numbers: is this layout 2?"},
       "", 1},
      {"6 columns as layout 2", "t\n\n1 0.1 2 0.2 9 9\n3 0.1 4 0.2 9 9\n", 2,
       {": layout 2 reads x, sigma(x), y and sigma(y), the first 4 of each line; line 3 holds 6 "
        "numbers; the rest of each line is not read"},
       "", 2},
      {"one line with more numbers", "t\n1 2\n3 4 5 6\n7 8 words\n", 1, {}, "", 3},
      {"a value missing, layout 2", "t\n1 0.1 2 0.2\n3 0.1 4\n5 0.1 6 0.2\n", 2, {},
       ", line 3 holds 3" + missing2, 0},
      {"a value missing, layout 1", "t\n1 2\n3\n5 6\n7 8\n", 1, {},
       ", line 3 holds 1 number, but layout 1 reads 2 on each line (x and y): is a value "
       "missing?",
       0},
      {"a value missing in the second block", "t\n1 10\n2 20\n0.5\n0.25 0.2\n", 4, {},
       ", line 4 holds 1 number, but layout 4 reads 2 on each line (x and y, then the weights "
       "of x and y): is a value missing?",
       0},
      {"two values missing, then a whole line", "t\n1 0.1 2 0.2\n3 0.1\n5 0.1 6 0.2\n", 2, {},
       ", line 3 holds 2" + missing2, 0},
      {"every row over two lines", "t\n1 0.5\n2 0\n\n3 0.1\n4 0.2\n", 2, {}, "", 2},
      {"a row over three lines among whole ones", "t\n1 0.1 2 0.2\n3\n0.1\n4 0.2\n", 2, {},
       "", 2},
      {"last row cut short by the end", "t\n1 2\n3 4\n5\n", 1, {}, "", 2},
      {"no title line", "1 2\n3 4\n5 6\n", 1,
       {": line 1 holds only numbers and was read as the title: does the file lack its title "
        "line?"},
       "", 2},
      {"no title line, 4 columns as layout 1", "1 0.1 2 0.2\n3 0.1 4 0.2\n", 1,
       {": line 1 holds only numbers and was read as the title: does the file lack its title "
        "line?",
        ": layout 1 reads x and y, the first 2 of each line; line 2 holds 4 numbers: is this "
        "layout 2?"},
       "", 1},
      {"a title with a number", "Run 5\n1 2\n", 1, {}, "", 1},
      {"a title of numbers and a word", "2024 05 calibration\n1 2\n", 1, {}, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    P = Problem{};
    const std::string path = data(c.text);
    type(std::to_string(c.itype) + "\n");
    Io io(in_, out_, dir_.string());
    std::vector<std::string> told;
    const auto warn = [&](const std::string& w) { told.push_back(w); };
    std::vector<std::string> want;
    for (const std::string& w : c.warnings) want.push_back(path + w);
    try {
      read_data_file(P, io, path, ReaderCapacity{}, warn);
      EXPECT_EQ(c.error, "") << "no error";
      EXPECT_EQ(P.N, c.n);
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()), path + c.error);
    }
    EXPECT_EQ(told, want);
  }
}

// Every data file that comes with the program, the bundled examples and
// the files of the end-to-end sessions, read with the layout its answers
// choose: no warning, no error (but in the sessions made to show one,
// whose expected standard error names the data file).
TEST_F(Reader, BundledAndEndToEndDataFilesGiveNoWarning) {
  struct File {
    fs::path data, answers;
    bool name_typed;  // the first answer is the file name
  };
  std::vector<File> files;
  const fs::path source = DRELK_SOURCE_DIR;
  for (const auto& e : fs::directory_iterator(source / "examples")) {
    if (e.path().extension() != ".dat") continue;
    fs::path answers = e.path();
    files.push_back({e.path(), answers.replace_extension(".answers"), false});
  }
  for (const auto& e : fs::directory_iterator(source / "tests" / "e2e")) {
    if (!e.is_directory()) continue;
    const fs::path err = e.path() / "expected" / "stderr";
    if (fs::exists(err)) {
      std::stringstream said;
      said << std::ifstream(err).rdbuf();
      if (said.str().find(": data.dat") != std::string::npos ||
          said.str().find("warning: data.dat") != std::string::npos)
        continue;
    }
    std::string first_arg = "data.dat";
    if (fs::exists(e.path() / "args")) std::getline(std::ifstream(e.path() / "args"), first_arg);
    for (const auto& f : fs::directory_iterator(e.path()))
      if (f.path().extension() == ".dat")
        files.push_back({f.path(), e.path() / "input",
                         first_arg.find_first_not_of(" \t") == std::string::npos});
  }
  ASSERT_GT(files.size(), 40u);
  int read_files = 0;
  for (const File& f : files) {
    SCOPED_TRACE(f.data.string());
    std::ifstream answers(f.answers);
    std::string line;
    if (f.name_typed) std::getline(answers, line);
    std::getline(answers, line);
    const int itype = std::atoi(line.c_str());
    if (itype < 1 || itype > 4) continue;  // a session of a bad menu 0 answer
    P = Problem{};
    type(std::to_string(itype) + "\n");
    Io io(in_, out_, dir_.string());
    std::vector<std::string> told;
    EXPECT_NO_THROW(read_data_file(P, io, f.data.string(), ReaderCapacity{},
                                   [&](const std::string& w) { told.push_back(w); }));
    EXPECT_EQ(told, std::vector<std::string>{});
    EXPECT_GT(P.N, 0);
    ++read_files;
  }
  EXPECT_GT(read_files, 40);
}

// The values of a 4-column file read as layout 1 are the first two of
// each line, as before the warning.
TEST_F(Reader, WarnedFileIsReadAsBefore) {
  read("t\n1 0.1 2 0.2\n3 0.1 4 0.2\n", 1);
  ASSERT_EQ(P.N, 2);
  EXPECT_EQ(P.XA(1), 1.0);
  EXPECT_EQ(P.YD(1), 0.1);
  EXPECT_EQ(P.XA(2), 3.0);
  EXPECT_EQ(P.YD(2), 0.1);
}

// What was read, in words, for the line on standard error.
TEST_F(Reader, SummaryNamesTheCountTheFileAndTheLayout) {
  const struct {
    std::string text;
    int itype;
    std::string after_path;
  } cases[] = {
      {"t\n1 2\n3 4\n5 6\n", 1, ", layout 1: x, y"},
      {"t\n1 0.1 2 0.2\n", 2, ", layout 2: x, sigma(x), y, sigma(y)"},
      {"t\n1 2\n3 4\n0.1 0.2\n0.3 0.4\n", 3, ", layout 3: x, y, then sigma(x), sigma(y)"},
      {"t\n1 2\n3 4\n1 1\n4 4\n", 4, ", layout 4: x, y, then weight(x), weight(y)"},
      {"only a title\n", 1, ", layout 1: x, y"},
  };
  const char* counts[] = {"read 3 observations from ", "read 1 observation from ",
                          "read 2 observations from ", "read 2 observations from ",
                          "read 0 observations from "};
  int k = 0;
  for (const auto& c : cases) {
    P = Problem{};
    const std::string path = data(c.text);
    type(std::to_string(c.itype) + "\n");
    Io io(in_, out_, dir_.string());
    const DataFileRead r = read_data_file(P, io, path);
    EXPECT_EQ(r.summary, counts[k++] + path + c.after_path);
  }
}

TEST_F(Reader, EchoesTheTitleAndShowsMenu0) {
  read("My title\n1 2\n", 1);
  const std::string c = console();
  EXPECT_EQ(c.rfind("\r\n My title" + std::string(70, ' ') + "\r\n\r\n    \t##   MENU 0: DATA FORMAT TYPE   ##\r\n", 0), 0u)
      << c;
  EXPECT_NE(c.find("(ALL STANDARD DEVIATIONS WILL BE SET TO 1)    2:  4 COLUMNS"), std::string::npos);
}

TEST_F(Reader, BadFilesAreInputErrorsNamingThePlace) {
  struct Case {
    std::string text;
    int itype;
    std::string expect_in_message;
  };
  const Case cases[] = {
      {"", 1, "no title line"},
      {"t\n1 2\n3 x4\n", 1, "line 3"},
      {"t\n1 2\n3 1E999\n", 1, "line 3"},
      {"t\n1 10\n2 20\n4 -0.25\n1 1\n", 4, "line 4"},
  };
  for (const Case& c : cases) {
    P = Problem{};
    const std::string path = data(c.text);
    std::FILE* in = std::tmpfile();
    std::fputs((std::to_string(c.itype) + "\n").c_str(), in);
    std::rewind(in);
    Io io(in, out_, dir_.string());
    try {
      read_data_file(P, io, path);
      ADD_FAILURE() << "no error for: " << c.text;
    } catch (const InputError& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find(c.expect_in_message), std::string::npos) << m;
      EXPECT_NE(m.find("data.dat"), std::string::npos) << m;
    }
    std::fclose(in);
  }
}

TEST_F(Reader, MissingFileIsAnInputError) {
  type("1\n");
  Io io(in_, out_, dir_.string());
  EXPECT_THROW(read_data_file(P, io, (dir_ / "nosuch.dat").string()), InputError);
}

TEST_F(Reader, BlankNameAsksUntilANameIsTyped) {
  const std::string path = data("t\n1 2\n");
  type("\n   \n  " + path + "  \n1\n");
  Io io(in_, out_, dir_.string());
  read_data_file(P, io, "   ");
  io.finish_console();
  EXPECT_EQ(P.N, 1);
  const std::string c = console();
  const std::string prompt = "File name missing or blank - please enter file name\r\nUNIT 7? ";
  EXPECT_EQ(c.rfind(prompt + prompt + prompt, 0), 0u) << c;
}

TEST_F(Reader, EndOfConsoleInputWhileAskingForTheNameIsAnInputError) {
  type("\n");
  Io io(in_, out_, dir_.string());
  EXPECT_THROW(read_data_file(P, io, ""), InputError);
}


// The file is read in blocks: rows that cross the block boundaries, line
// ends with and without CR, a title of exactly the longest line allowed,
// and a last row without its line end give every value strtod gives for
// its text, bit for bit; the same rows through a FIFO, written in small
// pieces with pauses, give the same values.
TEST_F(Reader, RowsAcrossTheBlocksOfTheFileAreTheDoublesOfTheirText) {
  constexpr int ROWS = 40000;
  std::string text(MAX_INPUT_LINE, 'T');
  text += "\n";
  std::vector<std::string> xs, ys;
  std::uint64_t s = 9;
  for (int i = 1; i <= ROWS; ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    char x[40], y[40];
    std::snprintf(x, sizeof x, "%.*g", 1 + static_cast<int>(s >> 60), static_cast<double>(s >> 20) * 1.0E-9);
    std::snprintf(y, sizeof y, "%.17E", static_cast<double>(s >> 11) * 1.0E-300 * (i % 2 ? 1 : 1.0E290));
    xs.push_back(x);
    ys.push_back(y);
    std::string yt = y;
    if (i % 3 == 0) yt.replace(yt.find('E'), 1, "D");  // the D exponent of the old files
    text += std::string(i % 5, ' ') + x + (i % 7 ? ", " : "\t") + yt + (i == ROWS ? "" : i % 4 ? "\n" : "\r\n");
  }
  ASSERT_GT(text.size(), 4 * BlockReader::BLOCK);
  auto check = [&](const char* how) {
    ASSERT_EQ(P.N, ROWS) << how;
    for (int i = 1; i <= ROWS; ++i) {
      const double x = std::strtod(xs[static_cast<std::size_t>(i - 1)].c_str(), nullptr);
      const double y = std::strtod(ys[static_cast<std::size_t>(i - 1)].c_str(), nullptr);
      ASSERT_EQ(std::memcmp(&x, &P.XA(i), sizeof x), 0) << how << ", row " << i;
      ASSERT_EQ(std::memcmp(&y, &P.YD(i), sizeof y), 0) << how << ", row " << i;
    }
    EXPECT_EQ(P.TITLE, std::string(78, 'T'));
  };
  size_observations(P, ROWS);
  {
    const std::string path = data(text);
    type("1\n");
    Io io(in_, out_, dir_.string());
    read_data_file(P, io, path, ReaderCapacity{ROWS, 100});
    check("a file");
  }
  P = Problem{};
  size_observations(P, ROWS);
  const std::string fifo = (dir_ / "rows.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::FILE* f = std::fopen(fifo.c_str(), "wb");
    if (f == nullptr) return;
    for (std::size_t at = 0; at < text.size(); at += 100003) {
      std::fwrite(text.data() + at, 1, std::min<std::size_t>(100003, text.size() - at), f);
      std::fflush(f);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::fclose(f);
  });
  type("1\n");
  {
    Io io(in_, out_, dir_.string());
    read_data_file(P, io, fifo, ReaderCapacity{ROWS, 100});
  }
  writer.join();
  check("a FIFO");
}

}  // namespace
}  // namespace drelk
