// The order, finance, employee, inventory, box, delivery-note, checklist,
// calibration, quality and manufacturing commands, run in-process through
// the root command against the sandbox; a few through the built program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "cli/root.h"
#include "command_fixture.h"
#include "core/config.h"
#include "support.h"

namespace orv {
namespace {

using test::proxy;
using test::Ran;
using test::Request;
using test::ScopedTZ;
using test::site_get;
using test::site_post;

using Json = nlohmann::json;
using sandbox::Service;

// Sample ids as the sandbox writes them: a table letter, "57", a 28-digit number.
std::string sample_id(char table, int n) {
  // Pads with zeros to 28 digits, so sample_id('t', 1) is "t57", 27 zeros and "1", 31 characters
  // in all. An int has at most 11 characters in decimal, sign included, so the subtraction cannot
  // wrap.
  std::string digits = std::to_string(n);
  return std::string(1, table) + "57" + std::string(28 - digits.size(), '0') + digits;
}

// These ids must match rows of the sandbox's sample data, because the commands below look them up
// and expect an answer that is not null.
const std::string kTemplate1 = sample_id('t', 1);
const std::string kRun1 = sample_id('u', 1);
const std::string kConcern1 = sample_id('c', 1);
const std::string kMachine1 = sample_id('n', 1);
// Shares the letter c with kConcern1; the number alone tells the two apart.
const std::string kCounting = sample_id('c', 21);

// Fixture for the in-process tests. On top of the common command fixture it keeps the hash of the
// session token, which the posted scan bodies have to carry.
class OperationsCommands : public test::CommandTest {
 protected:
  // The base SetUp has to run first, since the hash is worked out from the box and token that the
  // base fixture provides.
  void SetUp() override {
    test::CommandTest::SetUp();
    hash = box.token_hash(token);
  }

