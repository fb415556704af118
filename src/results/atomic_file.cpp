#include "results/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "records/io.h"

namespace drelk::results {

namespace {

// The temporary file being written (one at a time: the figures of a run
// are drawn one after another), for remove_unfinished_file.
std::string g_unfinished;

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  const std::filesystem::path p(path_);
  const std::string name = p.filename().string();
  const std::string folder = p.parent_path().string();
  std::string templ = (folder.empty() ? std::string() : folder + "/") + "." + name + ".XXXXXX";
  errno = 0;
  const int fd = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0) {
    const int err = errno != 0 ? errno : EIO;
    throw FileError(path_ + ": cannot create a temporary file in " +
                    (folder.empty() ? std::string("the current folder") : "'" + folder + "'") +
                    " for it: " + std::strerror(err));
  }
  // The mode of the file it replaces; a new file gets that of any output
  // file (0666 less the umask).
  struct stat st {};
  mode_t mode = 0;
  if (::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  (void)::fchmod(fd, mode);
  fd_ = fd;
  temp_ = templ;
  g_unfinished = temp_;
}

AtomicFile::~AtomicFile() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  if (g_unfinished == temp_) g_unfinished.clear();
}

void AtomicFile::commit() {
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    throw FileError(path_ + ": refused: it is a symbolic link; a result file is never written "
                            "through a link");
  errno = 0;
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    const int err = errno != 0 ? errno : EIO;
    throw FileError(path_ + ": cannot rename the complete file " + temp_ + " to " + path_ +
                    ": " + std::strerror(err));
  }
  if (g_unfinished == temp_) g_unfinished.clear();
  temp_.clear();
}

void remove_unfinished_file() {
  if (!g_unfinished.empty()) ::unlink(g_unfinished.c_str());
  g_unfinished.clear();
}

}  // namespace drelk::results
