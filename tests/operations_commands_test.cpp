// The order, finance, employee, inventory, box, delivery-note, checklist,
// calibration, quality and manufacturing commands, run in-process through
// the root command against the sandbox; a few through the built program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "cli/root.h"
#include "core/config.h"
#include "support.h"

namespace orv {
namespace {

using nlohmann::json;
using sandbox::Service;

// Sets TZ for the lifetime of the guard and puts the old value back after.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    if (const char* old = std::getenv("TZ")) m_old = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTZ() {
    if (m_old) {
      setenv("TZ", m_old->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTZ(const ScopedTZ&) = delete;
  ScopedTZ& operator=(const ScopedTZ&) = delete;

 private:
  std::optional<std::string> m_old;
};

struct Ran {
  int status;
  std::string out, err;
};

// Sample ids as the sandbox writes them: a table letter, "57", a 28-digit number.
std::string sample_id(char table, int n) {
  std::string digits = std::to_string(n);
  return std::string(1, table) + "57" + std::string(28 - digits.size(), '0') + digits;
}

const std::string kTemplate1 = sample_id('t', 1);
const std::string kRun1 = sample_id('u', 1);
const std::string kConcern1 = sample_id('c', 1);
const std::string kMachine1 = sample_id('n', 1);
const std::string kCounting = sample_id('c', 21);

class OperationsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    box.start();
    creds_path = home.file("creds.json");
    test::write_file(creds_path, box.options().credentials.to_json());
    env = {{"HOME", home.path()}, {"ORVIK_CREDENTIALS", creds_path}};
    token = box.issue_token(box.options().demo_email);
    hash = box.token_hash(token);
    write_config(token);
    box.clear_journal();
  }

  void write_config(const std::string& session_token, const std::string& token_hash = "") {
    Config cfg = Config::defaults();
    cfg.BaseURL = box.url(Service::WebApp);
    cfg.ConvexURL = box.url(Service::Deployment);
    cfg.SiteURL = box.url(Service::Site);
    cfg.AgentURL = box.url(Service::Agent);
    cfg.Token = session_token;
    cfg.TokenHash = token_hash;
    cfg.Email = session_token.empty() ? "" : box.options().demo_email;
    ASSERT_TRUE(save_config(cfg, map_env(env)).ok());
  }

  Ran run(const std::vector<std::string>& args) {
    std::istringstream in;
    std::ostringstream out, err;
    Io io{in, out, err, map_env(env), [] { return std::chrono::system_clock::now(); }};
    BuildInfo build;
    build.program_path = home.file("orvcli");
    int status = cli::run_root(args, io, build);
    return {status, out.str(), err.str()};
  }

  // A backend answer served by the CLI proxy in place of the function's own.
  void proxy_answers(const std::string& value) {
    box.set_fault(Service::WebApp, "/api/cli",
                  {sandbox::Fault::Kind::Status, 200, R"({"ok":true,"value":)" + value + "}"});
  }

