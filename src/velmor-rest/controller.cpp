/*
 * Binds a request to its client's database and reports the outcome as a status and text. The
 * identity and connection string come from fixed settings or from the record stored under
 * GateToken. An engine is then opened, limited and probed, in that order. Each failure is logged
 * and returned at once through refuse, so 200 is reached only after a probe has succeeded.
 */
#include "velmor-rest/controller.hpp"

#include <vector>

#include "velmor-rest/config.hpp"
#include "velmor-rest/conn_hint.hpp"
#include "velmor-rest/db.hpp"
#include "velmor-rest/etc/log.hpp"
#include "velmor-rest/json/codec.hpp"
#include "velmor-rest/mdb.hpp"

namespace velmor_rest {
namespace {

void bindFixedIdentity(GateTokenBase& gtb) {
  gtb.ConnString = ConfigValue("YDBConnString") + ConfigValue("DBOptionString");
  gtb.SsoSubId = 0;
  gtb.RemoteIp = "localhost";
  gtb.DeviceDesc = "API-Developer-Device";
  gtb.UserId = 5;
  gtb.MemberId = 5;
  gtb.UserPermId = 3;
  gtb.MemberPermId = 3;
  gtb.SgroupId = gtb.BranchId = gtb.StorageId = gtb.AgroupId = gtb.MemberBuyerId = 1;
  gtb.SalesQtyPoint = gtb.SalesPrcPoint = gtb.SalesAmtPoint = 0;
  gtb.PurchQtyPoint = gtb.PurchPrcPoint = gtb.PurchAmtPoint = 0;
  gtb.StockQtyPoint = gtb.StockPrcPoint = gtb.StockAmtPoint = 0;
  gtb.AccAmtPoint = 0;
}

std::pair<int, std::string> refuse(int status, std::string_view marker, std::string text) {
  // Logging comes first because the next line moves the text away.
  etc::LogStr(marker, text);
  return {status, std::move(text)};
}

}  // namespace

std::pair<int, std::string> Controller::Init() { return GetYDB(); }

std::pair<int, std::string> Controller::GetYDB() {
  if (ConfigFlag("IsYDBFixed")) {
    bindFixedIdentity(Gtb);
  } else {
    auto stored = MdbView(GateToken);
    if (!stored) return refuse(505, "QWFAECAFVD", "GateToken Not Found: " + GateToken);
    // Parsing goes into a local record, so a mismatch leaves Gtb as it was.
    GateTokenBase record;
    if (json::ReadWhole(*stored, record)) {
      return refuse(505, "QWFAEC1AFVDS", "AfterBase64Content Format mismatch: " + GateToken);
    }
    Gtb = std::move(record);
  }

  // Opening checks the driver name and parses the string but makes no connection; the first one is
  // made by Probe.
  auto engine = OpenEngine(ConfigValue("DbType"), Gtb.ConnString);
  if (!engine) return refuse(600, "ADASEF", "DBEngine Open Error");
  Db = std::move(*engine);

  // Nothing of the string is shown: with more "@tcp" the parts may hold credentials.
  auto hint = ConnHint(Gtb.ConnString);
  // "u:p@tcp(h:3306)/d" yields the hint "(h:3306)/d". A string without "@tcp" ends here with 507,
  // before a connection is tried, though Db is already set.
  if (!hint) return refuse(507, "ASDFQEWFA", "connString format mismatch: ");
  const std::string& connHint = *hint;
  SetEngineLimits(*Db);
  // Probe returns an error or nothing, so a true result means failure. The number of rows found
  // does not matter.
  if (Probe(*Db)) {
    return refuse(600, "PMUHIUYBUYJM-", "YDB connection Fail in " + connHint);
  }
  etc::LogStr("ASDFASFQFE", "YDB connection in " + connHint);
  return {200, "YDB connection in " + connHint};
}

}  // namespace velmor_rest
