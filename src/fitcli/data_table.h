// The data file of `drelk fit`: a table of numbers in columns, with an
// optional header line of column names. Every field of every row is
// checked, so that a file is either read whole or refused with the line
// and column of its first fault; nothing is skipped or guessed.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace drelk::fitcli {

// A fault of the data file: the message names the file, the line and the
// column ("rates.csv, line 7, column 3 (srate): 'abc' is not a number").
class DataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The data file could not be opened or read at all (missing, a folder,
// no permission); the message names the file.
class DataFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DataTable {
  std::string file;                 // the name the file was read by
  std::vector<std::string> names;   // the header's column names; empty without a header
  // The title of the data: the text of a comment on the file's first line
  // ("# Michaelis-Menten kinetics ..." without '#' and the blanks around
  // it); empty when the first line is not a comment.
  std::string title;
  int columns = 0;                  // values on every row
  // columns x rows, column by column: values[c][r] is row r of column c+1.
  std::vector<std::vector<double>> values;
  std::vector<long> lines;          // the line of the file of each row

  int rows() const { return values.empty() ? 0 : static_cast<int>(values[0].size()); }

  // The column (from 0) a --x, --y, ... argument names: a whole number
  // from 1 to `columns`, or a name of the header. Throws
  // std::invalid_argument with the reason ("no column named 'rate'; the
  // columns are conc, sconc, v, sv").
  int column_of(const std::string& spec) const;
  // How a column is shown in words: its name, or "column 3".
  std::string column_label(int column) const;
  // Its name alone when the header gives one, else "column 3".
  std::string column_name(int column) const;
};

// Reads the file. Lines end in LF, CR LF or CR alone. A line that is
// empty or holds only blanks, and a line whose first non-blank character
// is '#', is passed over (the first line's comment is kept as the title).
// Values are separated by blanks or tabs (any
// number of them) or by one comma or semicolon (with blanks or tabs
// around it allowed); two commas in a row, or one at the start or end of
// a row, leave a value missing. The first line read is a header when none
// of its fields is a number and one is not empty; its fields are the
// column names. A header may end in a separator ("x,y,", as spreadsheets
// export): it names the columns before it, and every row of that file
// may then end in one separator too. An empty name anywhere else in the
// header is an error naming its column. Every row must hold as many
// values as the header (or, without one, the first row), and every value
// must be a finite decimal number.
DataTable read_data_table(const std::string& path);

// For --ln-y: every value of the column must be positive; the first that
// is not is a DataError naming its line and column.
void check_positive(const DataTable& t, int column, const std::string& why);

// For a column of standard deviations or weights: no value may be
// negative; the first that is, is a DataError naming its line and column
// (for a table without lines, a request's arrays, the array and index).
// `what` says what the column holds and what its values may be.
void check_not_negative(const DataTable& t, int column, const std::string& what);

}  // namespace drelk::fitcli
