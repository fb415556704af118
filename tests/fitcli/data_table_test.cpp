// The column data file of drelk fit: what it reads, and every fault named
// by file, line and column.
#include "fitcli/data_table.h"

#include <gtest/gtest.h>

#include <string>

#include "support/files.h"

namespace drelk::fitcli {
namespace {

// Checks the reader of column data files on small files written for the purpose. Each test gets
// its own temporary folder in dir_, created before its body and removed after it; file() writes a
// text there and returns the path, which goes to read_data_table. The tests then look at the
// DataTable, or at the message of the error thrown. A fault in the content is expected as a
// DataError, a path that cannot be read as a file as a DataFileError, and the messages are
// compared with the returned path in them.
class DataTableTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::make_temp_dir("drelk-fitcli-data"); }
  void TearDown() override { test::remove_tree(dir_); }
  std::string file(const std::string& name, const std::string& content) {
    const std::string p = dir_ + "/" + name;
    test::write_file(p, content);
    return p;
  }
  std::string dir_;
};

TEST_F(DataTableTest, HeaderCommentsAndEverySeparator) {
  // Blanks, tabs, commas and semicolons, CR LF line ends, a byte-order
  // mark, comment and blank lines anywhere.
  const std::string p = file("mixed.csv",
                             "\xEF\xBB\xBF# enzyme rates\r\n"
                             "conc;sconc;rate;srate\r\n"
                             "0.1, 0.003, 0.29, 0.012\r\n"
                             "\r\n"
                             "   # a note between rows\r\n"
                             "0.2\t0.004\t0.48\t0.014\r\n"
                             "0.3 ;0.005;  7.07e-1 ; 1.6D-2\r\n");
  // The byte-order mark stands before the '#', so it must be dropped before the line is tested for
  // being a comment.
  const DataTable t = read_data_table(p);
  EXPECT_EQ(t.columns, 4);
  ASSERT_EQ(t.names, (std::vector<std::string>{"conc", "sconc", "rate", "srate"}));
  // Of the seven lines, the two comments, the header and the blank line are not rows. The ASSERT
  // also guards the indexing below.
  ASSERT_EQ(t.rows(), 3);
  // values is indexed by column and then by row, so this is the whole first column.
  EXPECT_EQ(t.values[0], (std::vector<double>{0.1, 0.2, 0.3}));
  EXPECT_EQ(t.values[2], (std::vector<double>{0.29, 0.48, 0.707}));
  EXPECT_EQ(t.values[3][2], 0.016);  // the Fortran D exponent
  EXPECT_EQ(t.column_of("rate"), 2);
  // A number in the text counts from 1 but the result counts from 0: "4" gives 3. column_label
  // goes the other way and shows index 1 as column 2.
  EXPECT_EQ(t.column_of("4"), 3);
  EXPECT_EQ(t.column_label(1), "column 2 (sconc)");
}

TEST_F(DataTableTest, WithoutHeaderColumnsByNumberOnly) {
  // The last row also covers a plus sign and a number that ends in its decimal point: "+6." is 6.
  const DataTable t = read_data_table(file("plain.dat", "1 2\n3 4\n-5e0 +6.\n"));
  EXPECT_TRUE(t.names.empty());
  EXPECT_EQ(t.rows(), 3);
  EXPECT_EQ(t.values[1], (std::vector<double>{2, 4, 6}));
  EXPECT_EQ(t.column_of("1"), 0);
  EXPECT_EQ(t.column_label(0), "column 1");
  // With two columns only "1" and "2" are valid, so 0 and 3 lie just outside the range on either
  // side.
  for (const char* bad : {"0", "3", "x", ""}) {
    EXPECT_THROW(t.column_of(bad), std::invalid_argument) << bad;
  }
  // The loop has already required the throw for "x"; this looks at the wording, which must tell
  // the user that the file has no names to search.
  try {
    t.column_of("x");
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("no header line"), std::string::npos) << e.what();
  }
}