  // The text that with_hash puts in place of "<hash>" in an expected body.
  std::string hash;
};

using test::joined;

// ---- every command line and the one request it makes ---------------------------------

enum class OpsOut { Json, Table, Confirmed };

// Replaces each "<hash>" mark in an expected body; the 6 is the length of the mark. The search
// starts from the front after every replacement, so the hash itself must not contain the mark or
// the loop would not end. A body without the mark comes back unchanged, which lets callers pass
// every body through here.
std::string with_hash(std::string body, const std::string& hash) {
  for (size_t at; (at = body.find("<hash>")) != std::string::npos;) body.replace(at, 6, hash);
  return body;
}

// Runs a table of command lines in order against one sandbox. For each it checks that exactly the
// expected request went out and that the output has the right shape; the exact text of lists is
// left to ListsRenderTheirColumnsInTableAndCsv. The order of the rows matters: only the journal is
// cleared between them, so the box commands build on each other, and the box table is checked at
// the end. Short and long command names are mixed, as in "so" and "sales-orders".
TEST_F(OperationsCommands, EachCommandLineMakesItsOneRequest) {
  // One command line with the request and the kind of output it should give. The rows also fix
  // what is sent when a flag is left out: a counting scan without --qty sends quantity 0, a usage
  // without flags sends endBox false and an empty ficheno, and an empty --template sends the same
  // "{}" as no flag at all.
  struct Case {
    std::vector<std::string> args;
    // May hold the "<hash>" mark, which the loop fills in just before comparing.
    Request sent;
    // Json expects the answer as JSON, Table a rendered list, and Confirmed a JSON answer followed
    // by one line of plain text.
    OpsOut out;
    // Read only for Confirmed rows, and written without its newline.
    std::string confirmation = "";
  } cases[] = {
      {{"sales-orders", "list"}, proxy("dashboard:listSalesOrders"), OpsOut::Table},
      {{"so", "get", "SO-2024-0001"},
       proxy("dashboard:getSalesOrder", R"({"orderNo":"SO-2024-0001"})"),
       OpsOut::Json},
      {{"production-orders", "list"}, proxy("dashboard:listProductionOrders"), OpsOut::Table},
      {{"po", "get", "UE-000124"},
       proxy("dashboard:getProductionOrder", R"({"ficheno":"UE-000124"})"),
       OpsOut::Json},
      {{"pur", "list"}, proxy("dashboard:listPurchaseOrders"), OpsOut::Table},
      {{"purchase-orders", "get", "PO-2024-0042"},
       proxy("dashboard:getPurchaseOrder", R"({"purchaseId":"PO-2024-0042"})"),
       OpsOut::Json},
      {{"invoices", "list"}, proxy("dashboard:listInvoices"), OpsOut::Table},
      {{"inv", "get", "FTR-2024-000101"},
       proxy("dashboard:getInvoice", R"({"invoiceRef":"FTR-2024-000101"})"),
       OpsOut::Json},
      {{"inv", "lines", "FTR-2024-000101"},
       proxy("dashboard:listInvoiceLines", R"({"invoiceRef":"FTR-2024-000101"})"),
       OpsOut::Table},
      {{"invoices", "payments", "FTR-2024-000102"},
       proxy("dashboard:listInvoicePayments", R"({"invoiceRef":"FTR-2024-000102"})"),
       OpsOut::Json},
      {{"invoices", "rates"}, proxy("dashboard:listCurrencyRates"), OpsOut::Table},
      {{"accounts", "list"}, proxy("dashboard:listAccounts"), OpsOut::Table},
      {{"acc", "search", "güneş"},
       proxy("dashboard:searchAccounts", R"({"query":"güneş"})"),
       OpsOut::Table},
      {{"employees", "list"}, proxy("dashboard:listEmployees"), OpsOut::Table},
      {{"emp", "get", "EMP-002"},
       proxy("dashboard:getEmployee", R"({"code":"EMP-002"})"),
       OpsOut::Json},
      {{"inventory", "labels"}, proxy("inventory:listLabels"), OpsOut::Table},
      {{"inventory", "counting-list"}, site_get("/mobile/counting/list"), OpsOut::Json},
      {{"inventory", "counting-start", "Haziran ara sayım"},
       site_post("/mobile/counting/start", R"({"name":"Haziran ara sayım","tokenHash":"<hash>"})"),
       OpsOut::Json},
      {{"inventory", "counting-scan", kCounting, "BX-KBL-0001-L2405-001", "--qty", "480.5"},
       site_post("/mobile/counting/scan",
                 R"({"sessionId":")" + kCounting +
                     R"(","boxId":"BX-KBL-0001-L2405-001","quantity":480.5,"tokenHash":"<hash>"})"),
       OpsOut::Json},
      {{"inventory", "counting-scan", kCounting, "BX-KBL-0001-L2405-001"},
       site_post("/mobile/counting/scan",
                 R"({"sessionId":")" + kCounting +
                     R"(","boxId":"BX-KBL-0001-L2405-001","quantity":0,"tokenHash":"<hash>"})"),
       OpsOut::Json},
      {{"box", "info", "BX-KBL-0001-L2405-001"},
       site_get("/mobile/box/label-info?boxId=BX-KBL-0001-L2405-001"),
       OpsOut::Json},
      // One box through its life: received, used, used up by an order, shipped, undone.
      {{"box", "entrance", "BX-TRM-0101-L2406-003"},
       site_post("/mobile/box/entrance",
                 R"({"boxId":"BX-TRM-0101-L2406-003","tokenHash":"<hash>"})"),
       OpsOut::Confirmed,
       "Box entrance recorded."},
      {{"box", "usage", "BX-TRM-0101-L2406-003"},
       site_post(
           "/mobile/box/usage",
           R"({"boxId":"BX-TRM-0101-L2406-003","endBox":false,"ficheno":"","tokenHash":"<hash>"})"),
       OpsOut::Json},
      {{"box", "usage", "BX-TRM-0101-L2406-003", "--end", "--ficheno", "UE-000124"},
       site_post(
           "/mobile/box/usage",
           R"({"boxId":"BX-TRM-0101-L2406-003","endBox":true,"ficheno":"UE-000124","tokenHash":"<hash>"})"),
       OpsOut::Json},
      {{"box", "shipment", "BX-TRM-0101-L2406-003", "120.01.002"},
       site_post(
           "/mobile/box/shipment",
           R"({"boxId":"BX-TRM-0101-L2406-003","accountCode":"120.01.002","tokenHash":"<hash>"})"),
       OpsOut::Confirmed,
       "Box shipment recorded."},
      {{"box", "cancel", "BX-TRM-0101-L2406-003"},
       site_post("/mobile/box/cancel", R"({"boxId":"BX-TRM-0101-L2406-003","tokenHash":"<hash>"})"),
       OpsOut::Json},
      {{"box", "end", "BX-KBL-0001-L2405-001"},
       site_post("/mobile/box/end", R"({"boxId":"BX-KBL-0001-L2405-001","tokenHash":"<hash>"})"),
       OpsOut::Confirmed,
       "Box ended."},
      {{"dnote", "info", "IRS-2024-000481"},
       site_get("/mobile/dnote/info?id=IRS-2024-000481"),
       OpsOut::Json},
      {{"checklists", "templates"}, proxy("checklists:listTemplates"), OpsOut::Table},
      {{"cl", "template", kTemplate1},
       proxy("checklists:getTemplate", R"({"templateId":")" + kTemplate1 + "\"}"),
       OpsOut::Json},
      {{"cl", "runs"}, proxy("checklists:listRuns", "{}"), OpsOut::Table},
      {{"cl", "runs", "--template", ""}, proxy("checklists:listRuns", "{}"), OpsOut::Table},
      {{"cl", "runs", "--template", kTemplate1},
       proxy("checklists:listRuns", R"({"templateId":")" + kTemplate1 + "\"}"),
       OpsOut::Table},
      {{"checklists", "run", kRun1},
       proxy("checklists:getRun", R"({"runId":")" + kRun1 + "\"}"),
       OpsOut::Json},
      {{"calibration", "templates"}, site_get("/mobile/calibration/templates"), OpsOut::Table},
      {{"cal", "records"}, site_get("/mobile/calibration/records"), OpsOut::Json},
      {{"cal", "overdue"}, site_get("/mobile/calibration/overdue"), OpsOut::Json},
      {{"quality", "concerns"}, site_get("/mobile/concerns"), OpsOut::Table},
      {{"qa", "concern", kConcern1},
       site_get("/mobile/concerns/detail?id=" + kConcern1),
       OpsOut::Json},
      {{"qa", "concern-create", "--title", "Konnektör kilidi kırık", "--description",
        "Hat 3, 12 adet", "--severity", "critical"},
       site_post(
           "/mobile/concerns",
           R"({"title":"Konnektör kilidi kırık","description":"Hat 3, 12 adet","severity":"critical","tokenHash":"<hash>"})"),
       OpsOut::Json},
      {{"quality", "non-conformances"}, proxy("nonConformance:listNonConformances"), OpsOut::Json},
      {{"quality", "inspections"}, proxy("finalInspection:listRecords"), OpsOut::Json},
      {{"quality", "reports"}, proxy("qualityDashboard:listQuickReports"), OpsOut::Json},
      {{"manufacturing", "machines"}, proxy("manufacturing:listMachines"), OpsOut::Table},
      {{"mfg", "machine", kMachine1},
       proxy("manufacturing:getMachine", R"({"machineId":")" + kMachine1 + "\"}"),
       OpsOut::Json},
      {{"mfg", "tools"}, proxy("manufacturing:listTestTools"), OpsOut::Table},
      {{"mfg", "competencies"}, proxy("manufacturing:listCompetencies"), OpsOut::Json},
      {{"mfg", "employee-competencies"},
       proxy("manufacturing:listEmployeeCompetencies"),
       OpsOut::Json},
      {{"mfg", "shifts"}, proxy("shifts:listTemplates"), OpsOut::Json},
      {{"mfg", "tooling"}, proxy("manufacturing:listToolingCategories"), OpsOut::Json},
      {{"mfg", "stations"}, site_get("/mobile/sensor/stations"), OpsOut::Json},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // Forgets the requests of the rows before, so that the check below counts those of this
    // command alone.
    box.clear_journal();
    Ran r = run(c.args);
    // Stops the whole test on a failure, because later box commands would fail as well once an
    // earlier step is missing.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // A copy, as the row is const and its body still has to get the real hash.
    test::Request sent = c.sent;
    sent.body = with_hash(sent.body, hash);
    test::expect_one_request(box, sent, token);
    std::string printed = r.out;
    if (c.out == OpsOut::Confirmed) {
      const std::string line = c.confirmation + "\n";
      // The length check protects the subtraction below, which would wrap on shorter output. It is
      // strict because the backend's answer must come before the confirmation.
      ASSERT_GT(printed.size(), line.size());
      EXPECT_EQ(printed.substr(printed.size() - line.size()), line);
      // Cuts the confirmation off, so that what remains can be checked as JSON like any other
      // answer.
      printed.resize(printed.size() - line.size());
    }
    if (c.out == OpsOut::Table) {
      // A rendered list must not parse as JSON, and it ends either in the row count or in the
      // notice for an empty list. Accepting both keeps this test free of how many rows the sample
      // data has.
      EXPECT_FALSE(Json::accept(printed)) << printed;
      EXPECT_TRUE(printed == "No results.\n" || printed.find(" rows)\n") != std::string::npos)
          << printed;
    } else {
      ASSERT_TRUE(Json::accept(printed)) << printed;
      // An unknown key can print null with status 0, as "so get SO-YOK" does further down, so the
      // status alone would not show that a sample id is wrong.
      EXPECT_FALSE(Json::parse(printed).is_null()) << "the sample data holds every key asked for";
    }
  }
  // What the scans did to the boxes, as the backend keeps them.
  int seen = 0;
  for (const auto& b : box.table("boxes")) {
    if (b["boxId"] == "BX-TRM-0101-L2406-003") {
      ++seen;
      // The usage with --end set this status. Cancelling took back the shipment that came after
      // it, not the end of the box.
      EXPECT_EQ(b["status"], "ended") << "the shipment was cancelled";
      // Five commands touched this box but three entries remain: the entrance and the two usages.
      // The third is the usage that named the order, and no entry is left of the cancelled
      // shipment. The size is asserted first because the lines below index into the list.
      ASSERT_EQ(b["history"].size(), 3u);
      EXPECT_EQ(b["history"][2]["ficheno"], "UE-000124");
      EXPECT_EQ(b["history"][0]["by"], box.options().demo_email);
    }
    if (b["boxId"] == "BX-KBL-0001-L2405-001") {
      ++seen;
      // This box was scanned in the counting session and then closed by "box end"; it had no
      // entrance or usage in this test.
      EXPECT_EQ(b["status"], "ended");
    }
  }
  // Without this count the loop would pass silently if neither box were in the table. A box listed
  // twice would also be caught.
  EXPECT_EQ(seen, 2);
}