  ScopedTZ tz{"UTC"};
  sandbox::Sandbox box;
  test::TempDir home;
  std::string creds_path;
  std::map<std::string, std::string> env;
  std::string token, hash;
};

std::string join(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// ---- every command line and the one request it makes ---------------------------------

enum class Out { Json, Table, Confirmed };

struct Request {
  Service service;
  std::string method;
  std::string path;
  std::string body;  // JSON; "<hash>" stands for the session's token hash
};

Request proxy(const std::string& fn, const std::string& args = "null") {
  return {Service::WebApp, "POST", "/api/cli",
          R"({"type":"query","fn":")" + fn + R"(","args":)" + args + "}"};
}
Request site_get(const std::string& path_and_query) {
  return {Service::Site, "GET", path_and_query, ""};
}
Request site_post(const std::string& path, const std::string& body) {
  return {Service::Site, "POST", path, body};
}

std::string with_hash(std::string body, const std::string& hash) {
  for (size_t at; (at = body.find("<hash>")) != std::string::npos;) body.replace(at, 6, hash);
  return body;
}

TEST_F(OperationsCommands, EachCommandLineMakesItsOneRequest) {
  struct Case {
    std::vector<std::string> args;
    Request sent;
    Out out;
    std::string confirmation = "";
  } cases[] = {
      {{"sales-orders", "list"}, proxy("dashboard:listSalesOrders"), Out::Table},
      {{"so", "get", "SO-2024-0001"},
       proxy("dashboard:getSalesOrder", R"({"orderNo":"SO-2024-0001"})"),
       Out::Json},
      {{"production-orders", "list"}, proxy("dashboard:listProductionOrders"), Out::Table},
      {{"po", "get", "UE-000124"},
       proxy("dashboard:getProductionOrder", R"({"ficheno":"UE-000124"})"),
       Out::Json},
      {{"pur", "list"}, proxy("dashboard:listPurchaseOrders"), Out::Table},
      {{"purchase-orders", "get", "PO-2024-0042"},
       proxy("dashboard:getPurchaseOrder", R"({"purchaseId":"PO-2024-0042"})"),
       Out::Json},
      {{"invoices", "list"}, proxy("dashboard:listInvoices"), Out::Table},
      {{"inv", "get", "FTR-2024-000101"},
       proxy("dashboard:getInvoice", R"({"invoiceRef":"FTR-2024-000101"})"),
       Out::Json},
      {{"inv", "lines", "FTR-2024-000101"},
       proxy("dashboard:listInvoiceLines", R"({"invoiceRef":"FTR-2024-000101"})"),
       Out::Table},
      {{"invoices", "payments", "FTR-2024-000102"},
       proxy("dashboard:listInvoicePayments", R"({"invoiceRef":"FTR-2024-000102"})"),
       Out::Json},
      {{"invoices", "rates"}, proxy("dashboard:listCurrencyRates"), Out::Table},
      {{"accounts", "list"}, proxy("dashboard:listAccounts"), Out::Table},
      {{"acc", "search", "güneş"},
       proxy("dashboard:searchAccounts", R"({"query":"güneş"})"),
       Out::Table},
      {{"employees", "list"}, proxy("dashboard:listEmployees"), Out::Table},
      {{"emp", "get", "EMP-002"}, proxy("dashboard:getEmployee", R"({"code":"EMP-002"})"), Out::Json},
      {{"inventory", "labels"}, proxy("inventory:listLabels"), Out::Table},
      {{"inventory", "counting-list"}, site_get("/mobile/counting/list"), Out::Json},
      {{"inventory", "counting-start", "Haziran ara sayım"},
       site_post("/mobile/counting/start", R"({"name":"Haziran ara sayım","tokenHash":"<hash>"})"),
       Out::Json},
      {{"inventory", "counting-scan", kCounting, "BX-KBL-0001-L2405-001", "--qty", "480.5"},
       site_post("/mobile/counting/scan",
                 R"({"sessionId":")" + kCounting +
                     R"(","boxId":"BX-KBL-0001-L2405-001","quantity":480.5,"tokenHash":"<hash>"})"),
       Out::Json},
      {{"inventory", "counting-scan", kCounting, "BX-KBL-0001-L2405-001"},
       site_post("/mobile/counting/scan",
                 R"({"sessionId":")" + kCounting +
                     R"(","boxId":"BX-KBL-0001-L2405-001","quantity":0,"tokenHash":"<hash>"})"),
       Out::Json},
      {{"box", "info", "BX-KBL-0001-L2405-001"},
       site_get("/mobile/box/label-info?boxId=BX-KBL-0001-L2405-001"),
       Out::Json},
      // One box through its life: received, used, used up by an order, shipped, undone.
      {{"box", "entrance", "BX-TRM-0101-L2406-003"},
       site_post("/mobile/box/entrance", R"({"boxId":"BX-TRM-0101-L2406-003","tokenHash":"<hash>"})"),
       Out::Confirmed,
       "Box entrance recorded."},
      {{"box", "usage", "BX-TRM-0101-L2406-003"},
       site_post("/mobile/box/usage",
                 R"({"boxId":"BX-TRM-0101-L2406-003","endBox":false,"ficheno":"","tokenHash":"<hash>"})"),
       Out::Json},
      {{"box", "usage", "BX-TRM-0101-L2406-003", "--end", "--ficheno", "UE-000124"},
       site_post(
           "/mobile/box/usage",
           R"({"boxId":"BX-TRM-0101-L2406-003","endBox":true,"ficheno":"UE-000124","tokenHash":"<hash>"})"),
       Out::Json},
      {{"box", "shipment", "BX-TRM-0101-L2406-003", "120.01.002"},
       site_post(
           "/mobile/box/shipment",
           R"({"boxId":"BX-TRM-0101-L2406-003","accountCode":"120.01.002","tokenHash":"<hash>"})"),
       Out::Confirmed,
       "Box shipment recorded."},
      {{"box", "cancel", "BX-TRM-0101-L2406-003"},
       site_post("/mobile/box/cancel", R"({"boxId":"BX-TRM-0101-L2406-003","tokenHash":"<hash>"})"),
       Out::Json},
      {{"box", "end", "BX-KBL-0001-L2405-001"},
       site_post("/mobile/box/end", R"({"boxId":"BX-KBL-0001-L2405-001","tokenHash":"<hash>"})"),
       Out::Confirmed,
       "Box ended."},
      {{"dnote", "info", "IRS-2024-000481"},
       site_get("/mobile/dnote/info?id=IRS-2024-000481"),
       Out::Json},
      {{"checklists", "templates"}, proxy("checklists:listTemplates"), Out::Table},
      {{"cl", "template", kTemplate1},
       proxy("checklists:getTemplate", R"({"templateId":")" + kTemplate1 + "\"}"),
       Out::Json},
      {{"cl", "runs"}, proxy("checklists:listRuns", "{}"), Out::Table},
      {{"cl", "runs", "--template", ""}, proxy("checklists:listRuns", "{}"), Out::Table},
      {{"cl", "runs", "--template", kTemplate1},
       proxy("checklists:listRuns", R"({"templateId":")" + kTemplate1 + "\"}"),
       Out::Table},
      {{"checklists", "run", kRun1},
       proxy("checklists:getRun", R"({"runId":")" + kRun1 + "\"}"),
       Out::Json},
      {{"calibration", "templates"}, site_get("/mobile/calibration/templates"), Out::Table},
      {{"cal", "records"}, site_get("/mobile/calibration/records"), Out::Json},
      {{"cal", "overdue"}, site_get("/mobile/calibration/overdue"), Out::Json},
      {{"quality", "concerns"}, site_get("/mobile/concerns"), Out::Table},
      {{"qa", "concern", kConcern1}, site_get("/mobile/concerns/detail?id=" + kConcern1), Out::Json},
      {{"qa", "concern-create", "--title", "Konnektör kilidi kırık", "--description",
        "Hat 3, 12 adet", "--severity", "critical"},
       site_post(
           "/mobile/concerns",
           R"({"title":"Konnektör kilidi kırık","description":"Hat 3, 12 adet","severity":"critical","tokenHash":"<hash>"})"),
       Out::Json},
      {{"quality", "non-conformances"}, proxy("nonConformance:listNonConformances"), Out::Json},
      {{"quality", "inspections"}, proxy("finalInspection:listRecords"), Out::Json},
      {{"quality", "reports"}, proxy("qualityDashboard:listQuickReports"), Out::Json},
      {{"manufacturing", "machines"}, proxy("manufacturing:listMachines"), Out::Table},
      {{"mfg", "machine", kMachine1},
       proxy("manufacturing:getMachine", R"({"machineId":")" + kMachine1 + "\"}"),
       Out::Json},
      {{"mfg", "tools"}, proxy("manufacturing:listTestTools"), Out::Table},
      {{"mfg", "competencies"}, proxy("manufacturing:listCompetencies"), Out::Json},
      {{"mfg", "employee-competencies"},
       proxy("manufacturing:listEmployeeCompetencies"),
       Out::Json},
      {{"mfg", "shifts"}, proxy("shifts:listTemplates"), Out::Json},
      {{"mfg", "tooling"}, proxy("manufacturing:listToolingCategories"), Out::Json},
      {{"mfg", "stations"}, site_get("/mobile/sensor/stations"), Out::Json},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(join(c.args));
    box.clear_journal();
    Ran r = run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto j = box.journal();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].service, c.sent.service);
    EXPECT_EQ(j[0].method, c.sent.method);
    EXPECT_EQ(j[0].path, c.sent.path);
    EXPECT_EQ(j[0].headers["authorization"], "Bearer " + token);
    if (c.sent.body.empty()) {
      EXPECT_EQ(j[0].body, "");
    } else {
      EXPECT_EQ(json::parse(j[0].body), json::parse(with_hash(c.sent.body, hash))) << j[0].body;
    }
    std::string printed = r.out;
    if (c.out == Out::Confirmed) {
      const std::string line = c.confirmation + "\n";
      ASSERT_GT(printed.size(), line.size());
      EXPECT_EQ(printed.substr(printed.size() - line.size()), line);
      printed.resize(printed.size() - line.size());
    }
    if (c.out == Out::Table) {
      EXPECT_FALSE(json::accept(printed)) << printed;
      EXPECT_TRUE(printed == "No results.\n" || printed.find(" rows)\n") != std::string::npos)
          << printed;
    } else {
      ASSERT_TRUE(json::accept(printed)) << printed;
      EXPECT_FALSE(json::parse(printed).is_null()) << "the sample data holds every key asked for";
    }
  }
  // What the scans did to the boxes, as the backend keeps them.
  for (const auto& b : box.table("boxes")) {
    if (b["boxId"] == "BX-TRM-0101-L2406-003") {
      EXPECT_EQ(b["status"], "ended") << "the shipment was cancelled";
      ASSERT_EQ(b["history"].size(), 3u);
      EXPECT_EQ(b["history"][2]["ficheno"], "UE-000124");
      EXPECT_EQ(b["history"][0]["by"], box.options().demo_email);
    }
    if (b["boxId"] == "BX-KBL-0001-L2405-001") EXPECT_EQ(b["status"], "ended");
  }
}

}  // namespace
}  // namespace orv
