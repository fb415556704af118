// Expected console text and file bytes built from records, each record
// written as its layout gives it (first character included, as a file
// holds it). One record text then serves both destinations: a file keeps
// the record whole with CR LF; the console drops the first (control)
// character and starts every record after the very first on a new line,
// and a console read completes an open line.
#pragma once

#include <string>
#include <vector>

namespace drelk::test {

using Records = std::vector<std::string>;

// A console read in a list of records for console_text: it completes an
// open line.
inline const std::string READ = "\x01READ";

// The console as the user sees it, built record by record.
class ExpectedConsole {
 public:
  // first = false: something was written before, so the first record
  // added here starts a new line too.
  explicit ExpectedConsole(bool first = true) : started_(!first), open_(!first) {}

  ExpectedConsole& rec(const std::string& r) {
    if (started_) text_ += "\r\n";
    started_ = true;
    if (!r.empty()) text_ += r.substr(1);
    open_ = true;
    return *this;
  }
  ExpectedConsole& recs(const Records& rs) {
    for (const auto& r : rs) rec(r);
    return *this;
  }
  ExpectedConsole& read() {
    if (open_) text_ += "\r\n";
    open_ = false;
    return *this;
  }
  // A pause: the message on a line of its own, then one line is read.
  ExpectedConsole& pause(const std::string& message) {
    read();
    text_ += message + "\r\n";
    started_ = true;
    return *this;
  }
  ExpectedConsole& stop() {
    read();
    text_ += "Stop - Program terminated.\r\n";
    return *this;
  }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
  bool started_ = false;
  bool open_ = false;
};

// Console bytes of a sequence of records, with READ marking console reads.
inline std::string console_text(const Records& items, bool first = true) {
  ExpectedConsole c(first);
  for (const std::string& r : items) {
    if (r == READ) {
      c.read();
    } else {
      c.rec(r);
    }
  }
  return c.str();
}

// File bytes of a sequence of records: every record followed by CR LF.
inline std::string file_text(const Records& records) {
  std::string t;
  for (const auto& r : records) t += r + "\r\n";
  return t;
}

// The console lines of records, without their control characters.
inline Records console_lines(const Records& records) {
  Records v;
  for (const auto& r : records) v.push_back(r.empty() ? r : r.substr(1));
  return v;
}

// Splits file bytes into records (without the CR LF).
inline Records records_of(const std::string& bytes) {
  Records r;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t e = bytes.find("\r\n", pos);
    if (e == std::string::npos) {
      r.push_back(bytes.substr(pos));
      break;
    }
    r.push_back(bytes.substr(pos, e - pos));
    pos = e + 2;
  }
  return r;
}

}  // namespace drelk::test
