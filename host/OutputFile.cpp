#include "host/OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace grumlet::host {

namespace {

// The file `name` leads to: through realpath where it exists, else by following the symbolic
// links at its end (a link that dangles names the file it would lead to). False with the
// system's reason for a chain of links that never ends.
bool LinkTarget(const std::string& name, std::string& target, int& reason) {
  if (char* resolved = ::realpath(name.c_str(), nullptr)) {
    target = resolved;
    std::free(resolved);
    return true;
  }
  target = name;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(target.c_str(), buf, sizeof buf);
    if (hops == 40 || n <= 0 || n == static_cast<ssize_t>(sizeof buf)) {
      reason = n < 0 ? errno : n == static_cast<ssize_t>(sizeof buf) ? ENAMETOOLONG : ELOOP;
      return false;
    }
    const std::string to(buf, static_cast<size_t>(n));
    const size_t slash = target.rfind('/');
    target = to[0] == '/' || slash == std::string::npos ? to : target.substr(0, slash + 1) + to;
  }
}

}  // namespace

std::string SystemReason(int code) { return std::strerror(code); }

bool OutputFile::Create(const std::string& name, std::string& error) {
  m_name = name;
  if (int reason = 0; !LinkTarget(name, m_target, reason)) {
    error = "cannot write \"" + name + "\": " + SystemReason(reason);
    return false;
  }
  struct stat st {};
  const bool exists = ::stat(m_target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    error = "cannot write \"" + name + "\": " + SystemReason(EISDIR);
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    m_fd = ::open(m_target.c_str(), O_WRONLY | O_CLOEXEC);
    if (m_fd < 0) {
      error = "cannot write \"" + name + "\": " + SystemReason(errno);
      return false;
    }
    return true;
  }
  const size_t slash = m_target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : m_target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
  std::string pattern = folder + "." + base + ".partial-XXXXXX";
  m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (m_fd < 0) {
    error = "cannot write \"" + name + "\": " + SystemReason(errno);
    return false;
  }
  m_temp = pattern;
  // The finished file gets the target's permissions, or those a new file would get.
  mode_t mode = st.st_mode & 07777;
  if (!exists) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(m_fd, mode);
  return true;
}

bool OutputFile::Write(const void* data, size_t size, std::string& error) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(m_fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "writing \"" + m_name + "\" failed: " + SystemReason(n < 0 ? errno : EIO);
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool OutputFile::Commit(std::string& error) {
  const int fd = m_fd;
  m_fd = -1;
  if (m_temp.empty()) {
    if (::close(fd) != 0) {
      error = "writing \"" + m_name + "\" failed: " + SystemReason(errno);
      return false;
    }
    return true;
  }
  if (::fsync(fd) != 0) {
    error = "writing \"" + m_name + "\" failed: " + SystemReason(errno);
    ::close(fd);
    return false;
  }
  if (::close(fd) != 0) {
    error = "writing \"" + m_name + "\" failed: " + SystemReason(errno);
    return false;
  }
  if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
    error = "cannot write \"" + m_name + "\": " + SystemReason(errno);
    return false;
  }
  m_temp.clear();
  return true;
}

void OutputFile::Discard() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (!m_temp.empty()) ::unlink(m_temp.c_str());
  m_temp.clear();
}

}  // namespace grumlet::host