// ---- rendered lists ----------------------------------------------------------------

// Rows with an absent, a null and a zero time stamp next to a real one.
const std::string kLabelRows = R"([
  {"boxId":"BX-KBL-0001-L2405-001","materialCode":"KBL-0001","status":"in_stock",
   "_creationTime":1716681600000},
  {"boxId":"BX-KON-0201-L2406-002","materialCode":"KON-0201-UZUN-KOD-12345","status":"printed"},
  {"boxId":"BX-TRM-0101-L2406-003","materialCode":"TRM-0101","status":"printed","_creationTime":0},
  {"boxId":"BX-X","materialCode":null,"status":"ended","_creationTime":null}])";
// The same three kinds of missing time for a column that shows the day alone. Absent customer,
// product and delivered values print as blanks, while the delivered 0 of SO-1 is a real value and
// prints as 0. Its date 1717243500000 is in milliseconds and prints as 2024-06-01.
const std::string kOrderRows = R"([
  {"orderNo":"SO-1","customerName":"Güneş Elektrik","quantity":1250000,"deliveredQuantity":0,
   "status":"open","orderDate":1717243500000},
  {"orderNo":"SO-2","quantity":1,"status":"open"},
  {"orderNo":"SO-3","quantity":1,"status":"open","orderDate":null},
  {"orderNo":"SO-4","quantity":1,"status":"open","orderDate":0}])";

