/*
 * Turns a "host:port" text into a bound, listening, non-blocking TCP socket and renders socket
 * addresses back into text. Listen runs the steps in order: split the text, turn the port into a
 * number, resolve the host into a socket address, then open, bind and listen. Each step returns a
 * Result, and the first error ends the chain, so no socket is opened for an address that doesn't
 * parse or resolve. The address reported at the end is read back from the kernel, not taken from
 * the input.
 */
#include "routers/server/detail/listen.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>

namespace routers::server::detail {
namespace {

using velmor_rest::etc::Error;
using velmor_rest::etc::Result;

// Serves both as the idle time before the first probe and as the gap between probes; the socket
// options take whole seconds.
constexpr int kKeepAliveSeconds = 180;

// Lets unique_ptr release a whole getaddrinfo list, so only the head of a list may be owned this
// way.
struct AddrInfoFree {
  void operator()(addrinfo* p) const noexcept { freeaddrinfo(p); }
};

// Host without brackets, port still as text: a number, a service name or empty.
struct HostPort {
  std::string host;
  std::string port;
};

Error addressError(std::string_view addr, std::string_view why) {
  return Error{"listen tcp: address " + std::string(addr) + ": " + std::string(why)};
}

// Splits without resolving anything. "[::1]:8080" gives "::1" and "8080", ":8080" gives an empty
// host, and "::1" is refused because an IPv6 host needs brackets to tell its colons from the one
// before the port.
Result<HostPort> splitHostPort(std::string_view addr) {
  if (addr.empty()) return HostPort{"", "0"};
  if (addr.front() == '[') {
    std::size_t close = addr.find(']');
    if (close == std::string_view::npos) return addressError(addr, "missing ']' in address");
    if (close + 1 == addr.size()) return addressError(addr, "missing port in address");
    if (addr[close + 1] != ':') return addressError(addr, "missing port in address");
    // For "[::1]:8080" close is 4: three characters from index 1 are the host, and the port starts
    // at index 6, past "]:".
    return HostPort{std::string(addr.substr(1, close - 1)), std::string(addr.substr(close + 2))};
  }
  std::size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return addressError(addr, "missing port in address");
  std::string_view host = addr.substr(0, colon);
  // The split was made at the last colon, so another one left in the host means an unbracketed
  // IPv6 address or a stray colon.
  if (host.find(':') != std::string_view::npos) {
    return addressError(addr, "too many colons in address");
  }
  return HostPort{std::string(host), std::string(addr.substr(colon + 1))};
}

// Takes a decimal number first and falls back to a service name such as "http". An empty port
// becomes 0. The full address is passed in only for error texts.
Result<std::uint16_t> resolvePort(std::string_view addr, const std::string& port) {
  if (port.empty()) return std::uint16_t{0};
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // Both conditions matter: "80a" parses as 80 but stops early, so it is looked up as a name
  // instead of being taken as port 80.
  if (ec == std::errc() && end == port.data() + port.size()) {
    if (value > 65535) return addressError(addr, "invalid port");
    return static_cast<std::uint16_t>(value);
  }
  // Digits too large for unsigned end here; only text that doesn't start with a number, or has
  // something after it, goes on to the lookup.
  if (ec != std::errc() && ec != std::errc::invalid_argument) {
    return addressError(addr, "invalid port");
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* raw = nullptr;
  // With a null host the lookup resolves just the service; the port comes back inside the first
  // address, whichever family that has.
  if (getaddrinfo(nullptr, port.c_str(), &hints, &raw) != 0 || raw == nullptr) {
    return Error{"listen tcp: lookup port " + port + ": unknown port"};
  }
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  const sockaddr* sa = list->ai_addr;
  if (sa->sa_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port);
}

// A socket address ready for bind, except when wildcard is set: then ss and len are still blank
// and Listen fills them in once it knows which IP version the host supports.
struct Endpoint {
  sockaddr_storage ss{};
  socklen_t len = 0;
  bool wildcard = false;
};

Result<Endpoint> resolveHost(const std::string& host, std::uint16_t port) {
  Endpoint ep;
  if (host.empty()) {
    ep.wildcard = true;
    return ep;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* raw = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &raw);
  if (rc != 0 || raw == nullptr) {
    return Error{"listen tcp: lookup " + host + ": " + gai_strerror(rc)};
  }
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  const addrinfo* pick = nullptr;
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      pick = ai;  // a name with both kinds of address listens on its IPv4 one
      break;
    }
    // Remembers the first IPv6 address but keeps looking, since an IPv4 one later in the list
    // still wins.
    if (ai->ai_family == AF_INET6 && pick == nullptr) pick = ai;
  }
  if (pick == nullptr) return Error{"listen tcp: lookup " + host + ": no suitable address"};
  std::memcpy(&ep.ss, pick->ai_addr, pick->ai_addrlen);
  ep.len = pick->ai_addrlen;
  // The lookup was made without a service, so the port has to be written into the field of the
  // chosen family, in network byte order.
  if (ep.ss.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&ep.ss)->sin_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in6*>(&ep.ss)->sin6_port = htons(port);
  }
  return ep;
}

