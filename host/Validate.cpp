/*
 * Validates a plug-in by running a fixed set of named checks that share one Context, including one
 * render check for each rate and block size pair. Each check runs either in a forked child process
 * (RunIsolated), where a crash or hang becomes a failure, or in this process behind an exception
 * guard (RunGuarded). Each check's verdict is printed as a PASS, FAIL or SKIP line as soon as it
 * is known. Once the load check fails, every later check is reported as failed without being run.
 * For the whole run, XDG_DATA_HOME points at a temporary folder that is removed afterwards.
 */
#include "host/Validate.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>

#include "host/ValidateKit.h"

namespace grumlet::host {

using namespace grumlet::host::validate;

namespace {

// ---- running the checks ------------------------------------------------------------------------

struct Check {
  // The render checks of every rate and block pair share the group "render", so one --only name
  // selects them all.
  std::string group;  // the name --only selects
  std::string name;   // as printed
  std::function<CheckResult()> run;
};

// Only the listed signals get a name; any other is printed as "a signal".
const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGKILL:
      return "SIGKILL";
    default:
      return "a signal";
  }
}

// Repeats short writes until all of `s` is out, and stops at the first error or zero-byte write,
// so the parent then gets a partial or empty reply.
void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Any exception from a check becomes a Fail verdict, so one throwing check does not end the run.
CheckResult RunGuarded(const Check& check) {
  try {
    return check.run();
  } catch (const std::exception& e) {
    return Fail(std::string("exception: ") + e.what());
  } catch (...) {
    return Fail("unknown exception");
  }
}

// Runs one check in a child process: its verdict comes back through a pipe; a crash, a hang past
// the time limit or an exit without a verdict is a failure.
CheckResult RunIsolated(const Check& check, double timeout) {
  int fds[2];
  if (::pipe(fds) != 0) return Fail("cannot create a pipe");
  // Buffered output is flushed before the fork so that parent and child do not both write the same
  // pending text.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return Fail("cannot fork");
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(2, 1);  // what the plug-in prints must not mix with the report
    const CheckResult r = RunGuarded(check);
    // The reply is one letter picked by the verdict's enum value, then the detail. The parent maps
    // 'P' and 'S' back, and any other letter means Fail.
    WriteAll(fds[1], std::string(1, "PFS"[static_cast<int>(r.verdict)]) + r.detail);
    ::close(fds[1]);
    ::_exit(0);  // no exit handlers: the plug-in's would run in a copy of the process
  }
  ::close(fds[1]);
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  bool timedOut = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // Waits at most one second at a time, so the remaining time is recomputed after each wake-up,
    // including an EINTR.
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    // End of file here means the child closed its end, normally by exiting after its verdict.
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // The hung child is killed before waitpid, so the wait below returns and reaps it.
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) return Fail(Format("no result within %.0f s (hung), stopped", timeout));
  // A crash counts as a failure even when the child had already sent a verdict.
  if (WIFSIGNALED(status))
    return Fail(
        Format("crashed (%s)%s", SignalName(WTERMSIG(status)), reply.empty() ? "" : " after reporting"));
  if (reply.empty()) return Fail(Format("ended (exit status %d) without a result", WEXITSTATUS(status)));
  CheckResult r;
  r.verdict = reply[0] == 'P' ? Verdict::Pass : reply[0] == 'S' ? Verdict::Skip : Verdict::Fail;
  r.detail = reply.substr(1);
  // The child's own path ends with status 0, so any other status means something else ended it,
  // which turns even a pass into a failure.
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    r = Fail(r.detail + Format("; then exited with status %d", WEXITSTATUS(status)));
  return r;
}

}  // namespace

const std::vector<std::string>& ValidateCheckNames() {
  static const std::vector<std::string> names = {
      "load",           "open-close",  "instances",    "render",      "parameters",    "parameters-threaded",
      "state",          "realtime",    "other-thread", "host-order",  "low-rates",     "reentrant",
      "threaded-state", "long-events", "dropouts",     "sysex-storm", "hostile-files", "failed-save",
      "bounded-output", "editor"};
  return names;
}

