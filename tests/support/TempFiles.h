// Test helpers of the run-time layer's file tests: a fresh folder that is removed with its files
// afterwards, and raw whole-file reads and writes that bypass the code under test.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace grumlet::rtl::test {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/grumlet-rtl-XXXXXX";
    m_path = ::mkdtemp(tmpl);
    m_path += "/";
  }
  ~TempDir() {
    ::chmod(m_path.c_str(), 0700);  // a test may have made the folder read-only
    std::system(("rm -rf '" + m_path + "'").c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + name; }
  // The entries in the folder, "." and ".." and hidden ones left out.
  int Count() const {
    int n = 0;
    if (DIR* d = ::opendir(m_path.c_str())) {
      while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
      ::closedir(d);
    }
    return n;
  }

 private:
  std::string m_path;
};

inline void WriteRaw(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

inline std::string ReadRaw(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace grumlet::rtl::test
