#pragma once
// Listening sockets and the text form of socket addresses.
#include <sys/socket.h>

#include <string>
#include <string_view>

#include "routers/server/detail/unique_fd.hpp"
#include "velmor-rest/etc/result.hpp"

namespace routers::server::detail {

struct ListenSocket {
  UniqueFd fd;       // non-blocking, listening
  std::string addr;  // the address actually bound, "127.0.0.1:43210" or "[::]:43210"
};

// Opens a TCP listener on "host:port". An empty host (or an empty address) binds every interface
// of both IP versions; port 0 or an empty port lets the system pick one.
[[nodiscard]] velmor_rest::etc::Result<ListenSocket> Listen(std::string_view addr);

// "host:port" for IPv4, "[host]:port" for IPv6; IPv4-mapped IPv6 addresses show as IPv4.
[[nodiscard]] std::string FormatAddress(const sockaddr* sa, socklen_t len);

// Settings of every accepted connection: TCP keep-alive probing after 3 idle minutes, every 3
// minutes, and no Nagle delay.
void TuneAccepted(int fd);

}  // namespace routers::server::detail