// Compares each list with its full expected text, once as a table and once as CSV. Both forms
// share cell texts, so cuts and number forms are the same in the two: 1250000 prints as 1.25e+06
// and 312500 stays plain. Only the table has the ruler, the padding and the row count, which says
// "rows" even for one. Cells are cut by bytes but padded by characters: in the customer column
// "Otomotiv Sanayi ve Tic" (22 characters) and "Çelik Beyaz Eşya Ür" (19 characters, 22 bytes)
// both get their dots after 22 bytes.
TEST_F(OperationsCommands, ListsRenderTheirColumnsInTableAndCsv) {
  // One list command, the answer it is given and both renderings of that answer.
  struct Case {
    std::vector<std::string> args;
    std::string proxy_value;  // a canned answer, or "" for the sample data
    // Compared byte for byte, so the spaces that pad the last column of a table count too.
    std::string table, csv;
  };
  // Sales orders appear twice, first with the sample data and then with kOrderRows for the blank
  // cells. The label rows cover the cut of a long code: "KON-0201-UZUN-KOD-12345" has 23
  // characters and prints as its first 17 and three dots. Searching accounts shows one column
  // fewer than listing them, although both print accounts.
  std::vector<Case> cases = {
      {{"sales-orders", "list"},
       "",
       "ORDER_NO      CUSTOMER                   PRODUCT                        QTY    DELIVERED  "
       "STATUS     DATE      \n"
       "------------  -------------------------  -----------------------------  -----  ---------  "
       "---------  ----------\n"
       "SO-2024-0001  Otomotiv Sanayi ve Tic...  Kablo Demeti Motor Bölmesi...  1e+06  250000     "
       "open       2024-05-12\n"
       "SO-2024-0002  Güneş Elektrik             Kablo Demeti Ön Kapı Sol       500    500        "
       "delivered  2024-04-27\n"
       "SO-2024-0003  Çelik Beyaz Eşya Ür...     Kablo Demeti Tavan Lambası...  2400   0          "
       "open       2024-05-30\n"
       "\n"
       "(3 rows)\n",
       "ORDER_NO,CUSTOMER,PRODUCT,QTY,DELIVERED,STATUS,DATE\n"
       "SO-2024-0001,Otomotiv Sanayi ve Tic...,Kablo Demeti Motor "
       "Bölmesi...,1e+06,250000,open,2024-05-12\n"
       "SO-2024-0002,Güneş Elektrik,Kablo Demeti Ön Kapı Sol,500,500,delivered,2024-04-27\n"
       "SO-2024-0003,Çelik Beyaz Eşya Ür...,Kablo Demeti Tavan "
       "Lambası...,2400,0,open,2024-05-30\n"},
      {{"sales-orders", "list"},
       kOrderRows,
       "ORDER_NO  CUSTOMER        PRODUCT  QTY       DELIVERED  STATUS  DATE      \n"
       "--------  --------------  -------  --------  ---------  ------  ----------\n"
       "SO-1      Güneş Elektrik           1.25e+06  0          open    2024-06-01\n"
       "SO-2                               1                    open              \n"
       "SO-3                               1                    open              \n"
       "SO-4                               1                    open              \n"
       "\n"
       "(4 rows)\n",
       "ORDER_NO,CUSTOMER,PRODUCT,QTY,DELIVERED,STATUS,DATE\n"
       "SO-1,Güneş Elektrik,,1.25e+06,0,open,2024-06-01\n"
       "SO-2,,,1,,open,\n"
       "SO-3,,,1,,open,\n"
       "SO-4,,,1,,open,\n"},
      {{"production-orders", "list"},
       "",
       "FICHENO    ITEM_CODE  DESCRIPTION                    PLANNED_QTY  PRODUCED_QTY  STATUS     "
       "\n"
       "---------  ---------  -----------------------------  -----------  ------------  "
       "-----------\n"
       "UE-000123  HRN-1001   Kablo Demeti Ön Kapı Sol       500          500           completed  "
       "\n"
       "UE-000124  HRN-1002   Kablo Demeti Motor Bölmesi...  1e+06        312500        "
       "in_progress\n"
       "UE-000125  HRN-1003   Kablo Demeti Tavan Lambası...  2400         0             planned    "
       "\n"
       "\n"
       "(3 rows)\n",
       "FICHENO,ITEM_CODE,DESCRIPTION,PLANNED_QTY,PRODUCED_QTY,STATUS\n"
       "UE-000123,HRN-1001,Kablo Demeti Ön Kapı Sol,500,500,completed\n"
       "UE-000124,HRN-1002,Kablo Demeti Motor Bölmesi...,1e+06,312500,in_progress\n"
       "UE-000125,HRN-1003,Kablo Demeti Tavan Lambası...,2400,0,planned\n"},
      {{"purchase-orders", "list"},
       "",
       "PURCHASE_ID   ITEM_CODE  SUPPLIER                   QTY     RECEIVED  STATUS   DATE      \n"
       "------------  ---------  -------------------------  ------  --------  -------  ----------\n"
       "PO-2024-0042  KBL-0001   Anadolu Kablo ve Tekno...  2e+06   1.5e+06   partial  2024-05-07\n"
       "PO-2024-0043  TRM-0101   Öz Metal Terminal          300000  0         open     2024-05-29\n"
       "\n"
       "(2 rows)\n",
       "PURCHASE_ID,ITEM_CODE,SUPPLIER,QTY,RECEIVED,STATUS,DATE\n"
       "PO-2024-0042,KBL-0001,Anadolu Kablo ve Tekno...,2e+06,1.5e+06,partial,2024-05-07\n"
       "PO-2024-0043,TRM-0101,Öz Metal Terminal,300000,0,open,2024-05-29\n"},
      {{"invoices", "list"},
       "",
       "REF              TYPE      ACCOUNT                    TOTAL          CURRENCY  DATE      \n"
       "---------------  --------  -------------------------  -------------  --------  ----------\n"
       "FTR-2024-000101  sales     Otomotiv Sanayi ve Tic...  1.2500005e+06  TRY       2024-05-17\n"
       "FTR-2024-000102  sales     Güneş Elektrik             18400          EUR       2024-05-26\n"
       "ALF-2024-000017  purchase  Anadolu Kablo ve Tekno...  96000          USD       2024-05-10\n"
       "\n"
       "(3 rows)\n",
       "REF,TYPE,ACCOUNT,TOTAL,CURRENCY,DATE\n"
       "FTR-2024-000101,sales,Otomotiv Sanayi ve Tic...,1.2500005e+06,TRY,2024-05-17\n"
       "FTR-2024-000102,sales,Güneş Elektrik,18400,EUR,2024-05-26\n"
       "ALF-2024-000017,purchase,Anadolu Kablo ve Tekno...,96000,USD,2024-05-10\n"},
      {{"invoices", "lines", "FTR-2024-000101"},
       "",
       "ITEM_CODE  DESCRIPTION                   QTY  UNIT_PRICE  TOTAL        UNIT \n"
       "---------  ----------------------------  ---  ----------  -----------  -----\n"
       "HRN-1001   Kablo Demeti Ön Kapı Sol ...  500  2400.5      1.20025e+06  adet \n"
       "NAKLIYE    Nakliye                       1    50000.5     50000.5      sefer\n"
       "\n"
       "(2 rows)\n",
       "ITEM_CODE,DESCRIPTION,QTY,UNIT_PRICE,TOTAL,UNIT\n"
       "HRN-1001,Kablo Demeti Ön Kapı Sol ...,500,2400.5,1.20025e+06,adet\n"
       "NAKLIYE,Nakliye,1,50000.5,50000.5,sefer\n"},
      {{"invoices", "rates"},
       "",
       "CURRENCY  BUY      SELL     DATE      \n"
       "--------  -------  -------  ----------\n"
       "USD       32.2841  32.3423  2024-06-01\n"
       "EUR       34.9915  35.0546  2024-06-01\n"
       "\n"
       "(2 rows)\n",
       "CURRENCY,BUY,SELL,DATE\n"
       "USD,32.2841,32.3423,2024-06-01\n"
       "EUR,34.9915,35.0546,2024-06-01\n"},
      {{"accounts", "list"},
       "",
       "CODE        NAME                                 TYPE      TAX_ID    \n"
       "----------  -----------------------------------  --------  ----------\n"
       "120.01.001  Otomotiv Sanayi ve Ticaret A.Ş....   customer  6470012345\n"
       "120.01.002  Güneş Elektrik                       customer  3950098765\n"
       "120.01.003  Çelik Beyaz Eşya Üretim A.Ş.         customer            \n"
       "320.01.001  Anadolu Kablo ve Teknolojileri S...  supplier  0680043210\n"
       "\n"
       "(4 rows)\n",
       "CODE,NAME,TYPE,TAX_ID\n"
       "120.01.001,Otomotiv Sanayi ve Ticaret A.Ş....,customer,6470012345\n"
       "120.01.002,Güneş Elektrik,customer,3950098765\n"
       "120.01.003,Çelik Beyaz Eşya Üretim A.Ş.,customer,\n"
       "320.01.001,Anadolu Kablo ve Teknolojileri S...,supplier,0680043210\n"},
      {{"accounts", "search", "güneş"},
       "",
       "CODE        NAME            TYPE    \n"
       "----------  --------------  --------\n"
       "120.01.002  Güneş Elektrik  customer\n"
       "\n"
       "(1 rows)\n",
       "CODE,NAME,TYPE\n"
       "120.01.002,Güneş Elektrik,customer\n"},
      {{"employees", "list"},
       "",
       "CODE     NAME                      DEPARTMENT  TITLE                     STATUS  \n"
       "-------  ------------------------  ----------  ------------------------  --------\n"
       "EMP-001  Ayşe Yılmaz               Üretim      Vardiya Şefi              active  \n"
       "EMP-002  Mehmet Öztürk             Kalite      Kalite Kontrol Mühendisi  active  \n"
       "EMP-003  Gülşen Çağlayan Doğru...  Depo        Depo Sorumlusu            on_leave\n"
       "\n"
       "(3 rows)\n",
       "CODE,NAME,DEPARTMENT,TITLE,STATUS\n"
       "EMP-001,Ayşe Yılmaz,Üretim,Vardiya Şefi,active\n"
       "EMP-002,Mehmet Öztürk,Kalite,Kalite Kontrol Mühendisi,active\n"
       "EMP-003,Gülşen Çağlayan Doğru...,Depo,Depo Sorumlusu,on_leave\n"},
      {{"inventory", "labels"},
       kLabelRows,
       "BOX_ID                 MATERIAL              STATUS    CREATED         \n"
       "---------------------  --------------------  --------  ----------------\n"
       "BX-KBL-0001-L2405-001  KBL-0001              in_stock  2024-05-26 00:00\n"
       "BX-KON-0201-L2406-002  KON-0201-UZUN-KOD...  printed                   \n"
       "BX-TRM-0101-L2406-003  TRM-0101              printed                   \n"
       "BX-X                                         ended                     \n"
       "\n"
       "(4 rows)\n",
       "BOX_ID,MATERIAL,STATUS,CREATED\n"
       "BX-KBL-0001-L2405-001,KBL-0001,in_stock,2024-05-26 00:00\n"
       "BX-KON-0201-L2406-002,KON-0201-UZUN-KOD...,printed,\n"
       "BX-TRM-0101-L2406-003,TRM-0101,printed,\n"
       "BX-X,,ended,\n"},
      {{"checklists", "templates"},
       "",
       "ID                               NAME                         CATEGORY    ITEMS  CREATED   "
       "\n"
       "-------------------------------  ---------------------------  ----------  -----  "
       "----------\n"
       "t570000000000000000000000000001  Sıkma Kalitesi Günlük Ko...  production  12     "
       "2024-05-02\n"
       "t570000000000000000000000000002  Forklift Vardiya Öncesi      safety      8      "
       "2024-05-12\n"
       "\n"
       "(2 rows)\n",
       "ID,NAME,CATEGORY,ITEMS,CREATED\n"
       "t570000000000000000000000000001,Sıkma Kalitesi Günlük Ko...,production,12,2024-05-02\n"
       "t570000000000000000000000000002,Forklift Vardiya Öncesi,safety,8,2024-05-12\n"},
      {{"checklists", "runs"},
       "",
       "ID                               TEMPLATE                 STATUS       COMPLETED  CREATED  "
       "       \n"
       "-------------------------------  -----------------------  -----------  ---------  "
       "----------------\n"
       "u570000000000000000000000000001  Sıkma Kalitesi Günl...   completed    12         "
       "2024-05-31 00:00\n"
       "u570000000000000000000000000002  Forklift Vardiya Öncesi  in_progress  3          "
       "2024-06-01 00:00\n"
       "\n"
       "(2 rows)\n",
       "ID,TEMPLATE,STATUS,COMPLETED,CREATED\n"
       "u570000000000000000000000000001,Sıkma Kalitesi Günl...,completed,12,2024-05-31 00:00\n"
       "u570000000000000000000000000002,Forklift Vardiya Öncesi,in_progress,3,2024-06-01 00:00\n"},
      {{"calibration", "templates"},
       "",
       "ID                               NAME                         TYPE         INTERVAL  UNIT  "
       "\n"
       "-------------------------------  ---------------------------  -----------  --------  "
       "------\n"
       "k570000000000000000000000000041  Sıkma yüksekliği mikrome...  dimensional  6         "
       "months\n"
       "k570000000000000000000000000042  Tork tornavidası             torque       1         years "
       "\n"
       "\n"
       "(2 rows)\n",
       "ID,NAME,TYPE,INTERVAL,UNIT\n"
       "k570000000000000000000000000041,Sıkma yüksekliği mikrome...,dimensional,6,months\n"
       "k570000000000000000000000000042,Tork tornavidası,torque,1,years\n"},
      {{"quality", "concerns"},
       "",
       "ID                               TITLE                        STATUS  SEVERITY  CREATED    "
       "     \n"
       "-------------------------------  ---------------------------  ------  --------  "
       "----------------\n"
       "c570000000000000000000000000001  Terminal sıkma yüksekliğ...  open    high      2024-05-30 "
       "00:00\n"
       "\n"
       "(1 rows)\n",
       "ID,TITLE,STATUS,SEVERITY,CREATED\n"
       "c570000000000000000000000000001,Terminal sıkma yüksekliğ...,open,high,2024-05-30 00:00\n"},
      {{"manufacturing", "machines"},
       "",
       "ID                               NAME                       CODE    TYPE      STATUS     \n"
       "-------------------------------  -------------------------  ------  --------  -----------\n"
       "n570000000000000000000000000001  Komax Alpha 488 S          KSM-01  cutting   running    \n"
       "n570000000000000000000000000002  Schleuniger CrimpCente...  SKM-02  crimping  maintenance\n"
       "\n"
       "(2 rows)\n",
       "ID,NAME,CODE,TYPE,STATUS\n"
       "n570000000000000000000000000001,Komax Alpha 488 S,KSM-01,cutting,running\n"
       "n570000000000000000000000000002,Schleuniger CrimpCente...,SKM-02,crimping,maintenance\n"},
      {{"manufacturing", "tools"},
       "",
       "ID                               NAME                       SERIAL        TYPE        "
       "CALIBRATION_DUE\n"
       "-------------------------------  -------------------------  ------------  ----------  "
       "---------------\n"
       "v570000000000000000000000000091  Elektriksel Test Masas...  ETM-2207-118  continuity  "
       "2024-07-16     \n"
       "v570000000000000000000000000092  Çekme test cihazı          CTC-0042      pull_force       "
       "          \n"
       "\n"
       "(2 rows)\n",
       "ID,NAME,SERIAL,TYPE,CALIBRATION_DUE\n"
       "v570000000000000000000000000091,Elektriksel Test "
       "Masas...,ETM-2207-118,continuity,2024-07-16\n"
       "v570000000000000000000000000092,Çekme test cihazı,CTC-0042,pull_force,\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // Drops what an earlier row set up, so that a canned answer does not reach a row that expects
    // the sample data.
    box.clear_faults();
    if (!c.proxy_value.empty()) proxy_answers(c.proxy_value);
    // A copy, because the output flag is added to it for the second run.
    auto args = c.args;
    Ran table = run(args);
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out, c.table);
    // The second run differs from the first in the output format alone, and the same canned answer
    // or sample data serves both.
    args.insert(args.end(), {"-o", "csv"});
    Ran csv = run(args);
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, c.csv);
  }
}

