#pragma once
// The four forms every answer takes. Each sets status, content type and body once; an answer on a
// response that is already committed changes nothing.
#include <optional>
#include <string>
#include <string_view>

#include "routers/wire/context.hpp"
#include "velmor-rest/json/codec.hpp"

namespace routers {

inline constexpr std::string_view kTextContentType = "text/plain; charset=UTF-8";
inline constexpr std::string_view kJsonContentType = "application/json; charset=UTF-8";

// Commits the response: status, the content type unless one is already set (none for an empty
// content type), and the body.
void CommitAnswer(Context& ctx, int status, std::string_view contentType, std::string body);

// True when the request's query string holds the key "pretty", with or without a value.
[[nodiscard]] bool WantsPretty(const Request& req);

// The text byte for byte, no line break added.
[[nodiscard]] std::optional<HandlerError> TextAnswer(Context& ctx, int status,
                                                     std::string_view text);

// Bytes that are already JSON, sent as they are.
[[nodiscard]] std::optional<HandlerError> RawJsonAnswer(Context& ctx, int status,
                                                        std::string_view bytes);

// Status alone: no content type, no body.
[[nodiscard]] std::optional<HandlerError> EmptyAnswer(Context& ctx, int status);

// The value written compact, or indented with two blanks when the query asks for "pretty",
// followed by one line break. A value the writer refuses (a non-finite number) still sends the
// status and content type, with an empty body, and gives the writer's error.
template <class T>
[[nodiscard]] std::optional<HandlerError> JsonValueAnswer(Context& ctx, int status,
                                                          const T& value) {
  if (ctx.response.committed) return std::nullopt;
  auto bytes = WantsPretty(ctx.request) ? velmor_rest::json::WriteIndented(value, "  ")
                                        : velmor_rest::json::WriteCompact(value);
  if (!bytes) {
    CommitAnswer(ctx, status, kJsonContentType, std::string());
    return HandlerError(std::move(bytes).error());
  }
  std::string body = std::move(*bytes);
  body.push_back('\n');
  CommitAnswer(ctx, status, kJsonContentType, std::move(body));
  return std::nullopt;
}

}  // namespace routers
