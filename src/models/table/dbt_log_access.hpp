#pragma once
// The access record the intake builds for every request; it lives for the request only.
#include <cstdint>
#include <string>

namespace models::table {

struct DbtLogAccess {
  int Id = 0;
  std::int64_t CreatedOn = 0;
  int MemberId = 0;
  int UserId = 0;
  std::string Url;
  std::string FrontIp;
  std::string FrontHost;
  std::string RemoteIp;
  std::string Referer;
};

}  // namespace models::table
