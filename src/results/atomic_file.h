// A result file that is either whole or absent: its content goes to a
// temporary file in the same folder, which takes the file's name only
// once it is complete (rename(2) replaces the name in one step), so that
// a write that fails part-way (a full disk, a file-size limit) leaves
// neither a truncated file nor a damaged older file of that name.
#pragma once

#include <string>

namespace drelk::results {

class AtomicFile {
 public:
  // Creates the temporary file ".NAME.XXXXXX" beside `path` (mode that of
  // the file it replaces, or 0666 less the umask for a new one). Throws
  // FileError naming `path` when it cannot be created.
  explicit AtomicFile(std::string path);
  // Removes the temporary file unless commit() gave it the name.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // The descriptor to write; the caller closes it (before commit()).
  int fd() const { return fd_; }
  const std::string& temporary() const { return temp_; }
  // Gives the complete temporary file the name: a symbolic link put in
  // its place meanwhile is refused (never replaced). Throws FileError.
  void commit();

 private:
  std::string path_;
  std::string temp_;  // empty once renamed or removed
  int fd_ = -1;
};

// Removes the temporary file of the AtomicFile being written, if any (for
// a library that ends the process on a fatal error of its own).
void remove_unfinished_file();

}  // namespace drelk::results
