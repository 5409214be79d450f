#pragma once
// A small HTTP/2 client over TLS for tests that need frames curl does not send on request:
// resets of running streams, floods of resets, oversized header blocks.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace routers::server::testing {

class H2Client {
 public:
  struct Stream {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // without ":status"
    std::string body;
    bool closed = false;
    std::uint32_t errorCode = 0;  // of the RST_STREAM that closed it, 0 when none
  };

  // Connects to 127.0.0.1:port, offering only "h2", and sends the connection preface.
  explicit H2Client(int port);
  ~H2Client();
  H2Client(const H2Client&) = delete;
  H2Client& operator=(const H2Client&) = delete;

  // Empty when connected; else what failed.
  [[nodiscard]] const std::string& error() const { return error_; }

  // Opens a stream (method, path, extra header fields, body); without end the request stays
  // open after its header block. Gives the stream's id, or -1.
  std::int32_t Request(std::string_view method, std::string_view path, std::string body = {},
                       const std::vector<std::pair<std::string, std::string>>& fields = {},
                       bool end = true);
  // Resets the stream with CANCEL.
  void Reset(std::int32_t id);
  // Sends what the session holds; false when the connection is gone.
  bool Flush();
  // Reads until the stream has closed, or the connection has ended; false in the latter case.
  bool WaitClosed(std::int32_t id);
  // Reads until the server ends the connection.
  void ReadToEnd();

  [[nodiscard]] const Stream& stream(std::int32_t id) { return streams_[id]; }
  // The error code of the GOAWAY the server sent, if it sent one.
  [[nodiscard]] std::optional<std::uint32_t> goaway() const { return goaway_; }

 private:
  struct Impl;
  bool readOnce();

  std::unique_ptr<Impl> impl_;
  std::string error_;
  std::map<std::int32_t, Stream> streams_;
  std::map<std::int32_t, std::pair<std::string, std::size_t>> uploads_;
  std::optional<std::uint32_t> goaway_;
  bool ended_ = false;
};

}  // namespace routers::server::testing
