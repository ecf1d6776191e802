// File and path helpers. Paths use "/"; nothing here changes the current directory.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace grumlet::rtl {

// A file that exists but cannot be read, or that cannot be written.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Files larger than this are refused by ReadWholeFile: patch and settings files are a few
// kilobytes, and a huge file named by mistake must not exhaust memory.
constexpr size_t MaxTextFileBytes = 64u << 20;

// True when `path` names a regular file (following symbolic links).
bool FileExists(const std::string& path);
// Removes the file; false when it could not be removed.
bool DeleteFile(const std::string& path);
// True when an existing file may be written by this process.
bool FileIsWritable(const std::string& path);

// "/a/b/c.qb" -> "/a/b/" (up to and including the last "/"; empty without one).
std::string ExtractFilePath(std::string_view path);
// "/a/b/c.qb" -> "c.qb".
std::string ExtractFileName(std::string_view path);
// "/a/b/c.qb" -> ".qb"; the extension starts at the last "." of the file name, "" without one.
std::string ExtractFileExt(std::string_view path);
// Replaces (or appends) the extension: ChangeFileExt("a/b.qb", ".ini") -> "a/b.ini".
std::string ChangeFileExt(std::string_view path, std::string_view ext);
// Appends "/" unless the path already ends in one.
std::string IncludeTrailingPathDelimiter(std::string_view path);

// A path or file name as a message shows it: control characters (bytes 0..31 and 127, and the
// UTF-8 encoded U+0080..U+009F), the Unicode noncharacters (U+FDD0..U+FDEF and the last two code
// points of every plane, U+FFFE to U+10FFFF), bytes that are not part of well-formed UTF-8, and
// the backslash itself are written as \xNN per byte (the backslash as \\); everything else stays
// as it is. A name holding a line break or a terminal escape then reads as one line of visible
// text, and the message as a whole stays valid UTF-8 that cairo draws.
std::string ShownPath(std::string_view path);
// Text as the screen draws it: the escapes of ShownPath except that the backslash stays as it is,
// so that a message already made with ShownPath shows unchanged. The result is always valid
// UTF-8 without control characters or noncharacters; printable ASCII is copied at one compare
// per byte.
std::string ShownText(std::string_view text);

enum class ReadResult { Ok, NotFound, Failed };
// Reads the whole file into `data`. NotFound when there is no such file, or a folder on its way
// is none (`error` then holds the system's reason alone, "No such file or directory" or "Not a
// directory", for a caller that reports a missing file in its own words); Failed (with a message
// naming the file) when it exists but cannot be read, is not a regular file (a FIFO or a device
// is never waited on), or is larger than `maxBytes` (refused before anything is read).
ReadResult ReadWholeFile(const std::string& path, std::string& data, std::string& error,
                         size_t maxBytes = MaxTextFileBytes);

// The file `path` leads to: its full path through realpath where it exists, else `path` with the
// symbolic links at its end followed (a link that dangles names the file it would lead to; a
// name that is no link stays as it is). False with the errno value in `reason` for a chain of
// links that never ends or a link that cannot be read.
bool LinkTarget(const std::string& path, std::string& target, int& reason);

// Writes `data` to a new temporary file in the same folder, flushes it and renames it over
// `path`, so a failed write never loses the old file. An existing file that this process may not
// write is refused (renaming would bypass its permissions). A symbolic link is written through to
// the file it leads to (see LinkTarget), which is created when the link dangles; the link stays.
// Returns false with a message on failure; the temporary file is removed then.
bool WriteFileAtomic(const std::string& path, std::string_view data, std::string& error);

// Full path of the loaded module (executable or shared library) that holds `address`, as the
// dynamic loader reports it, made absolute; empty when the loader does not know the address.
std::string ModulePathOf(const void* address);

}  // namespace grumlet::rtl