// Returns 2 for an unknown --only name, 1 for a missing plug-in file or any failed check, and 0
// otherwise; skipped checks do not count against it.
int RunValidate(const ValidateOptions& options, std::ostream& out, std::ostream& err) {
  for (const std::string& name : options.only)
    if (std::find(ValidateCheckNames().begin(), ValidateCheckNames().end(), name) ==
        ValidateCheckNames().end()) {
      err << "error: no check named \"" << name << "\"\n";
      return 2;
    }
  // A plug-in file that is not there fails every check alike: said once.
  if (struct stat st{}; ::stat(options.plugin.c_str(), &st) != 0) {
    err << "error: cannot open plug-in \"" << options.plugin << "\": " << std::strerror(errno) << "\n";
    return 1;
  }
  // The lambdas below hold `c` by reference, which stays valid because ctx outlives the loop. An
  // isolated child works on its own copy of the context.
  auto ctx = std::make_shared<Context>();
  ctx->o = options;
  const Context& c = *ctx;
  std::vector<Check> checks;
  checks.push_back({"load", "load", [&c] { return CheckLoad(c); }});
  checks.push_back({"open-close", "open-close", [&c] { return CheckOpenClose(c); }});
  checks.push_back({"instances", "instances", [&c] { return CheckInstances(c); }});
  // For example, rates {44100, 96000} and blocks {64, 512} give four checks, the first named
  // "render 44100 Hz x 64".
  for (double rate : options.rates)
    for (int block : options.blocks)
      checks.push_back({"render", Format("render %.0f Hz x %d", rate, block),
                        [&c, rate, block] { return CheckRender(c, rate, block); }});
  checks.push_back({"parameters", "parameters", [&c] { return CheckParameters(c); }});
  checks.push_back(
      {"parameters-threaded", "parameters-threaded", [&c] { return CheckParametersWhileRendering(c); }});
  checks.push_back({"state", "state", [&c] { return CheckState(c); }});
  checks.push_back({"realtime", "realtime", [&c] { return CheckRealtime(c); }});
  checks.push_back({"other-thread", "other-thread", [&c] { return CheckOtherThread(c); }});
  checks.push_back({"host-order", "host-order", [&c] { return CheckHostOrder(c); }});
  checks.push_back({"low-rates", "low-rates", [&c] { return CheckLowRates(c); }});
  checks.push_back({"reentrant", "reentrant", [&c] { return CheckReentrant(c); }});
  checks.push_back({"threaded-state", "threaded-state", [&c] { return CheckThreadedState(c); }});
  checks.push_back({"long-events", "long-events", [&c] { return CheckLongEventLists(c); }});
  checks.push_back({"dropouts", "dropouts", [&c] { return CheckDropouts(c); }});
  checks.push_back({"sysex-storm", "sysex-storm", [&c] { return CheckSysExStorm(c); }});
  checks.push_back({"hostile-files", "hostile-files", [&c] { return CheckHostileFiles(c); }});
  checks.push_back({"failed-save", "failed-save", [&c] { return CheckFailedSave(c); }});
  checks.push_back({"bounded-output", "bounded-output", [&c] { return CheckBoundedOutput(c); }});
  checks.push_back({"editor", "editor", [&c] { return CheckEditor(c); }});

  // A plug-in that saves its state into the user's data folder does so into a folder of ours.
  char tmpl[] = "/tmp/grumlet-validate-XXXXXX";
  // If mkdtemp fails, XDG_DATA_HOME keeps its old value and nothing is removed at the end.
  const char* data = ::mkdtemp(tmpl);
  if (data != nullptr) ::setenv("XDG_DATA_HOME", data, 1);

  out << "validating " << options.plugin << "\n" << std::flush;
  int passed = 0, failed = 0, skipped = 0;
  bool loaded = true;
  for (const Check& check : checks) {
    if (!options.only.empty() &&
        std::find(options.only.begin(), options.only.end(), check.group) == options.only.end())
      continue;
    CheckResult r;
    // Every check gets a fresh deadline just before it runs, also in the parent before the fork.
    ctx->deadline = CheckDeadline(options.timeout);
    if (!loaded)
      r = Fail("not run: the plug-in does not load");
    else
      r = options.isolate ? RunIsolated(check, options.timeout) : RunGuarded(check);
    // Only a failed load stops later checks; a skipped load does not.
    if (check.group == "load" && r.verdict == Verdict::Fail) loaded = false;
    const char* tag = r.verdict == Verdict::Pass ? "PASS" : r.verdict == Verdict::Fail ? "FAIL" : "SKIP";
    (r.verdict == Verdict::Pass ? passed : r.verdict == Verdict::Fail ? failed : skipped)++;
    out << tag << "  " << check.name << ": " << r.detail << "\n" << std::flush;
  }
  if (data != nullptr) {
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
    if (ec) err << "warning: could not remove " << data << ": " << ec.message() << "\n";
  }
  out << "validate: " << passed << " passed, " << failed << " failed, " << skipped << " skipped\n";
  return failed == 0 ? 0 : 1;
}

}  // namespace grumlet::host