// Checks that -o json gives the backend's answer in full, where the table shows chosen columns,
// and that commands without a table print the same JSON in every format.
TEST_F(OperationsCommands, JsonPrintsTheWholeAnswer) {
  // Lists under a key keep their wrapper; amounts keep their plain form.
  Ran templates = run({"calibration", "templates", "-o", "json"});
  ASSERT_EQ(templates.status, 0) << templates.err;
  Json t = Json::parse(templates.out);
  // The table takes its rows from under the "templates" key; the JSON output must still be the
  // object around them.
  ASSERT_TRUE(t.is_object());
  EXPECT_EQ(t["templates"].size(), 2u);
  // The format name is accepted in capitals too.
  Ran concerns = run({"qa", "concerns", "-o", "JSON"});
  EXPECT_EQ(Json::parse(concerns.out)["concerns"][0]["_id"], kConcern1);

  Ran invoices = run({"invoices", "list", "-o", "json"});
  ASSERT_EQ(invoices.status, 0);
  // Searched as text, since parsing would hide how the number was written. The same amount prints
  // as 1.2500005e+06 in the table.
  EXPECT_NE(invoices.out.find("\"totalAmount\": 1250000.5"), std::string::npos) << invoices.out;
  EXPECT_EQ(Json::parse(invoices.out).size(), 3u);

  // Raw answers print as JSON whatever the format.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"invoices", "payments", "FTR-2024-000102"},
                                             {"mfg", "competencies"},
                                             {"mfg", "employee-competencies"},
                                             {"mfg", "shifts"},
                                             {"mfg", "tooling"},
                                             {"mfg", "stations"},
                                             {"cal", "overdue"}}) {
    SCOPED_TRACE(joined(args));
    // A copy, so that the loop below can add other formats to the same arguments.
    auto json_args = args;
    json_args.insert(json_args.end(), {"-o", "json"});
    Ran as_json = run(json_args);
    ASSERT_EQ(as_json.status, 0) << as_json.err;
    ASSERT_TRUE(Json::accept(as_json.out)) << as_json.out;
    // Either an object with at least one key or an array whose first element is an object,
    // indented by two spaces. An empty object or array does not match, so an empty answer cannot
    // pass.
    EXPECT_EQ(as_json.out.rfind("{\n  \"", 0) == 0 || as_json.out.rfind("[\n  {", 0) == 0, true)
        << "indented, not empty: " << as_json.out;
    // Asking for a table or CSV changes nothing for these commands: the output must equal the JSON
    // byte for byte.
    for (const char* fmt : {"table", "csv"}) {
      auto a = args;
      a.insert(a.end(), {"-o", fmt});
      EXPECT_EQ(run(a).out, as_json.out) << fmt;
    }
  }
}