TEST_F(DataTableTest, UnknownAndAmbiguousNames) {
  // Reading accepts a repeated name. The fault arises only when the ambiguous name is asked for,
  // so t stays usable.
  const DataTable t = read_data_table(file("h.dat", "t y y\n1 2 3\n"));
  try {
    t.column_of("v");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "no column named 'v'; the columns are t, y, y");
  }
  try {
    t.column_of("y");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("two columns 'y' (2 and 3)"), std::string::npos);
  }
  EXPECT_EQ(t.column_of("t"), 0);
}

// Every fault of a row: the message is the file, the line (counting every
// line of the file, comments included) and the column.
TEST_F(DataTableTest, EveryFaultNamesFileLineAndColumn) {
  struct Case {
    const char* content;
    const char* message;  // after "<file>, "
  };
  const Case cases[] = {
      {"x y\n1 2\n3\n", "line 3, column 2 (y): missing value: the row has 1 value, the file has "
                        "2 names in its header"},
      {"1 2\n3 4 5\n", "line 2, column 3: extra value '5': the row has 3 values, the file has 2 "
                       "values on its first row"},
      {"x,y\n1,,2\n", "line 2, column 2 (y): missing value (the file has 2 names in its header)"},
      {"x,y\n1,\n", "line 2, column 2 (y): missing value (the file has 2 names in its header)"},
      {"x,y\n,1\n", "line 2, column 1 (x): missing value (the file has 2 names in its header)"},
      {"# c\nx y\n1 2\n1 abc\n", "line 4, column 2 (y): 'abc' is not a number"},
      {"1 2\n1 2x\n", "line 2, column 2: '2x' is not a number"},
      {"1 2\n1 0x10\n", "line 2, column 2: '0x10' is not a number"},
      {"1 2\n1 1e\n", "line 2, column 2: '1e' is not a number"},
      {"1 2\nnan 1\n", "line 2, column 1: 'nan' is not a finite number (NaN and infinity cannot "
                       "be fitted)"},
      {"1 2\n1 -Infinity\n", "line 2, column 2: '-Infinity' is not a finite number (NaN and "
                             "infinity cannot be fitted)"},
      {"1 2\n1 1e999\n", "line 2, column 2: '1e999' is not a finite number (NaN and infinity "
                         "cannot be fitted)"},
      // A first row with one number in it is data, not a header.
      {"x 2\n1 2\n", "line 1, column 1: 'x' is not a number"},
      // Control characters are shown as '?'.
      {"1 2\n1 \x1b[2J\n", "line 2, column 2: '?[2J' is not a number"},
      // A header without a name for a column, and a row that ends in a
      // separator in a file whose header does not.
      {"x,,y\n1,2,3\n", "line 1, column 2: the header line has no name for this column (two "
                        "separators in a row, or one at the start)"},
      {",x,y\n1,2,3\n", "line 1, column 1: the header line has no name for this column (two "
                        "separators in a row, or one at the start)"},
      {"x,y\n1,2,\n", "line 2, column 3: the row ends in a separator after its 2 values (the "
                      "file has 2 names in its header)"},
      // The header's separator allows one, not two, and no missing value.
      {"x,y,\n1,2,,\n", "line 2, column 3: extra value '': the row has 4 values, the file has 2 "
                        "names in its header"},
      {"x,y,\n1,\n", "line 2, column 2 (y): missing value (the file has 2 names in its header)"},
      // Without a header the first row sets the columns, its last one empty.
      {"1,2,\n3,4,\n", "line 1, column 3: missing value (the file has 3 values on its first row)"},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string p = file("f" + std::to_string(++k) + ".dat", c.content);
    try {
      read_data_table(p);
      ADD_FAILURE() << "no error for: " << c.content;
    } catch (const DataError& e) {
      EXPECT_EQ(std::string(e.what()), p + ", " + c.message) << c.content;
    }
  }
}

