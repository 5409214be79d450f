/*
 * Runs a service binary as a child process for tests, with its output captured in files. The
 * constructor forks and execs; WaitStarted then polls the stdout file for the start line and takes
 * the address and port from it. Waiting and stopping both go through reap(), which collects the
 * child and sets pid_ to -1, so later calls see that nothing is running. A failed launch leaves
 * its reason in error_.
 */
#include "support/service_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace test_support {
namespace {

constexpr std::string_view kStartedMarker = "server started on ";
constexpr auto kPollEvery = std::chrono::milliseconds(20);

// The port at the end of "... server started on 127.0.0.1:43210"; 0 when there is none.
int portAtEnd(std::string_view addr) {
  std::size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return 0;
  int port = 0;
  for (char c : addr.substr(colon + 1)) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  return port;
}

// Drops ANSI colour sequences, as a terminal would not show them.
std::string plain(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Skips from the escape to its closing m, which the loop's own increment then passes. A
    // sequence still unfinished at the end of the text drops the rest.
    if (s[i] == '\x1b') {
      while (i < s.size() && s[i] != 'm') ++i;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ServiceProcess::ServiceProcess(ServiceOptions options) : options_(std::move(options)) {
  if (options_.stdoutPath.empty()) options_.stdoutPath = options_.workDir + "/service.stdout";
  if (options_.stderrPath.empty()) options_.stderrPath = options_.workDir + "/service.stderr";

  // Everything the child needs is built before fork: after it only exec-safe calls are made.
  std::vector<std::string> argvText{options_.binary};
  argvText.insert(argvText.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> argv;
  // These pointers refer to the strings in argvText, so that vector must not change from here
  // until the exec; envp depends on envText in the same way.
  for (std::string& s : argvText) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
  envText.insert(envText.end(), options_.env.begin(), options_.env.end());
  std::vector<char*> envp;
  for (std::string& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);

  // Truncating keeps WaitStarted from finding the start line of an earlier run. The close-on-exec
  // flag does not carry over to the dup2 copies, so the child keeps its stdout and stderr but not
  // these descriptors.
  int out = ::open(options_.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = ::open(options_.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || err < 0) {
    error_ = "cannot create capture files: " + std::string(std::strerror(errno));
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    return;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::setpgid(0, 0);
    // The directory changes before the exec, so a relative binary path is resolved against
    // workDir. Failure of either step shows up as exit status 127, not in error_.
    if (!options_.workDir.empty() && ::chdir(options_.workDir.c_str()) != 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  if (pid < 0) {
    error_ = "fork: " + std::string(std::strerror(errno));
    return;
  }
  pid_ = pid;
}

ServiceProcess::~ServiceProcess() { Stop(); }

bool ServiceProcess::reap(bool block) {
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r == 0) return false;
  // Only a normal exit stores a status; a child ended by a signal leaves exitStatus_ as it was.
  if (r == pid_ && WIFEXITED(status)) exitStatus_ = WEXITSTATUS(status);
  pid_ = -1;
  return true;
}

bool ServiceProcess::WaitStarted(std::chrono::seconds bound) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    std::string text = plain(Stdout());
    std::size_t at = text.find(kStartedMarker);
    if (at != std::string::npos) {
      std::size_t eol = text.find('\n', at);
      if (eol != std::string::npos) {
        address_ = text.substr(at + kStartedMarker.size(), eol - at - kStartedMarker.size());
        port_ = portAtEnd(address_);
        return port_ > 0;
      }
    }
    // Checked after the output, so a start line already read counts even if the child has since
    // exited.
    if (reap(false)) return false;
    std::this_thread::sleep_for(kPollEvery);
  }
  return false;
}

std::string ServiceProcess::Stdout() const { return ReadFileText(options_.stdoutPath); }

std::string ServiceProcess::Stderr() const { return ReadFileText(options_.stderrPath); }

std::optional<int> ServiceProcess::WaitExit(std::chrono::seconds bound) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
    if (reap(false)) break;
    std::this_thread::sleep_for(kPollEvery);
  }
  if (pid_ > 0) return std::nullopt;
  return exitStatus_;
}

void ServiceProcess::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // Blocks until the kernel hands over the killed child, so no zombie is left behind.
  reap(true);
}

}  // namespace test_support
