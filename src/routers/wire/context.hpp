#pragma once
// The per-request context that middleware and handlers see. It holds no transport type, so the
// same handlers serve HTTP/1.x and multiplexed connections alike.
#include <any>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmor-rest/etc/result.hpp"

namespace routers {

struct Header {
  std::string name;
  std::string value;
};

// ASCII comparison without regard to letter case, as header names are compared.
[[nodiscard]] bool HeaderNameEqual(std::string_view a, std::string_view b);

struct Request {
  std::string method;
  std::string target;           // the request target exactly as received: path and query
  std::string path;             // percent-decoded path, without the query
  std::string rawPath;          // the path as sent, without the query
  std::string rawQuery;         // the text after the first "?", without it
  std::vector<Header> headers;  // arrival order, names as sent
  std::string body;
  // Present when the body could not be read whole ("http: request body too large", "unexpected
  // EOF"); `body` then holds only the bytes read before the failure.
  std::optional<std::string> bodyError;
  std::string remoteAddr;  // the peer as "host:port"
  std::string proto;       // "HTTP/1.0", "HTTP/1.1" or "HTTP/2"

  // The first value of the named header, or nullptr when the request has none.
  [[nodiscard]] const std::string* FindHeader(std::string_view name) const;
  // The first value of the named header; empty when absent.
  [[nodiscard]] std::string_view HeaderValue(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<Header> headers;  // sent in this order
  std::string body;
  // Set by the first answer; later answers leave the response alone.
  bool committed = false;

  // Appends one more value under the name.
  void AddHeader(std::string name, std::string value);
  // Replaces every value under the name (any letter case) by this one.
  void SetHeader(std::string_view name, std::string value);
  // The first value under the name; empty when absent.
  [[nodiscard]] std::string_view HeaderValue(std::string_view name) const;
};

struct Context {
  Request request;
  Response response;
  // The decoded request record the intake hands to the route handler.
  std::any receiver;
  // The request's own key-value store; keys are compared exactly.
  std::vector<std::pair<std::string, std::any>> store;

  void Set(std::string key, std::any value);
  // The stored value, or nullptr when the key was never set.
  [[nodiscard]] std::any* Get(std::string_view key);
  [[nodiscard]] const std::any* Get(std::string_view key) const;
};

// What a handler or middleware gives when it did not answer by itself. A status is carried only
// by errors that name their own answer (the router's 404 and 405); any other error is answered
// 500 "Internal Server Error" by the server's error handler.
struct HandlerError {
  std::optional<int> status;
  std::string message;

  HandlerError(std::optional<int> code, std::string text)
      : status(code), message(std::move(text)) {}
  explicit HandlerError(std::string text) : message(std::move(text)) {}
  HandlerError(velmor_rest::etc::Error error) : message(std::move(error.text)) {}
};

// Absent when the handler answered.
using Handler = std::function<std::optional<HandlerError>(Context&)>;
// Takes the next handler and gives the handler that runs in its place; it may answer and return
// without calling the next one.
using Middleware = std::function<Handler(Handler next)>;

}  // namespace routers