// ---- what goes wrong -------------------------------------------------------------

TEST_F(OperationsCommands, BadInputAndFailedRoutes) {
  // One failing or odd run: what is typed, what is prepared beforehand, and the status, output and
  // number of requests it should end with. The number of requests shows where a command stopped,
  // as 0 means it gave up before sending anything.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // Left empty when the normal state will do. It runs after the session and the faults have been
    // reset, so whatever it changes holds for its own case only.
    std::function<void()> setup;
    int status;
    std::string out;
    std::string err;  // how the error output begins
    size_t requests;
    std::string sent_body = "";  // the last request's body ("<hash>" as above), when checked
  };
  // Four times the 500 bytes that are kept, so a missing cut would show clearly.
  const std::string long_body(2000, 'x');
  const std::string logged_out_err = "Error: not logged in — run: orvcli login\n";
  // The cases come in three groups. Wrong argument counts and a missing login stop before any
  // request. Refusals by the backend give status 1 and no confirmation line. Odd answers with
  // status 200 are not errors: the command succeeds with an empty list or prints what it got. An
  // unknown order belongs to the last group, since its query answers null, while an unknown
  // concern gets a 404 from its route.
  std::vector<Case> cases = {
      {"shipment with one argument",
       {"box", "shipment", "BX-KBL-0001-L2405-001"},
       {},
       1,
       "",
       "Error: accepts 2 arg(s), received 1\n",
       0},
      {"counting-scan with three",
       {"inventory", "counting-scan", "a", "b", "c"},
       {},
       1,
       "",
       "Error: accepts 2 arg(s), received 3\n",
       0},
      {"get without its key", {"so", "get"}, {}, 1, "", "Error: accepts 1 arg(s), received 0\n", 0},
      {"machine with two",
       {"mfg", "machine", "a", "b"},
       {},
       1,
       "",
       "Error: accepts 1 arg(s), received 2\n",
       0},
      {"delivery note with none",
       {"dnote", "info"},
       {},
       1,
       "",
       "Error: accepts 1 arg(s), received 0\n",
       0},
      {"logged out",
       {"box", "entrance", "BX-TRM-0101-L2406-003"},
       [&] { write_config(""); },
       1,
       "",
       logged_out_err,
       0},
      {"unknown box: 404, no confirmation",
       {"box", "entrance", "BX-YOK"},
       {},
       1,
       "",
       "Error: HTTP 404: {\"error\":\"box not found: BX-YOK\"}\n",
       1,
       R"({"boxId":"BX-YOK","tokenHash":"<hash>"})"},
      {"box already in stock: 409, no confirmation",
       {"box", "entrance", "BX-KBL-0001-L2405-001"},
       {},
       1,
       "",
       "Error: HTTP 409: {\"error\":\"box already entered: BX-KBL-0001-L2405-001\"}\n",
       1},
      {"unknown account: no confirmation",
       {"box", "shipment", "BX-KBL-0001-L2405-001", "999"},
       {},
       1,
       "",
       "Error: HTTP 404: {\"error\":\"account not found: 999\"}\n",
       1},
      {"a long failure is cut to 500 bytes",
       {"box", "end", "BX-KBL-0001-L2405-001"},
       [&] {
         // Makes the route answer 502 with the long body. The error keeps its first 500 bytes,
         // with no dots to mark the cut, and then a newline.
         box.set_fault(Service::Site, "/mobile/box/end",
                       {sandbox::Fault::Kind::Status, 502, long_body});
       },
       1,
       "",
       "Error: HTTP 502: " + long_body.substr(0, 500) + "\n",
       1},
      {"concern-create without flags sends empty texts and medium",
       {"qa", "concern-create"},
       {},
       1,
       "",
       "Error: HTTP 400: {\"error\":\"title is required\"}\n",
       1,
       R"({"title":"","description":"","severity":"medium","tokenHash":"<hash>"})"},
      {"unknown order prints the backend's null", {"so", "get", "SO-YOK"}, {}, 0, "null\n", "", 1},
      {"unknown concern",
       {"qa", "concern", "yok"},
       {},
       1,
       "",
       "Error: HTTP 404: {\"error\":\"concern not found: yok\"}\n",
       1},
      {"calibration templates as a bare array: table",
       {"cal", "templates"},
       [&] {
         // The table looks for its rows under the "templates" key. A bare array has no such key,
         // so the list counts as empty even though the array holds a row.
         box.set_fault(Service::Site, "/mobile/calibration/templates",
                       {sandbox::Fault::Kind::Status, 200, R"([{"_id":"k1","name":"Kumpas"}])"});
       },
       0,
       "No results.\n",
       "",
       1},
      {"calibration templates as a bare array: csv",
       {"cal", "templates", "-o", "csv"},
       [&] {
         // The same answer as CSV: with no rows the header line is still printed, and there is no
         // "No results." that a reader of CSV would take for data.
         box.set_fault(Service::Site, "/mobile/calibration/templates",
                       {sandbox::Fault::Kind::Status, 200, R"([{"_id":"k1","name":"Kumpas"}])"});
       },
       0,
       "ID,NAME,TYPE,INTERVAL,UNIT\n",
       "",
       1},
      {"calibration templates as a bare array: json",
       {"cal", "templates", "-o", "json"},
       [&] {
         // The same answer as JSON is printed as it came, with indentation, so the row that the
         // table leaves out can be seen here.
         box.set_fault(Service::Site, "/mobile/calibration/templates",
                       {sandbox::Fault::Kind::Status, 200, R"([{"_id":"k1","name":"Kumpas"}])"});
       },
       0,
       "[\n  {\n    \"_id\": \"k1\",\n    \"name\": \"Kumpas\"\n  }\n]\n",
       "",
       1},
      {"concerns key holding no list",
       {"qa", "concerns"},
       [&] {
         // The key is there but holds an object where a list is expected. That counts as no rows,
         // not as an error, and the status stays 0.
         box.set_fault(Service::Site, "/mobile/concerns",
                       {sandbox::Fault::Kind::Status, 200, R"({"concerns":{"a":1}})"});
       },
       0,
       "No results.\n",
       "",
       1},
      {"concerns answered with text: table",
       {"qa", "concerns"},
       [&] {
         // The body is not JSON at all. With status 200 the table form treats it like any other
         // answer without rows.
         box.set_fault(Service::Site, "/mobile/concerns",
                       {sandbox::Fault::Kind::Status, 200, "bakımda"});
       },
       0,
       "No results.\n",
       "",
       1},
      {"concerns answered with text: json",
       {"qa", "concerns", "-o", "json"},
       [&] {
         // The same text under -o json is passed through as it is, without quotes and with a
         // newline added, so this output does not parse as JSON.
         box.set_fault(Service::Site, "/mobile/concerns",
                       {sandbox::Fault::Kind::Status, 200, "bakımda"});
       },
       0,
       "bakımda\n",
       "",
       1},
      {"an empty answer of a raw command",
       {"cal", "records"},
       [&] {
         // An empty body prints as a lone newline with status 0.
         box.set_fault(Service::Site, "/mobile/calibration/records",
                       {sandbox::Fault::Kind::Status, 200, ""});
       },
       0,
       "\n",
       "",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the session back, since the logged-out case writes a config without a token. This has
    // to come before setup, or it would undo what that case prepares.
    write_config(token);
    box.clear_faults();
    if (c.setup) c.setup();
    // Cleared last, just before the run, so that nothing done while preparing the case is counted
    // as a request of the command.
    box.clear_journal();
    Ran r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    // The usage follows an error; what matters is the first line.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    // With an empty expected error the comparison above is between two empty strings and proves
    // nothing, so silence on the error output is checked here.
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    }
    auto j = box.journal();
    // Asserted, as the line below reads the last entry, which an empty journal does not have. The
    // cases that give a body expect one request.
    ASSERT_EQ(j.size(), c.requests);
    if (!c.sent_body.empty()) {
      // Both sides are parsed, so the order of the keys does not matter here.
      EXPECT_EQ(Json::parse(j.back().body), Json::parse(with_hash(c.sent_body, hash)));
    }
  }
}

