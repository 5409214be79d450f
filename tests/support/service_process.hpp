#pragma once
// A service binary run as a child process for end-to-end tests: its own working directory,
// standard output and error captured in files, killed when the object goes away.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct ServiceOptions {
  std::string binary;
  std::vector<std::string> args;
  std::string workDir;           // the child's working directory; must exist
  std::vector<std::string> env;  // extra "NAME=value" entries on top of this process's
  // Capture files; empty names mean "<workDir>/service.stdout" and "<workDir>/service.stderr".
  std::string stdoutPath;
  std::string stderrPath;
};

class ServiceProcess {
 public:
  // Starts the child; error() tells why when it could not.
  explicit ServiceProcess(ServiceOptions options);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Waits until standard output holds a whole line with "server started on" and reads the port
  // at its end. False when the child ended first or the bound passed.
  [[nodiscard]] bool WaitStarted(std::chrono::seconds bound = std::chrono::seconds(60));
  [[nodiscard]] int port() const { return port_; }
  // The address as the started line shows it ("127.0.0.1:43210").
  [[nodiscard]] const std::string& address() const { return address_; }

  // What the child wrote so far.
  [[nodiscard]] std::string Stdout() const;
  [[nodiscard]] std::string Stderr() const;

  // Waits for the child to end by itself; its exit status, or nothing when it was killed by a
  // signal or the bound passed.
  [[nodiscard]] std::optional<int> WaitExit(std::chrono::seconds bound = std::chrono::seconds(60));
  // Kills the child and reaps it.
  void Stop();

  [[nodiscard]] bool running() const { return pid_ > 0; }
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  bool reap(bool block);

  ServiceOptions options_;
  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
  int port_ = 0;
  std::string address_;
  std::string error_;
};

// The whole content of a file; empty when it cannot be read.
[[nodiscard]] std::string ReadFileText(const std::string& path);

}  // namespace test_support
