#include "results/figure_writer.h"

#include <fcntl.h>
#include <plplot/plplot.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/io.h"
#include "results/atomic_file.h"
#include "results/figure_scene.h"
#include "view/fit_view.h"

namespace drelk::results {

std::string figure_path(const std::string& base, int k) {
  if (k <= 1) return base;
  const std::size_t slash = base.find_last_of('/');
  const std::size_t dot = base.find_last_of('.');
  std::string tag = "-";  // built apart: g++ 12 -O2 warns falsely (-Wrestrict) on "-" + string
  tag += std::to_string(k);
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1))
    return base + tag;
  return base.substr(0, dot) + tag + base.substr(dot);
}

std::string figure_device(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos) return {};
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "svg") return "svg";
  if (ext == "png") return "pngcairo";
  if (ext == "pdf") return "pdfcairo";
  return {};
}

namespace {

// The output file as a C stream for PLplot: every write goes through
// write(2), and a failed write or close is remembered, so that a full disk
// is reported like any output file that fails.
// PLplot's SVG driver names only the generic family of its text; the
// figure names the font the PNG and PDF are drawn with first, so that a
// browser and Inkscape show the same letters where it is installed.
constexpr std::string_view SVG_FAMILY = "font-family=\"sans-serif\"";
constexpr std::string_view SVG_FONT = "font-family=\"DejaVu Sans, sans-serif\"";

struct OutFile {
  int fd = -1;
  int error = 0;
  // SVG text: the family named as above. The last bytes of a write that
  // may begin the family attribute wait in `carry` for the next write.
  bool svg_font = false;
  std::string carry;
};

bool write_all(OutFile& f, const char* buf, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(f.fd, buf + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (f.error == 0) f.error = errno;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

ssize_t out_write(void* cookie, const char* buf, size_t size) {
  OutFile& f = *static_cast<OutFile*>(cookie);
  if (!f.svg_font) return write_all(f, buf, size) ? static_cast<ssize_t>(size) : -1;
  std::string text = std::move(f.carry);
  text.append(buf, size);
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t at = 0;
  for (std::size_t k; (k = text.find(SVG_FAMILY, at)) != std::string::npos;) {
    out.append(text, at, k - at);
    out += SVG_FONT;
    at = k + SVG_FAMILY.size();
  }
  // Keep back what could be the start of the attribute split by the write.
  const std::size_t keep = std::min(text.size() - at, SVG_FAMILY.size() - 1);
  out.append(text, at, text.size() - at - keep);
  f.carry.assign(text, text.size() - keep, keep);
  return write_all(f, out.data(), out.size()) ? static_cast<ssize_t>(size) : -1;
}

int out_close(void* cookie) {
  OutFile& f = *static_cast<OutFile*>(cookie);
  if (f.fd >= 0 && !f.carry.empty()) write_all(f, f.carry.data(), f.carry.size());
  f.carry.clear();
  if (f.fd >= 0 && ::close(f.fd) != 0 && f.error == 0) f.error = errno;
  f.fd = -1;
  return 0;
}

// PLplot ends the process on a fatal error of its own (none is expected,
// since the device is checked and the file opened here): the exit status
// is then that of an output file error.
int plplot_exit(const char* message) {
  std::fprintf(stderr, "drelk: output file error: figure: %s\n", message);
  remove_unfinished_file();
  return 3;
}

// PLplot's own complaints (an operation it refused, "*** PLPLOT ERROR,
// ABORTING OPERATION ***" on standard error by default) are kept here
// instead, so that a figure missing a part is reported as a failed
// figure rather than written with raw messages. PLplot draws one stream
// at a time; so does the program.
std::string plplot_complaints;
void plplot_abort(const char* message) {
  if (plplot_complaints.size() < 400) {
    if (!plplot_complaints.empty()) plplot_complaints += "; ";
    plplot_complaints += message != nullptr ? message : "(no message)";
  }
}

// Whether `count` more descriptors can be opened now (PLplot opens its
// driver files while it looks for a device).
int free_descriptors_error(int count) {
  std::vector<int> fds;
  int err = 0;
  for (int k = 0; k < count && err == 0; ++k) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) err = errno;
    else fds.push_back(fd);
  }
  for (int fd : fds) ::close(fd);
  return err;
}

bool device_installed(const std::string& dev) {
  // PLplot fills arrays of the caller, n holding their size on entry.
  std::vector<const char*> menu_list(256, nullptr), name_list(256, nullptr);
  const char** menus = menu_list.data();
  const char** names = name_list.data();
  int n = static_cast<int>(name_list.size());
  plgDevs(&menus, &names, &n);
  n = std::min(n, static_cast<int>(name_list.size()));
  for (int k = 0; k < n; ++k)
    if (names[k] != nullptr && dev == names[k]) return true;
  return false;
}

}  // namespace

