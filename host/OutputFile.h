// Where a command's output goes. A regular file (or a new name) is written as a temporary file in
// the target's folder and renamed over the target once it is complete and on disk: a full disk,
// an error or an interruption leaves the target as it was and no partial file beside it. A file
// this process may not write is refused (the rename would bypass its permissions). Anything else
// that exists under the name (a device such as /dev/null, a FIFO, the pipe /dev/stdout leads to)
// is opened through the name and written directly. A symbolic link keeps pointing where it
// points: the file it leads to is replaced, or created when the link dangles.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace grumlet::host {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the file to write; false with "cannot write ..." in `error`. `seekingKind` names what
  // is written when it must be able to go back (a WAV file, its header written last): a pipe, a
  // FIFO, a socket or a terminal is then refused, saying that it needs a regular file.
  bool Create(const std::string& name, std::string& error, const char* seekingKind = nullptr);
  int Fd() const { return m_fd; }
  // The name given, for messages.
  const std::string& Name() const { return m_name; }
  // Writes all of `size` bytes at the current position.
  bool Write(const void* data, size_t size, std::string& error);
  // Brings the file to disk and gives it the target's name.
  bool Commit(std::string& error);
  // Removes the temporary file (a direct target is left as far as it was written).
  void Discard();

 private:
  std::string m_name, m_target, m_temp;
  int m_fd = -1;
};

// The system's text for an errno value.
std::string SystemReason(int code);

// The message that refuses an output naming one of the `inputs` (each a file and what it is, such
// as "plug-in"), however it is spelled (symbolic and hard links included); empty when it names
// none of them.
std::string OutputIsAnInput(const std::string& output,
                            const std::vector<std::pair<std::string, std::string>>& inputs);

// Whether `output` names what this process's standard output is (/dev/stdout, /proc/self/fd/1, or
// the file or pipe it was sent to by its own name).
bool IsStandardOutput(const std::string& output);

}  // namespace grumlet::host
