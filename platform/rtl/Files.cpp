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

namespace {

// The length of the well-formed UTF-8 sequence that starts at `at` (2..4), or 0 when the bytes
// there are not one: overlong forms, surrogates and code points beyond U+10FFFF are not.
size_t Utf8SequenceAt(std::string_view s, size_t at) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[at + k]); };
  const unsigned char c = b(0);
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() - at < n || b(1) < lo || b(1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if ((b(k) & 0xC0) != 0x80) return 0;
  return n;
}

// True when the `n`-byte well-formed sequence at `at` encodes a Unicode noncharacter:
// U+FDD0..U+FDEF, and the last two code points of every plane (U+FFFE, U+FFFF, U+1FFFE, ...,
// U+10FFFF). They are valid UTF-8, but cairo refuses them like broken bytes.
bool NoncharacterAt(std::string_view s, size_t at, size_t n) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[at + k]); };
  if (n == 3) {
    // U+FDD0..U+FDEF: EF B7 90..EF B7 AF; U+FFFE, U+FFFF: EF BF BE, EF BF BF.
    return b(0) == 0xEF && ((b(1) == 0xB7 && b(2) >= 0x90 && b(2) <= 0xAF) || (b(1) == 0xBF && b(2) >= 0xBE));
  }
  // U+nFFFE, U+nFFFF: the low 16 bits all ones but the last, which the last three bytes hold
  // as xF BF BE / xF BF BF in their payloads.
  return n == 4 && (b(1) & 0x0F) == 0x0F && b(2) == 0xBF && b(3) >= 0xBE;
}

void AppendHexByte(std::string& out, unsigned char c) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  out += "\\x";
  out += Hex[c >> 4];
  out += Hex[c & 15];
}

// The one escaping of ShownPath and ShownText: what is not visible, well-formed text becomes
// \xNN, and the backslash too when `escapeBackslash`.
std::string Shown(std::string_view s, bool escapeBackslash) {
  // The common case, plain printable ASCII, is one compare per byte and one copy.
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c >= 0x7F || (c == '\\' && escapeBackslash)) break;
    ++i;
  }
  std::string out(s.substr(0, i));
  if (i == s.size()) return out;
  out.reserve(s.size() + 8);
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\\' && escapeBackslash) {
      out += "\\\\";
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      AppendHexByte(out, c);
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (const size_t n = Utf8SequenceAt(s, i); n == 0) {
      AppendHexByte(out, c);
      ++i;
    } else if ((c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) || NoncharacterAt(s, i, n)) {
      // U+0080..U+009F, the C1 control characters, some of which terminals obey; and the
      // noncharacters, which cairo refuses. Escaped byte by byte.
      for (size_t k = 0; k < n; ++k) AppendHexByte(out, static_cast<unsigned char>(s[i + k]));
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace

std::string ShownPath(std::string_view path) { return Shown(path, true); }

std::string ShownText(std::string_view text) { return Shown(text, false); }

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
    if (err == ENOENT || err == ENOTDIR) {
      error = ErrnoText(err);
      return ReadResult::NotFound;
    }
    error = "Cannot open file \"" + ShownPath(path) + "\": " + ErrnoText(err);
    return ReadResult::Failed;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "\"" + ShownPath(path) + "\" is not a regular file";
    return ReadResult::Failed;
  }
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    ::close(fd);
    error = "File \"" + ShownPath(path) + "\" is too large (" + std::to_string(st.st_size) +
            " bytes; the limit is " + std::to_string(maxBytes) + "): it is not read";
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
      error = "Cannot read file \"" + ShownPath(path) + "\": " + ErrnoText(err);
      return ReadResult::Failed;
    }
    if (n == 0) break;
    if (data.size() + static_cast<size_t>(n) > maxBytes) {  // the file grew while we read it
      ::close(fd);
      data.clear();
      error = "File \"" + ShownPath(path) + "\" is too large";
      return ReadResult::Failed;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadResult::Ok;
}

bool LinkTarget(const std::string& path, std::string& target, int& reason) {
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    target = resolved;
    std::free(resolved);
    return true;
  }
  target = path;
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

bool WriteFileAtomic(const std::string& path, std::string_view data, std::string& error) {
  if (path.empty()) {
    error = "No file name given";
    return false;
  }
  std::string target;
  if (int reason = 0; !LinkTarget(path, target, reason)) {
    error = "Cannot write file \"" + ShownPath(path) + "\": " + ErrnoText(reason);
    return false;
  }
  struct stat old;
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) {
    error = "\"" + ShownPath(path) + "\" is not a regular file";
    return false;
  }
  if (exists && ::access(target.c_str(), W_OK) != 0) {
    error = "Cannot write file \"" + ShownPath(path) + "\": " + ErrnoText(errno);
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
    error = "Cannot write file \"" + ShownPath(path) + "\": " + ErrnoText(errno);
    return false;
  }
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    error = "Cannot write file \"" + ShownPath(path) + "\": " + ErrnoText(err);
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
    error = "Cannot write file \"" + ShownPath(path) + "\": " + ErrnoText(err);
    return false;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    error = "Cannot write file \"" + ShownPath(path) + "\": " + ErrnoText(err);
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
