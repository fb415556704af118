#include "batch/ordered_map.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "records/io.h"

namespace drelk::batch {

namespace {

// Reads the next line of `in` into `line` without its line end (LF, CR
// LF), straight from the input's buffer (glibc's FILE: the unread part
// lies between _IO_read_ptr and _IO_read_end, as getline reads it); false
// at the end of the input. Of a line longer than MAX_LINE_BYTES nothing is
// kept (`line` empty, `too_long` set): the reader goes on to its end
// without holding it. Throws InputError when the input cannot be read.
bool next_line(std::FILE* in, std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  bool any = false;
  for (;;) {
    if (in->_IO_read_ptr >= in->_IO_read_end) {
      // The buffer is empty: refill it through getc (which may wait for
      // the input), and take its byte.
      errno = 0;
      const int c = getc_unlocked(in);
      if (c == EOF) {
        if (std::ferror(in)) {
          const int e = errno;
          throw InputError(std::string("cannot read the requests: ") +
                           std::strerror(e != 0 ? e : EIO));
        }
        break;
      }
      any = true;
      if (c == '\n') break;
      if (!too_long) line += static_cast<char>(c);
    } else {
      const char* p = in->_IO_read_ptr;
      const std::size_t avail = static_cast<std::size_t>(in->_IO_read_end - p);
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', avail));
      const std::size_t take = nl != nullptr ? static_cast<std::size_t>(nl - p) : avail;
      any = true;
      if (!too_long) line.append(p, take);
      in->_IO_read_ptr += take + (nl != nullptr ? 1 : 0);
      if (nl != nullptr) break;
    }
    if (!too_long && line.size() > MAX_LINE_BYTES) {
      too_long = true;
      std::string().swap(line);
    }
  }
  if (!any) return false;
  if (!too_long && line.size() > MAX_LINE_BYTES) {
    too_long = true;
    std::string().swap(line);
  }
  std::size_t n = line.size();
  while (n > 0 && line[n - 1] == '\r') --n;
  line.resize(n);
  return true;
}

// Whether the input's buffer already holds the whole next line, so that
// reading it does not wait for the input (glibc's FILE: the unread part
// of its buffer lies between _IO_read_ptr and _IO_read_end).
bool line_buffered(std::FILE* in) {
  const char* p = in->_IO_read_ptr;
  const char* e = in->_IO_read_end;
  return p != nullptr && p < e && std::memchr(p, '\n', static_cast<std::size_t>(e - p)) != nullptr;
}

// One line in flight: read by the main thread, mapped by a worker, written
// by the main thread. A slot is reused for the line `window` places later
// once its result is written.
struct Slot {
  std::string line;
  long number = 0;
  bool too_long = false;
  std::string result;
  // The result is done: set by its worker (after the result, released),
  // read by whichever worker writes the oldest lines.
  std::atomic<bool> ready{false};
};

// The reader is the calling thread; the workers map lines, and the worker
// that finds the oldest line done writes it and every later one done, so
// that a result goes out while the reader waits for more input.
class Mapper {
 public:
  // Starts up to `workers` threads; the system may start fewer (a process
  // limit), and started() tells how many run.
  Mapper(std::FILE* in, std::FILE* out, int workers, const LineJob& job, int window)
      : in_(in),
        out_(out),
        job_(job),
        slots_(static_cast<std::size_t>(window)),
        refill_(std::max(1, window / 4)) {
    threads_.reserve(static_cast<std::size_t>(workers));
    for (int k = 0; k < workers; ++k) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    std::lock_guard<std::mutex> lock(m_);
    workers_ = static_cast<long>(threads_.size());
  }
  ~Mapper() { finish(); }
  int started() const { return static_cast<int>(threads_.size()); }

  MapCounts run() {
    MapCounts counts;
    const long W = static_cast<long>(slots_.size());
    // Lines read into the slots from next_read_ on and not yet handed to
    // the workers: the reader hands them over in groups, one lock for a
    // group, and a group grows only while its next line is already in
    // the input's buffer, so a slow input (a pipe fed line by line) is
    // never waited for with a line read and held back.
    long held_back = 0;
    bool end = false;
    while (!end) {
      long room = 0;
      {
        std::unique_lock<std::mutex> lock(m_);
        next_read_ += held_back;
        if (held_back > 1)
          work_cv_.notify_all();
        else if (held_back == 1)
          work_cv_.notify_one();
        held_back = 0;
        // Wait for free slots: the window is full until the oldest lines
        // held are written. The reader waits for a quarter of the window
        // at once rather than waking for every line written.
        if (next_read_ - next_write_ >= W) {
          reader_waiting_ = true;
          space_cv_.wait(lock, [&] { return next_read_ - next_write_ <= W - refill_ || error_; });
          reader_waiting_ = false;
        }
        if (error_) std::rethrow_exception(error_);
        room = std::min(W - (next_read_ - next_write_), workers_);
      }
      // The slots from next_read_ on are free: their previous lines were
      // written, and only this thread moves next_read_.
      for (long k = 0; k < room; ++k) {
        if (k > 0 && !line_buffered(in_)) break;
        Slot& s = slot(next_read_ + k);
        if (!next_line(in_, s.line, s.too_long)) {
          end = true;
          break;
        }
        s.number = ++counts.lines;
        ++held_back;
      }
    }
    if (held_back > 0) {
      std::lock_guard<std::mutex> lock(m_);
      next_read_ += held_back;
    }
    work_cv_.notify_all();
    // The end of the input: wait until every line held is written.
    std::unique_lock<std::mutex> lock(m_);
    reader_waiting_ = true;
    space_cv_.wait(lock, [&] { return next_write_ == next_read_ || error_; });
    reader_waiting_ = false;
    if (error_) std::rethrow_exception(error_);
    return counts;
  }

