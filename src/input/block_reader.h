// A file read in large blocks through its descriptor: lines and the rest
// of the file without a stdio call (and its lock) per character. Each
// block is one read() of what the file has ready, so a pipe or a FIFO
// hands over its lines as they come, as the stream did.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace drelk {

class BlockReader {
 public:
  static constexpr std::size_t BLOCK = std::size_t{1} << 18;

  explicit BlockReader(std::FILE* f) : fd_(f != nullptr ? fileno(f) : -1) {}

  enum class Got { Line, End, TooLong, Error };

  // The next line without its line end in line: LF, CR LF and CR alone
  // each end a line (the LF after a CR is passed over when the next line
  // is read, so that a pipe is never read beyond the line it ends). End when the file has ended and nothing was read; TooLong
  // when the line holds more than max characters (those read are kept);
  // Error when the file cannot be read and nothing was read (error()
  // tells the errno). A line cut short by the end of the file, or by an
  // error, is a Line.
  Got next_line(std::string& line, std::size_t max) {
    line.clear();
    bool any = false;
    for (;;) {
      if (pos_ == end_ && !fill()) {
        if (any) return Got::Line;
        return error_ != 0 ? Got::Error : Got::End;
      }
      if (after_cr_) {
        after_cr_ = false;
        if (buf_[pos_] == '\n') {
          ++pos_;
          continue;
        }
      }
      any = true;
      const char* s = buf_.data() + pos_;
      const std::size_t n = end_ - pos_;
      std::size_t take = 0;
      while (take < n && s[take] != '\n' && s[take] != '\r') ++take;
      if (line.size() + take > max) {
        line.append(s, max - line.size());
        return Got::TooLong;
      }
      line.append(s, take);
      pos_ += take;
      if (take < n) {
        after_cr_ = s[take] == '\r';
        ++pos_;
        return Got::Line;
      }
    }
  }

  // Whether the rest of the file holds anything but separators (blanks,
  // tabs, commas, line ends); reads up to the first such character.
  bool rest_has_data() {
    for (;;) {
      if (pos_ == end_ && !fill()) return false;
      for (; pos_ < end_; ++pos_) {
        const char c = buf_[pos_];
        if (c != ' ' && c != '\t' && c != ',' && c != '\r' && c != '\n') return true;
      }
    }
  }

  // Back to the start of the file; false when it cannot be (a pipe).
  bool rewind() {
    if (fd_ < 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return false;
    pos_ = end_ = 0;
    error_ = 0;
    after_cr_ = false;
    return true;
  }

  // The errno of the failed read (0: none).
  int error() const { return error_; }

 private:
  // The next block; false at the end of the file or on an error.
  bool fill() {
    if (fd_ < 0) return false;
    if (buf_.empty()) buf_.resize(BLOCK);
    for (;;) {
      const ssize_t r = ::read(fd_, buf_.data(), buf_.size());
      if (r > 0) {
        pos_ = 0;
        end_ = static_cast<std::size_t>(r);
        return true;
      }
      if (r == 0) return false;
      if (errno != EINTR) {
        error_ = errno;
        return false;
      }
    }
  }

  int fd_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, end_ = 0;
  int error_ = 0;
  bool after_cr_ = false;  // the last line ended in a CR: an LF next is its end too
};

}  // namespace drelk
