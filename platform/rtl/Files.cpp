#include "platform/rtl/Files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace grumlet::rtl {

namespace {

std::string ErrnoText(int err) {
  char buf[256];
  // The GNU strerror_r returns the message (possibly not in buf).
  return std::string(strerror_r(err, buf, sizeof buf));
}

size_t FileNameStart(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

size_t ExtStart(std::string_view path) {
  const size_t nameStart = FileNameStart(path);
  const size_t dot = path.rfind('.');
  return (dot == std::string_view::npos || dot < nameStart) ? path.size() : dot;
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DeleteFile(const std::string& path) { return !path.empty() && ::unlink(path.c_str()) == 0; }

bool FileIsWritable(const std::string& path) { return !path.empty() && ::access(path.c_str(), W_OK) == 0; }

std::string ExtractFilePath(std::string_view path) {
  return std::string(path.substr(0, FileNameStart(path)));
}

std::string ExtractFileName(std::string_view path) { return std::string(path.substr(FileNameStart(path))); }

std::string ExtractFileExt(std::string_view path) { return std::string(path.substr(ExtStart(path))); }

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  return std::string(path.substr(0, ExtStart(path))) + std::string(ext);
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string r(path);
  if (r.empty() || r.back() != '/') r += '/';
  return r;
}

ReadResult ReadWholeFile(const std::string& path, std::string& data, std::string& error, size_t maxBytes) {
  data.clear();
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come; the type is
  // checked on the open descriptor right after.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return ReadResult::NotFound;
    error = "Cannot open file \"" + path + "\": " + ErrnoText(err);
    return ReadResult::Failed;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "\"" + path + "\" is not a regular file";
    return ReadResult::Failed;
  }
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    ::close(fd);
    error = "File \"" + path + "\" is too large (" + std::to_string(st.st_size) + " bytes; the limit is " +
            std::to_string(maxBytes) + "): it is not read";
    return ReadResult::Failed;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      data.clear();
      error = "Cannot read file \"" + path + "\": " + ErrnoText(err);
      return ReadResult::Failed;
    }
    if (n == 0) break;
    if (data.size() + static_cast<size_t>(n) > maxBytes) {  // the file grew while we read it
      ::close(fd);
      data.clear();
      error = "File \"" + path + "\" is too large";
      return ReadResult::Failed;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadResult::Ok;
}

bool WriteFileAtomic(const std::string& path, std::string_view data, std::string& error) {
  if (path.empty()) {
    error = "No file name given";
    return false;
  }
  std::string target = path;
  struct stat lst;
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  struct stat old;
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) {
    error = "\"" + path + "\" is not a regular file";
    return false;
  }
  if (exists && ::access(target.c_str(), W_OK) != 0) {
    error = "Cannot write file \"" + path + "\": " + ErrnoText(errno);
    return false;
  }

  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = "Cannot write file \"" + path + "\": " + ErrnoText(errno);
    return false;
  }
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    error = "Cannot write file \"" + path + "\": " + ErrnoText(err);
    return false;
  };
  if (exists) (void)::fchmod(fd, old.st_mode & 07777);  // keep the old file's permissions
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 && errno != EINVAL) return fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    error = "Cannot write file \"" + path + "\": " + ErrnoText(err);
    return false;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    error = "Cannot write file \"" + path + "\": " + ErrnoText(err);
    return false;
  }
  return true;
}

std::string ModulePathOf(const void* address) {
  Dl_info info;
  if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr || !*info.dli_fname)
    return {};
  std::string path = info.dli_fname;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  return path;
}

}  // namespace grumlet::rtl