 private:
  Slot& slot(long seq) { return slots_[static_cast<std::size_t>(seq % static_cast<long>(slots_.size()))]; }

  // Writes the oldest lines while they are done; called with the lock
  // held by the one worker that set writing_, and returns with it held.
  void write_ready(std::unique_lock<std::mutex>& lock) {
    while (!error_ && next_write_ < next_read_ && slot(next_write_).ready.load()) {
      // The lines done from the oldest on are written from their slots,
      // which no other thread touches until next_write_ passes them.
      const long first = next_write_;
      long last = first;
      while (last < next_read_ && slot(last).ready.load()) ++last;
      lock.unlock();
      std::exception_ptr failure;
      errno = 0;
      for (long seq = first; seq < last; ++seq) {
        const std::string& r = slot(seq).result;
        if (std::fwrite(r.data(), 1, r.size(), out_) != r.size() || std::fputc('\n', out_) == EOF) {
          failure = write_error();
          break;
        }
      }
      if (!failure && std::fflush(out_) != 0) failure = write_error();
      lock.lock();
      // The slots are free for the reader; each keeps its result's buffer
      // for the line that comes into it.
      for (long seq = first; seq < last; ++seq) slot(seq).ready.store(false, std::memory_order_relaxed);
      next_write_ = last;
      oldest_.store(last);
      const long held = next_read_ - next_write_;
      if (reader_waiting_ && (held <= static_cast<long>(slots_.size()) - refill_ || held == 0))
        space_cv_.notify_one();
      if (failure && !error_) error_ = failure;
    }
  }

  static std::exception_ptr write_error() {
    const int e = errno;
    return std::make_exception_ptr(
        FileError(std::string("cannot write the results: ") + std::strerror(e != 0 ? e : EIO)));
  }

  // A worker takes a run of consecutive lines at once, a share of those
  // waiting (one when few wait, so that a slow input is fitted line by
  // line as it comes), and maps them with the lock released: one lock for
  // the run instead of one per line. Each line is marked done as soon as
  // it is, without the lock; the worker that finishes the oldest line not
  // yet written takes the lock and writes it with every later one done,
  // so no line waits for the rest of a run (a slow line after it).
  void work() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      work_cv_.wait(lock, [&] { return stop_ || next_job_ < next_read_; });
      if (stop_) return;
      const long waiting = next_read_ - next_job_;
      const long run = std::clamp(waiting / workers_, 1L, MAX_RUN);
      const long first = next_job_;
      next_job_ += run;
      lock.unlock();
      std::exception_ptr failure;
      for (long seq = first; seq < first + run; ++seq) {
        Slot& s = slot(seq);
        s.result.clear();
        try {
          job_(s.line, s.number, s.too_long, s.result);
        } catch (...) {
          failure = std::current_exception();
          break;
        }
        // Done; then whether it is the oldest line not written. With
        // both sequentially consistent, of this worker and one writing
        // the lines before it (which moves oldest_, then reads ready) at
        // least one sees the other: the line is never left unwritten.
        s.ready.store(true);
        if (oldest_.load() == seq) {
          lock.lock();
          publish(lock);
          lock.unlock();
        }
      }
      lock.lock();
      if (failure) {
        if (!error_) error_ = failure;
        space_cv_.notify_all();
        continue;
      }
    }
  }

  // Writes the oldest lines done, unless another worker is writing them
  // (it reads every ready mark again once it has the lock back). Called
  // with the lock held.
  void publish(std::unique_lock<std::mutex>& lock) {
    if (writing_) return;
    writing_ = true;
    write_ready(lock);
    writing_ = false;
    if (error_) space_cv_.notify_all();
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
  long workers_ = 0;  // the workers started
  // The reader, once the window is full, waits until refill_ slots are free.
  const long refill_;
  static constexpr long MAX_RUN = 8;  // the most lines a worker takes at once
  bool reader_waiting_ = false;       // the reader waits for free slots
  std::vector<std::thread> threads_;
  std::mutex m_;
  // work_cv_: a line to map (or the end); space_cv_: a line written, a
  // slot free (or an error).
  std::condition_variable work_cv_, space_cv_;
  // Sequence numbers (from 0) of the next line to read, to map, to write.
  long next_read_ = 0, next_job_ = 0, next_write_ = 0;
  // next_write_, also read without the lock by a worker that has just
  // finished a line.
  std::atomic<long> oldest_{0};
  bool writing_ = false;  // a worker is writing the oldest lines
  bool stop_ = false;
  std::exception_ptr error_;
};

}  // namespace

namespace {

// One worker: every line read, mapped and written on the calling thread,
// with no thread to hand it to and nothing to wait for.
MapCounts serial_map(std::FILE* in, std::FILE* out, const LineJob& job) {
  MapCounts counts;
  std::string line, r;
  bool too_long = false;
  while (next_line(in, line, too_long)) {
    r.clear();
    job(line, ++counts.lines, too_long, r);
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
                      int window, const WorkersStarted& started) {
  if (workers <= 1) return serial_map(in, out, job);
  if (window <= 0) window = 64 * workers;
  Mapper mapper(in, out, workers, job, window);
  if (mapper.started() < workers && started) started(std::max(1, mapper.started()));
  // No thread at all: every line on the calling thread.
  if (mapper.started() == 0) return serial_map(in, out, job);
  return mapper.run();
}

}  // namespace drelk::batch
