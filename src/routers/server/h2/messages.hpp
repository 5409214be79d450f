#pragma once
// The HTTP/2 form of the server's requests and answers: what travels in a header block, and
// what the handlers see. No nghttp2 types show here.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routers/wire/context.hpp"

namespace routers::server::h2 {

// A request as its header block arrives, before it becomes a Context.
struct RequestHead {
  std::string method;     // ":method"
  std::string path;       // ":path"
  std::string authority;  // ":authority"
  std::vector<Header> headers;
  std::size_t size = 0;  // the block's size as HPACK counts it (32 bytes more per field)
  bool tooLarge = false;
};

// Adds one field of the header block; fields past limit bytes in all are counted, not kept.
void AddField(RequestHead& head, std::string_view name, std::string_view value, std::size_t limit);

// The declared "content-length" of the request, when there is a well-formed one.
[[nodiscard]] std::optional<std::size_t> DeclaredLength(const RequestHead& head);

// Fills the request the handlers see from the header block, as an HTTP/1.1 connection would;
// an error means the target cannot be served (answered 400).
[[nodiscard]] velmor_rest::etc::MaybeError FillRequest(Request& req, RequestHead head,
                                                       std::string remoteAddr);

// One field of an answer's header block.
struct Field {
  std::string name;
  std::string value;
};

// The answer's header block: ":status" first, then the response headers with lower-case names,
// without the fields that belong to a single HTTP/1.1 connection, a "date" when the handler set
// none and "content-length" where HTTP/1.1 would send one.
[[nodiscard]] std::vector<Field> AnswerFields(const Response& res, bool head);

// Whether DATA frames follow the answer's header block.
[[nodiscard]] bool AnswerHasBody(const Response& res, bool head);

// The plain-text answer to a request that cannot be served ("400 Bad Request").
[[nodiscard]] Response RefusalAnswer(int status);

}  // namespace routers::server::h2
