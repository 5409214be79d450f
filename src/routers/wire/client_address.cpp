/*
 * Picks the client's address from the forwarding headers, falling back to the host part of the
 * peer address.
 */
#include "routers/wire/client_address.hpp"

namespace routers {
namespace {

std::string hostOf(std::string_view addr) {
  // Brackets enclose an IPv6 host: "[::1]:8080" gives "::1".
  if (addr.starts_with('[')) {
    auto close = addr.find("]:");
    if (close == std::string_view::npos) return {};
    return std::string(addr.substr(1, close - 1));
  }
  auto colon = addr.rfind(':');
  // A second colon without brackets leaves the port ambiguous, so "::1" gives an empty host.
  if (colon == std::string_view::npos || addr.find(':') != colon) return {};
  return std::string(addr.substr(0, colon));
}

}  // namespace

std::string ClientAddress(const Request& req) {
  std::string_view forwarded = req.HeaderValue("X-Forwarded-For");
  // Without a ", " find gives npos, and substr then takes the whole value.
  if (!forwarded.empty()) return std::string(forwarded.substr(0, forwarded.find(", ")));
  std::string_view realIp = req.HeaderValue("X-Real-IP");
  if (!realIp.empty()) return std::string(realIp);
  return hostOf(req.remoteAddr);
}

}  // namespace routers