std::string errnoText(int err) { return std::strerror(err); }

}  // namespace

std::string FormatAddress(const sockaddr* sa, socklen_t len) {
  char host[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
  // The length is checked before each cast so that a short address is never read past its end;
  // such an address, or another family, gives an empty string.
  if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    std::string port = std::to_string(ntohs(in6->sin6_port));
    // A socket serving both IP versions reports an IPv4 peer as ::ffff:a.b.c.d; the last four of
    // the sixteen bytes are the IPv4 address.
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], host, sizeof host);
      return std::string(host) + ":" + port;
    }
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    std::string text = "[" + std::string(host);
    // A link-local address is meaningful only with its interface, as in "[fe80::1%eth0]:80"; the
    // interface number stands in when it has no name.
    if (in6->sin6_scope_id != 0) {
      char name[IF_NAMESIZE] = {};
      text += "%";
      text += if_indextoname(in6->sin6_scope_id, name) ? std::string(name)
                                                       : std::to_string(in6->sin6_scope_id);
    }
    return text + "]:" + port;
  }
  return {};
}

Result<ListenSocket> Listen(std::string_view addr) {
  auto hp = splitHostPort(addr);
  if (!hp) return hp.error();
  auto port = resolvePort(addr, hp->port);
  if (!port) return port.error();
  auto ep = resolveHost(hp->host, *port);
  if (!ep) return ep.error();

  std::string shown = addr.empty() ? std::string(":0") : std::string(addr);
  UniqueFd fd;
  if (ep->wildcard) {
    fd = UniqueFd(::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd) {
      // Turning IPV6_V6ONLY off lets the one IPv6 socket accept IPv4 clients too. It has to happen
      // before bind, and it is set explicitly because the system default can differ.
      int off = 0;
      ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&ep->ss);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_any;
      in6->sin6_port = htons(*port);
      ep->len = sizeof(sockaddr_in6);
    } else {
      // No IPv6 on this host: every IPv4 interface.
      fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      auto* in = reinterpret_cast<sockaddr_in*>(&ep->ss);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_ANY);
      in->sin_port = htons(*port);
      ep->len = sizeof(sockaddr_in);
    }
  } else {
    fd = UniqueFd(::socket(ep->ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  }
  if (!fd) return Error{"listen tcp " + shown + ": socket: " + errnoText(errno)};
  // Set before bind, so that a restarted server can take its port again while old connections are
  // still in TIME_WAIT.
  int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&ep->ss), ep->len) != 0) {
    return Error{"listen tcp " + shown + ": bind: " + errnoText(errno)};
  }
  // Asks for a long accept queue; the kernel cuts the number down to its own limit.
  if (::listen(fd.get(), 65535) != 0) {
    return Error{"listen tcp " + shown + ": listen: " + errnoText(errno)};
  }
  // With port 0 the system picks the port during bind, so only getsockname can tell the caller
  // which one it was.
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return Error{"listen tcp " + shown + ": getsockname: " + errnoText(errno)};
  }
  return ListenSocket{std::move(fd), FormatAddress(reinterpret_cast<sockaddr*>(&bound), len)};
}

// The results of the calls are ignored: a connection that refuses an option is still served, with
// the system's default for it.
void TuneAccepted(int fd) {
  int on = 1;
  int period = kKeepAliveSeconds;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &period, sizeof period);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &period, sizeof period);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace routers::server::detail