// ---- the session named in scan bodies -----------------------------------------------

TEST_F(OperationsCommands, ScanBodiesNameTheSession) {
  // A hash stored by hand goes as it is (here one of another live session of
  // the same user, which the route accepts).
  const std::string other = box.token_hash(box.issue_token(box.options().demo_email));
  // The config now holds the usual bearer token together with the hash of a different session, so
  // the two can be told apart in the request.
  write_config(token, other);
  Ran stored = run({"inventory", "counting-start", "Gece sayımı"});
  ASSERT_EQ(stored.status, 0) << stored.err;
  // The stored hash was sent, not one worked out from the bearer token; that one would equal the
  // fixture's hash.
  EXPECT_EQ(Json::parse(box.journal().back().body)["tokenHash"], other);

  // Without an installed hash key the stored (empty) text goes, beside the
  // bearer token that names the session.
  write_config(token);
  // Names a file that does not exist, which leaves the command without a hash key. The config
  // written just above holds no stored hash either, so there is nothing to put into the body.
  env["ORVIK_CREDENTIALS"] = home.file("missing.json");
  box.clear_journal();
  Ran keyless = run({"box", "entrance", "BX-TRM-0101-L2406-003"});
  // The route still accepts the scan with an empty tokenHash.
  ASSERT_EQ(keyless.status, 0) << keyless.err;
  EXPECT_EQ(Json::parse(box.journal().back().body)["tokenHash"], "");
  // 23 is the length of the confirmation line with its newline. The backend's JSON answer comes
  // before it.
  EXPECT_EQ(keyless.out.substr(keyless.out.size() - 23), "Box entrance recorded.\n");
}

