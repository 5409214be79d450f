/*
 * Funnels the answer forms into CommitAnswer, which fills the response once and marks it
 * committed.
 */
#include "routers/wire/answer.hpp"

#include "routers/wire/target.hpp"

namespace routers {

void CommitAnswer(Context& ctx, int status, std::string_view contentType, std::string body) {
  Response& res = ctx.response;
  // Tested before any change, so a late answer cannot alter even the headers of the first one.
  if (res.committed) return;
  // A content type set earlier by a handler or middleware wins. EmptyAnswer passes none, which
  // also leaves an earlier one in place.
  if (!contentType.empty() && res.HeaderValue("Content-Type").empty()) {
    res.SetHeader("Content-Type", std::string(contentType));
  }
  res.status = status;
  res.body = std::move(body);
  res.committed = true;
}

bool WantsPretty(const Request& req) { return QueryHasKey(req.rawQuery, "pretty"); }

std::optional<HandlerError> TextAnswer(Context& ctx, int status, std::string_view text) {
  CommitAnswer(ctx, status, kTextContentType, std::string(text));
  return std::nullopt;
}

std::optional<HandlerError> RawJsonAnswer(Context& ctx, int status, std::string_view bytes) {
  CommitAnswer(ctx, status, kJsonContentType, std::string(bytes));
  return std::nullopt;
}

std::optional<HandlerError> EmptyAnswer(Context& ctx, int status) {
  CommitAnswer(ctx, status, {}, std::string());
  return std::nullopt;
}

}  // namespace routers