void draw_figure(const FitReport& r, const std::string& path, const RunInfo& info) {
  const std::string dev = figure_device(path);
  if (dev.empty())
    throw FileError(path + ": a figure needs a file name ending in .svg, .png or .pdf");
  const std::string refusal = log_axis_refusal(r, info.figure.log_x, info.figure.log_y);
  if (!refusal.empty()) throw FigureUsageError(refusal);
  const Figure f = gather(r, info, dev);

  draw_into_file(path, dev, f.page_w, f.page_h, [&] { draw(f); });
}

void draw_into_file(const std::string& path, const std::string& dev, double page_w,
                    double page_h, const std::function<void()>& draw_page) {
  plsexit(&plplot_exit);
  plsabort(&plplot_abort);
  plplot_complaints.clear();
  // A FIFO (with a reader) or a device in the figure's place is written as
  // it is; a regular file is written whole or not at all (a temporary file
  // renamed into place), so that a failed figure leaves no truncated file.
  OutFile out;
  std::unique_ptr<AtomicFile> whole;
  struct stat st {};
  const bool there = ::lstat(path.c_str(), &st) == 0;
  if (there && S_ISLNK(st.st_mode))
    throw FileError(path + ": refused: it is a symbolic link; a result file is never written "
                           "through a link");
  if (there && !S_ISREG(st.st_mode)) {
    errno = 0;
    out.fd = open_result_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
    if (out.fd < 0) {
      const std::string why = open_failure(errno);
      throw FileError(path + ": cannot create " + path + ": " + why);
    }
  } else {
    whole = std::make_unique<AtomicFile>(path);
    out.fd = whole->fd();
  }
  // PLplot finds its devices by reading its driver files (three at a
  // time): without descriptors for them it would take the device for
  // missing and print errors of its own.
  if (const int e = free_descriptors_error(3); e != 0) {
    ::close(out.fd);
    throw FileError(path + ": cannot open the figure: the driver files of PLplot cannot be " +
                    "opened: " + std::strerror(e));
  }
  if (!device_installed(dev)) {
    ::close(out.fd);
    throw FileError(path + ": the PLplot driver " + dev +
                    " is not installed (Debian package " +
                    (dev == "svg" ? "libplplot17" : "plplot-driver-cairo") + ")");
  }
  out.svg_font = dev == "svg";
  cookie_io_functions_t io{nullptr, &out_write, nullptr, &out_close};
  std::FILE* stream = fopencookie(&out, "w", io);
  if (stream == nullptr) {
    const int e = errno;
    ::close(out.fd);
    throw FileError(path + ": cannot write " + path + ": " + std::strerror(e));
  }

  plsdev(dev.c_str());
  plsfile(stream);  // PLplot closes the stream at plend
  plspage(0.0, 0.0, static_cast<PLINT>(page_w), static_cast<PLINT>(page_h), 0, 0);
  plscolbg(255, 255, 255);
  plscmap0n(16);
  plinit();
  pladv(0);
  draw_page();
  plend();
  if (out.fd >= 0) std::fclose(stream);  // the driver did not close it
  if (out.error != 0)
    throw FileError(path + ": cannot write " + path + ": " + std::strerror(out.error));
  if (!plplot_complaints.empty()) {
    // The AtomicFile, not committed, removes what was written.
    std::string why;
    why.swap(plplot_complaints);
    throw FileError(path + ": the figure could not be drawn whole (PLplot: " + why +
                    "); nothing was written");
  }
  if (whole != nullptr) whole->commit();
}

void FigureWriter::write(const FitReport& r) {
  ++count_;
  const std::string path = figure_path(base_, count_);
  refuse_input_file(path, r, info_);
  draw_figure(r, path, info_);
}

}  // namespace drelk::results
