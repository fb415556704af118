#include "batch/ordered_map.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "records/io.h"

namespace drelk::batch {

namespace {

// Reads the next line of `in` into `line` without its line end (LF, CR
// LF), through the buffer of getline; false at the end of the input.
// Throws InputError when the input cannot be read.
bool next_line(std::FILE* in, char*& buf, std::size_t& cap, std::string& line) {
  errno = 0;
  const ssize_t len = ::getline(&buf, &cap, in);
  if (len < 0) {
    if (std::ferror(in)) {
      const int e = errno;
      throw InputError(std::string("cannot read the requests: ") + std::strerror(e != 0 ? e : EIO));
    }
    return false;
  }
  std::size_t n = static_cast<std::size_t>(len);
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) --n;
  line.assign(buf, n);
  return true;
}

// One line in flight: read by the main thread, mapped by a worker, written
// by the main thread. A slot is reused for the line `window` places later
// once its result is written.
struct Slot {
  std::string line;
  long number = 0;
  std::string result;
  bool ready = false;
};

// The reader is the calling thread; the workers map lines, and the worker
// that finds the oldest line done writes it and every later one done, so
// that a result goes out while the reader waits for more input.
class Mapper {
 public:
  Mapper(std::FILE* in, std::FILE* out, int workers, const LineJob& job, int window)
      : in_(in), out_(out), job_(job), slots_(static_cast<std::size_t>(window)) {
    threads_.reserve(static_cast<std::size_t>(workers));
    try {
      for (int k = 0; k < workers; ++k) threads_.emplace_back([this] { work(); });
    } catch (...) {
      finish();
      throw;
    }
  }
  ~Mapper() { finish(); }

  MapCounts run() {
    char* buf = nullptr;
    std::size_t cap = 0;
    struct Free {
      char*& p;
      ~Free() { std::free(p); }
    } free_buf{buf};
    MapCounts counts;
    const long W = static_cast<long>(slots_.size());
    for (;;) {
      {
        // Wait for a free slot: the window is full until the oldest line
        // held is written.
        std::unique_lock<std::mutex> lock(m_);
        space_cv_.wait(lock, [&] { return next_read_ - next_write_ < W || error_; });
        if (error_) std::rethrow_exception(error_);
      }
      // The slot of next_read_ is free: its previous line was written.
      Slot& s = slot(next_read_);
      if (!next_line(in_, buf, cap, s.line)) break;
      s.number = ++counts.lines;
      {
        std::lock_guard<std::mutex> lock(m_);
        ++next_read_;
      }
      work_cv_.notify_one();
    }
    // The end of the input: wait until every line held is written.
    std::unique_lock<std::mutex> lock(m_);
    space_cv_.wait(lock, [&] { return next_write_ == next_read_ || error_; });
    if (error_) std::rethrow_exception(error_);
    return counts;
  }

 private:
  Slot& slot(long seq) { return slots_[static_cast<std::size_t>(seq % static_cast<long>(slots_.size()))]; }

  // Writes the oldest lines while they are done; called with the lock
  // held by the one worker that set writing_, and returns with it held.
  void write_ready(std::unique_lock<std::mutex>& lock) {
    std::vector<std::string>& batch = pending_;
    while (!error_ && next_write_ < next_read_ && slot(next_write_).ready) {
      batch.clear();
      while (next_write_ < next_read_ && slot(next_write_).ready) {
        Slot& s = slot(next_write_);
        batch.emplace_back(std::move(s.result));
        s.result.clear();
        s.ready = false;
        ++next_write_;
      }
      lock.unlock();
      space_cv_.notify_one();
      std::exception_ptr failure;
      errno = 0;
      for (const std::string& r : batch) {
        if (std::fwrite(r.data(), 1, r.size(), out_) != r.size() || std::fputc('\n', out_) == EOF) {
          failure = write_error();
          break;
        }
      }
      if (!failure && std::fflush(out_) != 0) failure = write_error();
      lock.lock();
      if (failure && !error_) error_ = failure;
    }
  }

  static std::exception_ptr write_error() {
    const int e = errno;
    return std::make_exception_ptr(
        FileError(std::string("cannot write the results: ") + std::strerror(e != 0 ? e : EIO)));
  }

  void work() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      work_cv_.wait(lock, [&] { return stop_ || next_job_ < next_read_; });
      if (stop_) return;
      const long seq = next_job_++;
      Slot& s = slot(seq);
      lock.unlock();
      std::string result;
      std::exception_ptr failure;
      try {
        result = job_(s.line, s.number);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      if (failure) {
        if (!error_) error_ = failure;
        space_cv_.notify_all();
        continue;
      }
      s.result = std::move(result);
      s.ready = true;
      if (seq == next_write_ && !writing_) {
        writing_ = true;
        write_ready(lock);
        writing_ = false;
        if (error_) space_cv_.notify_all();
      }
    }
  }

  void finish() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }

  std::FILE* in_;
  std::FILE* out_;
  const LineJob& job_;
  std::vector<Slot> slots_;
  std::vector<std::string> pending_;  // the lines a writer takes out at once
  std::vector<std::thread> threads_;
  std::mutex m_;
  // work_cv_: a line to map (or the end); space_cv_: a line written, a
  // slot free (or an error).
  std::condition_variable work_cv_, space_cv_;
  // Sequence numbers (from 0) of the next line to read, to map, to write.
  long next_read_ = 0, next_job_ = 0, next_write_ = 0;
  bool writing_ = false;  // a worker is writing the oldest lines
  bool stop_ = false;
  std::exception_ptr error_;
};

}  // namespace

namespace {

// One worker: every line read, mapped and written on the calling thread,
// with no thread to hand it to and nothing to wait for.
MapCounts serial_map(std::FILE* in, std::FILE* out, const LineJob& job) {
  char* buf = nullptr;
  std::size_t cap = 0;
  struct Free {
    char*& p;
    ~Free() { std::free(p); }
  } free_buf{buf};
  MapCounts counts;
  std::string line;
  while (next_line(in, buf, cap, line)) {
    const std::string r = job(line, ++counts.lines);
    errno = 0;
    if (std::fwrite(r.data(), 1, r.size(), out) != r.size() || std::fputc('\n', out) == EOF ||
        std::fflush(out) != 0) {
      const int e = errno;
      throw FileError(std::string("cannot write the results: ") + std::strerror(e != 0 ? e : EIO));
    }
  }
  return counts;
}

}  // namespace

MapCounts ordered_map(std::FILE* in, std::FILE* out, int workers, const LineJob& job,
                      int window) {
  if (workers <= 1) return serial_map(in, out, job);
  if (window <= 0) window = 16 * workers;
  Mapper mapper(in, out, workers, job, window);
  return mapper.run();
}

}  // namespace drelk::batch
