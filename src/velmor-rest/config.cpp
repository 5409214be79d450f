/*
 * Loads the program's settings from two JSON files and serves them by key. GetXConfig reads a
 * small selection file, builds the name of the parameter file from it, and fills XConfig with that
 * file's entries. ConfigValue and ConfigFlag look keys up in that map, so before the load each key
 * reads as empty and each flag as off.
 */
#include "velmor-rest/config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "velmor-rest/etc/fatal.hpp"
#include "velmor-rest/etc/util.hpp"
#include "velmor-rest/json/codec.hpp"

namespace velmor_rest {

ConfigMap XConfig;

namespace {

std::string errnoText(int err) {
  std::string text = std::strerror(err);
  // Lowers a leading capital, so "No such file or directory" reads on smoothly after the path and
  // colon.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
  return text;
}

// An open file descriptor, closed on scope exit.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opening and reading are separate steps: a folder opens but cannot be read.
etc::MaybeError openFile(const std::string& path, Fd& file) {
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return etc::Error{"open " + path + ": " + errnoText(errno)};
  return std::nullopt;
}

etc::Result<std::string> readAll(const std::string& path, const Fd& file) {
  std::string data;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0) {
      // A signal can interrupt the read before data arrives; that is no failure, so the read is
      // repeated.
      if (errno == EINTR) continue;
      return etc::Error{"read " + path + ": " + errnoText(errno)};
    }
    // Zero bytes mean end of file. A short read does not, so the loop goes on until then.
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

// Reads the first JSON value of the file into out.
template <class T>
etc::MaybeError decodeFile(const std::string& path, const Fd& file, T& out) {
  auto data = readAll(path, file);
  if (!data) return data.error();
  return json::DecodeStream(*data, out);
}

}  // namespace

void GetXConfig(const std::vector<std::string>& params) {
  // The prefix is joined as it stands and needs its own trailing slash: "run/" gives "run/conf/",
  // but "run" gives "runconf/".
  std::string folder = params.empty() ? "conf/" : params.front() + "conf/";

  std::string selectPath = folder + "config_select.json";
  Fd selectFile;
  if (auto err = openFile(selectPath, selectFile)) {
    etc::LogFatal("WERQRRQERQW", selectPath + "  File NOT exist", err);
  }
  ConfSelectRecord select;
  if (auto err = decodeFile(selectPath, selectFile, select)) {
    etc::LogFatal("ERTFDFDAFA", selectPath + "Not Decoded", err);
  }

  // A second load starts from an empty map, so keys missing from the new file do not linger.
  // References handed out earlier by ConfigValue end here.
  XConfig = ConfigMap{};

  std::string paramPath = folder + select.ConfSelect + select.ConfPostFix;
  Fd paramFile;
  if (auto err = openFile(paramPath, paramFile)) {
    etc::LogFatal("WERCASDFAWEF", paramPath + "  File NOT exist", err);
  }
  std::optional<std::vector<Param>> entries;
  if (auto err = decodeFile(paramPath, paramFile, entries)) {
    etc::LogFatal("QWERCQQGE", paramPath + "Not Decoded", err);
  }
  if (entries) {
    // When a key occurs twice, the later entry wins.
    for (auto& p : *entries) XConfig[p.Key] = std::move(p.Value);
  }

  // The Kafka and gRpc switches are recognised and have no effect.
  const std::string& apiType = ConfigValue("ApiType");
  if (ConfigFlag("RestOn") || apiType == "Rest") {
    etc::Tp({"==Config file prefix: " + select.ConfSelect +
             "== REST Connection: " + ConfigValue("RestConnect") + "=="});
  }
}

const std::string& ConfigValue(std::string_view key) {
  // Being static, the empty text outlives the call, so a reference to it can be returned for a
  // missing key.
  static const std::string kEmpty;
  auto it = XConfig.find(key);
  return it == XConfig.end() ? kEmpty : it->second;
}

bool ConfigFlag(std::string_view key) { return ConfigValue(key) == "Yes"; }

}  // namespace velmor_rest
