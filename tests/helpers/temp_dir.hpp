#pragma once
// A fresh directory, removed with its content by the destructor, so a failed assertion
// leaves nothing behind. All of a test process's directories are made in one folder named
// after its pid ($TMPDIR/scrap-tests/PID); the next test process removes the folders of
// processes that are gone, so a test killed at its time limit leaves nothing for long.

#include <string>

namespace testing_support {

class TempDir {
 public:
  // Throws std::runtime_error when no directory can be made.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes `content` to `name` (which may hold subfolders, made as needed) inside the
  // directory; returns the file's full path.
  std::string write(const std::string& name, const std::string& content = {}) const;

 private:
  std::string path_;
};

}  // namespace testing_support
