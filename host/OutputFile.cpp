#include "host/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/rtl/Files.h"

namespace grumlet::host {

namespace {

// True when `a` and `b` name the same file (after symbolic links; hard links included).
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

std::string SystemReason(int code) { return std::strerror(code); }

std::string OutputIsAnInput(const std::string& output,
                            const std::vector<std::pair<std::string, std::string>>& inputs) {
  for (const auto& [input, what] : inputs)
    if (SameFile(output, input))
      return "the output \"" + output + "\" is the " + what + " \"" + input + "\"; name another file";
  return {};
}

bool IsStandardOutput(const std::string& output) {
  struct stat so {
  }, sn{};
  return ::fstat(STDOUT_FILENO, &so) == 0 && ::stat(output.c_str(), &sn) == 0 && so.st_dev == sn.st_dev &&
         so.st_ino == sn.st_ino;
}

bool OutputFile::Create(const std::string& name, std::string& error, const char* seekingKind) {
  m_name = name;
  struct stat st {};
  // Something that is neither a file nor a folder (a device, a FIFO, the pipe or terminal that
  // /dev/stdout leads to) is opened through the name itself: the link into /proc/self/fd of a
  // pipe leads to "pipe:[N]", a name no file can be made beside.
  if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    auto refuse = [&](const char* what) {
      error = "cannot write \"" + name + "\": " + seekingKind + " needs a regular file, and this is " + what;
      return false;
    };
    // Refused before it is opened: opening a FIFO waits for a reader.
    if (seekingKind && S_ISFIFO(st.st_mode)) return refuse("a pipe");
    if (seekingKind && S_ISSOCK(st.st_mode)) return refuse("a socket");
    m_fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
    if (m_fd < 0) {
      error = "cannot write \"" + name + "\": " + SystemReason(errno);
      return false;
    }
    // A device that cannot go back (a terminal) cannot take the header written last; /dev/null
    // can.
    if (seekingKind && ::lseek(m_fd, 0, SEEK_CUR) < 0) {
      const bool terminal = ::isatty(m_fd) == 1;
      ::close(m_fd);
      m_fd = -1;
      return refuse(terminal ? "a terminal" : "a device that cannot seek");
    }
    return true;
  }
  if (int reason = 0; !rtl::LinkTarget(name, m_target, reason)) {
    error = "cannot write \"" + name + "\": " + SystemReason(reason);
    return false;
  }
  const bool exists = ::stat(m_target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    error = "cannot write \"" + name + "\": " + SystemReason(EISDIR);
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // Made there since the look above.
    error = "cannot write \"" + name + "\": it is not a regular file";
    return false;
  }
  // The rename would replace a file this process may not write: it is refused as writing it
  // directly would be.
  if (exists && ::access(m_target.c_str(), W_OK) != 0) {
    error = "cannot write \"" + name + "\": " + SystemReason(errno);
    return false;
  }
  const size_t slash = m_target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : m_target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
  // A new file gets the permissions the process's umask leaves of 0666, as any new file does.
  static std::atomic<unsigned> counter{0};
  std::string temp;
  for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
    temp = folder + "." + base + ".partial-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1));
    m_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_fd < 0 && errno != EEXIST) break;
  }
  if (m_fd < 0) {
    error = "cannot write \"" + name + "\": " + SystemReason(errno);
    return false;
  }
  m_temp = temp;
  // The finished file keeps the permissions of the one it replaces.
  if (exists) (void)::fchmod(m_fd, st.st_mode & 07777);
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