// Line ends of every system: LF, CR LF and CR alone (an old Mac or a
// spreadsheet's export), also mixed, give the same table with the same
// line numbers; a header that ends in a separator, as exports write it,
// names the columns before it, and its rows may end in one too.
TEST_F(DataTableTest, LineEndsAndATrailingSeparator) {
  struct Case {
    const char* name;
    const char* content;
  };
  const Case cases[] = {
      {"lf", "x,y\n1,2\n# note\n3,4.5\n"},
      {"crlf", "x,y\r\n1,2\r\n# note\r\n3,4.5\r\n"},
      {"cr", "x,y\r1,2\r# note\r3,4.5\r"},
      {"cr without a last end", "x,y\r1,2\r# note\r3,4.5"},
      {"mixed", "x,y\r1,2\r\n# note\n3,4.5\r"},
      {"trailing separators", "x,y,\n1,2,\n# note\n3,4.5,\n"},
      {"trailing on the header alone", "x;y;\r1;2\r# note\r3;4.5\r"},
      {"trailing on some rows", "x, y ,\n1, 2\n# note\n3, 4.5 ,\n"},
  };
  for (const Case& c : cases) {
    const DataTable t = read_data_table(file("t.csv", c.content));
    EXPECT_EQ(t.names, (std::vector<std::string>{"x", "y"})) << c.name;
    EXPECT_EQ(t.columns, 2) << c.name;
    ASSERT_EQ(t.rows(), 2) << c.name;
    EXPECT_EQ(t.values[0], (std::vector<double>{1, 3})) << c.name;
    EXPECT_EQ(t.values[1], (std::vector<double>{2, 4.5})) << c.name;
    EXPECT_EQ(t.lines, (std::vector<long>{2, 4})) << c.name;
  }
  // A fault after CR-only line ends names the right line.
  const std::string p = file("bad.csv", "x,y\r1,2\r3,abc\r");
  try {
    read_data_table(p);
    FAIL();
  } catch (const DataError& e) {
    EXPECT_EQ(std::string(e.what()), p + ", line 3, column 2 (y): 'abc' is not a number");
  }
}

TEST_F(DataTableTest, FilesWithoutObservations) {
  // Nothing at all, comments only, a header only, and a header followed by a comment: a header
  // does not count as an observation.
  for (const char* content : {"", "# only a comment\n\n", "x y\n", "x y\n# none\n"}) {
    const std::string p = file("empty.dat", content);
    try {
      read_data_table(p);
      ADD_FAILURE() << content;
    } catch (const DataError& e) {
      // The path is followed by a colon here, not by a line number, since no single line is at
      // fault.
      EXPECT_EQ(std::string(e.what()).rfind(p + ": no observations", 0), 0u) << e.what();
    }
  }
}

TEST_F(DataTableTest, UnreadableFile) {
  EXPECT_THROW(read_data_table(dir_ + "/missing.dat"), DataFileError);
  try {
    read_data_table(dir_);  // a folder
    FAIL();
  } catch (const DataFileError& e) {
    // The message has to name the path that could not be read.
    EXPECT_NE(std::string(e.what()).find(dir_), std::string::npos);
  } catch (const DataError&) {
    FAIL() << "a folder is a file error";
  }
}

TEST_F(DataTableTest, EndlessLineIsRefused) {
  // The second line has 1048576 + 10 digits, just over the limit. It consists of digits only, so
  // its length is what the message must report, not a bad number.
  const std::string p = file("long.dat", "1 2\n" + std::string((1u << 20) + 10, '1') + "\n");
  try {
    read_data_table(p);
    FAIL();
  } catch (const DataError& e) {
    EXPECT_EQ(std::string(e.what()), p + ", line 2: longer than 1048576 characters");
  }
}

}  // namespace
}  // namespace drelk::fitcli
