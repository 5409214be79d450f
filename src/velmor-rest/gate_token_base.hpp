/*
 * Holds one plain record and registers its members with Boost.Describe, so the JSON codec can
 * build its table of keys and offsets without code written for this type.
 */
#pragma once
// The record stored per gate token, as compact JSON keyed by member name.
#include <cstdint>
#include <string>

#include "velmor-rest/json/describe.hpp"

namespace velmor_rest {

struct GateTokenBase {
  std::string ConnString;
  std::string RemoteIp;
  std::string DeviceDesc;
  std::string FrontIp;
  std::string FrontHost;
  std::string Referer;
  // A key that is missing or null leaves its member as it was, so a freshly made record keeps
  // these zeros.
  std::int64_t SsoSubId = 0;
  std::int64_t UserId = 0;
  std::int64_t UserPermId = 0;
  std::int64_t MemberId = 0;
  std::int64_t MemberPermId = 0;
  std::int64_t SgroupId = 0;
  std::int64_t BranchId = 0;
  std::int64_t StorageId = 0;
  std::int64_t AgroupId = 0;
  std::int64_t MemberBuyerId = 0;
  std::int64_t SalesQtyPoint = 0;
  std::int64_t SalesPrcPoint = 0;
  std::int64_t SalesAmtPoint = 0;
  std::int64_t PurchQtyPoint = 0;
  std::int64_t PurchPrcPoint = 0;
  std::int64_t PurchAmtPoint = 0;
  std::int64_t StockQtyPoint = 0;
  std::int64_t StockPrcPoint = 0;
  std::int64_t StockAmtPoint = 0;
  std::int64_t AccAmtPoint = 0;
  std::string OfcCode;
};
// A member must be listed here to be read or written, and the list's order is the output order.
// The record has no kJsonKeys, so renaming a member changes its stored key.
BOOST_DESCRIBE_STRUCT(GateTokenBase, (),
                      (ConnString, RemoteIp, DeviceDesc, FrontIp, FrontHost, Referer, SsoSubId,
                       UserId, UserPermId, MemberId, MemberPermId, SgroupId, BranchId, StorageId,
                       AgroupId, MemberBuyerId, SalesQtyPoint, SalesPrcPoint, SalesAmtPoint,
                       PurchQtyPoint, PurchPrcPoint, PurchAmtPoint, StockQtyPoint, StockPrcPoint,
                       StockAmtPoint, AccAmtPoint, OfcCode))

}  // namespace velmor_rest
