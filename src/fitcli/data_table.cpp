#include "fitcli/data_table.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "records/io.h"

namespace drelk::fitcli {

namespace {

// One field of a row: its text and whether a value is there at all (two
// commas in a row leave one out).
struct Field {
  std::string_view text;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_comma(char c) { return c == ',' || c == ';'; }

// Splits a row into fields. Blanks and tabs separate; a comma or
// semicolon is one separator, blanks around it included, so that
// "1, 2" and "1,2" and "1 2" are the same row, and "1,,2" has an empty
// field between the commas. A row ending in a comma has an empty last
// field, one starting with a comma an empty first one.
void split(std::string_view line, std::vector<Field>& out) {
  out.clear();
  std::size_t k = 0;
  const std::size_t n = line.size();
  while (k < n && is_blank(line[k])) ++k;
  if (k == n) return;
  for (;;) {
    // A field: up to the next separator.
    const std::size_t start = k;
    while (k < n && !is_blank(line[k]) && !is_comma(line[k])) ++k;
    out.push_back(Field{line.substr(start, k - start)});
    while (k < n && is_blank(line[k])) ++k;
    if (k == n) return;
    if (is_comma(line[k])) {
      ++k;
      while (k < n && is_blank(line[k])) ++k;
      if (k == n) {
        out.push_back(Field{});  // a comma at the end leaves the last value out
        return;
      }
    }
  }
}

enum class NumberKind { Finite, NotNumber, NotFinite };

// A decimal number: [+-] digits [. digits] [(e|E|d|D) [+-] digits], with at
// least one digit before the exponent. NaN, infinity and hexadecimal
// numbers, which strtod would also take, are refused; so is a value too
// large for a double.
NumberKind parse_number(std::string_view t, double& v) {
  std::size_t k = 0;
  const std::size_t n = t.size();
  if (k < n && (t[k] == '+' || t[k] == '-')) ++k;
  std::size_t digits = 0;
  while (k < n && t[k] >= '0' && t[k] <= '9') ++k, ++digits;
  if (k < n && t[k] == '.') {
    ++k;
    while (k < n && t[k] >= '0' && t[k] <= '9') ++k, ++digits;
  }
  std::size_t mantissa_end = k;
  if (digits > 0 && k < n && (t[k] == 'e' || t[k] == 'E' || t[k] == 'd' || t[k] == 'D')) {
    ++k;
    if (k < n && (t[k] == '+' || t[k] == '-')) ++k;
    std::size_t exp_digits = 0;
    while (k < n && t[k] >= '0' && t[k] <= '9') ++k, ++exp_digits;
    if (exp_digits == 0) return NumberKind::NotNumber;
  }
  if (digits == 0 || k != n) {
    // Words that name a value no fit can use get their own message.
    std::string low;
    for (char c : t) low += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (!low.empty() && (low[0] == '+' || low[0] == '-')) low.erase(0, 1);
    if (low == "nan" || low == "inf" || low == "infinity" || low.rfind("nan(", 0) == 0)
      return NumberKind::NotFinite;
    return NumberKind::NotNumber;
  }
  std::string s(t);
  if (mantissa_end < s.size()) s[mantissa_end] = 'E';  // a Fortran D exponent
  errno = 0;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return NumberKind::NotNumber;
  if (!std::isfinite(v)) return NumberKind::NotFinite;
  return NumberKind::Finite;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads one line without its end (LF, CR LF or CR alone, as `ends` tells
// them apart); false at the end of the file. A line longer than
// MAX_INPUT_LINE is an error: a device or a binary file must not fill
// memory.
bool next_line(std::FILE* f, LineEnds& ends, std::string& line, const std::string& path,
               long lineno) {
  line.clear();
  int c = 0;
  bool any = false;
  while ((c = std::getc(f)) != EOF) {
    const LineEnds::Byte b = ends.classify(c);
    if (b == LineEnds::Byte::Skip) continue;  // the LF of a CR LF: the line ended at its CR
    any = true;
    if (b == LineEnds::Byte::End) break;
    line += static_cast<char>(c);
    if (line.size() > MAX_INPUT_LINE)
      throw DataError(path + ", line " + std::to_string(lineno) + ": longer than " +
                      std::to_string(MAX_INPUT_LINE) + " characters");
  }
  if (std::ferror(f))
    throw DataFileError("cannot read the data file '" + path + "': " + std::strerror(errno));
  return any;
}

// The most observations a fit takes (the command line's own limit for
// --max-observations).
constexpr std::size_t MAX_ROWS = 10000000;

}  // namespace

std::string DataTable::column_label(int column) const {
  std::string s = "column " + std::to_string(column + 1);
  if (column >= 0 && column < static_cast<int>(names.size())) s += " (" + names[column] + ")";
  return s;
}

std::string DataTable::column_name(int column) const {
  if (column >= 0 && column < static_cast<int>(names.size())) return names[column];
  return "column " + std::to_string(column + 1);
}

int DataTable::column_of(const std::string& spec) const {
  bool number = !spec.empty() && spec.size() < 10;
  for (char c : spec) number = number && c >= '0' && c <= '9';
  if (number) {
    const int k = std::atoi(spec.c_str());
    if (k < 1 || k > columns)
      throw std::invalid_argument("no column " + spec + "; the data file has " +
                                  std::to_string(columns) + " column" +
                                  (columns == 1 ? "" : "s"));
    return k - 1;
  }
  int found = -1;
  for (int c = 0; c < static_cast<int>(names.size()); ++c) {
    if (names[c] != spec) continue;
    if (found >= 0)
      throw std::invalid_argument("the header names two columns '" + spec + "' (" +
                                  std::to_string(found + 1) + " and " + std::to_string(c + 1) +
                                  "); choose one by its number");
    found = c;
  }
  if (found >= 0) return found;
  if (names.empty())
    throw std::invalid_argument("no column named '" + spec +
                                "': the data file has no header line of names; give the "
                                "column's number (1 to " + std::to_string(columns) + ")");
  std::string list;
  for (const std::string& s : names) list += (list.empty() ? "" : ", ") + s;
  throw std::invalid_argument("no column named '" + spec + "'; the columns are " + list);
}

DataTable read_data_table(const std::string& path) {
  DataTable t;
  t.file = path;
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) throw DataFileError("cannot open the data file '" + path + "': " + std::strerror(errno));
  std::string line;
  std::vector<Field> fields;
  LineEnds ends;
  long lineno = 0;
  bool first = true;
  // The header ended in a separator (a spreadsheet's export writes one
  // after the last field of every line): a row may end in one too.
  bool trailing_separator = false;
  const auto where = [&](long ln, int column) {
    return path + ", line " + std::to_string(ln) + ", " + t.column_label(column) + ": ";
  };
  while (next_line(f.get(), ends, line, path, lineno + 1)) {
    ++lineno;
    std::string_view text(line);
    // A byte-order mark at the start of the file is not part of a name.
    if (lineno == 1 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::size_t k = 0;
    while (k < text.size() && is_blank(text[k])) ++k;
    if (k < text.size() && text[k] == '#' && lineno == 1) {
      // A comment on the first line is the title of the data.
      std::string_view title = text.substr(k + 1);
      while (!title.empty() && is_blank(title.front())) title.remove_prefix(1);
      while (!title.empty() && (is_blank(title.back()) || title.back() == '\r'))
        title.remove_suffix(1);
      t.title = std::string(title);
    }
    if (k == text.size() || text[k] == '#') continue;
    split(text, fields);
    if (first) {
      first = false;
      // A header: no field is a number (an empty one is none either), and
      // at least one is not empty.
      bool header = false;
      for (const Field& fd : fields) {
        double v = 0;
        if (fd.text.empty()) continue;
        if (parse_number(fd.text, v) != NumberKind::NotNumber) {
          header = false;
          break;
        }
        header = true;
      }
      if (header) {
        // One separator after the last name is passed over; any other
        // empty field would be a column without a name.
        if (fields.size() > 1 && fields.back().text.empty()) {
          fields.pop_back();
          trailing_separator = true;
        }
        for (std::size_t c = 0; c < fields.size(); ++c)
          if (fields[c].text.empty())
            throw DataError(path + ", line " + std::to_string(lineno) + ", column " +
                            std::to_string(c + 1) +
                            ": the header line has no name for this column (two separators "
                            "in a row, or one at the start)");
      }
      t.columns = static_cast<int>(fields.size());
      t.values.assign(static_cast<std::size_t>(t.columns), {});
      if (header) {
        for (const Field& fd : fields) t.names.emplace_back(fd.text);
        continue;
      }
    }
    if (trailing_separator && static_cast<int>(fields.size()) == t.columns + 1 &&
        fields.back().text.empty())
      fields.pop_back();
    const int got = static_cast<int>(fields.size());
    const std::string shape = std::to_string(t.columns) + (t.names.empty() ? " values on its first row" : " names in its header");
    for (int c = 0; c < got && c < t.columns; ++c) {
      const std::string_view v = fields[static_cast<std::size_t>(c)].text;
      double x = 0;
      if (v.empty())
        throw DataError(where(lineno, c) + "missing value (the file has " + shape + ")");
      switch (parse_number(v, x)) {
        case NumberKind::Finite:
          t.values[static_cast<std::size_t>(c)].push_back(x);
          break;
        case NumberKind::NotFinite:
          throw DataError(where(lineno, c) + "'" + printable(v) +
                          "' is not a finite number (NaN and infinity cannot be fitted)");
        case NumberKind::NotNumber:
          throw DataError(where(lineno, c) + "'" + printable(v) + "' is not a number");
      }
    }
    if (got < t.columns)
      throw DataError(where(lineno, got) + "missing value: the row has " + std::to_string(got) +
                      " value" + (got == 1 ? "" : "s") + ", the file has " + shape);
    if (got == t.columns + 1 && fields.back().text.empty())
      throw DataError(where(lineno, t.columns) + "the row ends in a separator after its " +
                      std::to_string(t.columns) + " values (the file has " + shape + ")");
    if (got > t.columns)
      throw DataError(where(lineno, t.columns) + "extra value '" +
                      printable(fields[static_cast<std::size_t>(t.columns)].text) +
                      "': the row has " + std::to_string(got) + " values, the file has " + shape);
    t.lines.push_back(lineno);
    if (t.values[0].size() > MAX_ROWS)
      throw DataError(path + ", line " + std::to_string(lineno) + ": more than " +
                      std::to_string(MAX_ROWS) + " observations");
  }
  if (t.rows() == 0)
    throw DataError(path + ": no observations (" +
                    (t.names.empty() ? std::string("the file holds no row of numbers")
                                     : std::string("the header line is followed by no row")) +
                    ")");
  return t;
}

void check_positive(const DataTable& t, int column, const std::string& why) {
  const std::vector<double>& v = t.values[static_cast<std::size_t>(column)];
  for (std::size_t r = 0; r < v.size(); ++r) {
    if (v[r] > 0) continue;
    char num[40];
    std::snprintf(num, sizeof num, "%.15g", v[r]);
    throw DataError(t.file + ", line " + std::to_string(t.lines[r]) + ", " +
                    t.column_label(column) + ": " + num + " is not positive (" + why + ")");
  }
}

void check_not_negative(const DataTable& t, int column, const std::string& what) {
  const std::vector<double>& v = t.values[static_cast<std::size_t>(column)];
  for (std::size_t r = 0; r < v.size(); ++r) {
    if (!(v[r] < 0)) continue;
    char num[40];
    std::snprintf(num, sizeof num, "%.15g", v[r]);
    // A table without lines is a request's arrays: the element by its index.
    const std::string where =
        r < t.lines.size()
            ? t.file + ", line " + std::to_string(t.lines[r]) + ", " + t.column_label(column)
            : t.file + ", " + t.column_name(column) + "[" + std::to_string(r) + "]";
    throw DataError(where + ": " + num + " is negative (" + what + ")");
  }
}

}  // namespace drelk::fitcli