// Runs the same list twice, first through the web app's proxy and then with the proxy answering
// 404, and expects the same CSV. The second run must fall back to calling the deployment directly,
// with arguments of its own.
TEST_F(OperationsCommands, ListsComeFromTheDeploymentWhenTheProxyIsAbsent) {
  Ran through_proxy = run({"invoices", "list", "-o", "csv"});
  // From here on the proxy route answers as if it were not there. The first run had to come before
  // this, since its output is what the second is compared with.
  box.set_fault(Service::WebApp, "/api/cli", {sandbox::Fault::Kind::Status, 404, "not here"});
  box.clear_journal();
  Ran direct = run({"invoices", "list", "-o", "csv"});
  ASSERT_EQ(direct.status, 0) << direct.err;
  EXPECT_EQ(direct.out, through_proxy.out);
  auto j = box.journal(Service::Deployment);
  // Counts the deployment's requests alone, so the failed attempt at the proxy does not matter
  // here. Exactly one means the list came in a single page.
  ASSERT_EQ(j.size(), 1u);
  Json args = Json::parse(j[0].body)["args"];
  // The direct call asks for the first page itself: a null cursor starts at the beginning, and up
  // to 500 items are requested.
  EXPECT_EQ(args["paginationOpts"], Json::parse(R"({"cursor":null,"numItems":500})"));
  // The direct call also names the session, by the hash of the token, among its arguments.
  EXPECT_EQ(args["tokenHash"], hash);
}

TEST_F(OperationsCommands, ConcernTimesAreLocalToTheMinute) {
  // In this notation the sign is reversed: "<+03>-3" is a zone named +03 that lies three hours
  // ahead of UTC. The command runs inside the test process, so the zone set here applies to it,
  // and midnight UTC must print as 03:00 on the same day. The list test above prints the same time
  // as 00:00.
  ScopedTZ istanbul("<+03>-3");
  Ran r = run({"qa", "concerns", "-o", "csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 2024-05-30 00:00 UTC.
  EXPECT_NE(r.out.find(",open,high,2024-05-30 03:00\n"), std::string::npos) << r.out;
}

// ---- through the built program -------------------------------------------------------

TEST(OperationsProgram, ScansConfirmOnlyWhatTheBackendAccepted) {
  // A sandbox of its own, so the box has not been entered yet when the first scan comes.
  test::SandboxHome h;
  h.login();
  test::RunResult first = h.run({"box", "entrance", "BX-TRM-0101-L2406-003"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string line = "Box entrance recorded.\n";
  // Guards the subtractions below against output shorter than the line, and requires an answer in
  // front of it.
  ASSERT_GT(first.out.size(), line.size());
  EXPECT_EQ(first.out.substr(first.out.size() - line.size()), line);
  // What stands before the confirmation must be JSON by itself and must already show the new
  // status of the box.
  EXPECT_EQ(Json::parse(first.out.substr(0, first.out.size() - line.size()))["status"], "in_stock");

  // The same scan again. The sandbox outlives the first program run and remembers that the box was
  // entered, so this one is a conflict.
  test::RunResult again = h.run({"box", "entrance", "BX-TRM-0101-L2406-003"});
  EXPECT_EQ(again.status, 1);
  // After a refusal standard output stays empty: no answer and, above all, no confirmation that
  // someone scanning could take for a success.
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err.rfind("Error: HTTP 409: ", 0), 0u) << again.err;

  // The output format also works from the real command line. The start of the text is enough here,
  // as the full CSV is compared in the in-process test.
  test::RunResult csv = h.run({"so", "list", "-o", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out.rfind("ORDER_NO,CUSTOMER,PRODUCT,QTY,DELIVERED,STATUS,DATE\nSO-2024-0001,", 0),
            0u)
      << csv.out;
}

}  // namespace
}  // namespace orv
