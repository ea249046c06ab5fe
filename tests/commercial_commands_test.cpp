// The commodity, documents, erp, leads and email commands, run in-process
// through the root command against the sandbox: the request each command
// line makes, the layouts of its output, and downloads into files.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "cli/root.h"
#include "command_fixture.h"
#include "core/config.h"
#include "core/download_file.h"
#include "core/progress.h"
#include "support.h"

namespace orv {
namespace {

using test::proxy;
using test::proxy_mutation;
using test::Ran;
using test::Request;
using test::ScopedTZ;

using Json = nlohmann::json;
using sandbox::Service;

// Sample ids as the sandbox writes them: a table letter, "57", a 28-digit number.
std::string sample_id(char table, int n) {
  // sample_id('l', 1) gives "l57", 27 zeros and "1": 31 characters in all. The padding shrinks as
  // the number grows, so the length stays the same.
  std::string digits = std::to_string(n);
  return std::string(1, table) + "57" + std::string(28 - digits.size(), '0') + digits;
}
// The same id with the character at index 2 changed from '7' to '8', so commercial_id('i', 1)
// starts with "i58" and keeps the padding and length of sample_id.
std::string commercial_id(char table, int n) {
  std::string id = sample_id(table, n);
  id[2] = '8';
  return id;
}

// The names in a folder, "." and ".." left out.
std::vector<std::string> folder_names(const std::string& dir) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list, the same as an empty folder.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  // readdir returns names in no particular order, so they are sorted to let tests compare the
  // result with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// The base class starts the sandbox, logs in and empties the journal before each test. This class
// adds a folder for downloads apart from HOME, so that the credentials file never turns up in a
// listing of it.
class CommercialCommands : public test::CommandTest {
 protected:
  // Taken from the same options the base class writes to the credentials file, so it is the secret
  // the program finds when no --secret is given.
  std::string agent_secret() const { return box.options().credentials.default_agent_secret; }

  test::TempDir downloads;
};

using test::joined;

// ---- every command line and the one request it makes ---------------------------------

enum class CommercialOut { Json, Table, Confirmed };

// The rows share one sandbox and run in order, so what the mutations change adds up. The checks
// after the loop depend on that order: adding, removing or moving a leads or send row means
// adjusting them.
TEST_F(CommercialCommands, EachCommandLineMakesItsOneRequest) {
  const std::string company1 = sample_id('l', 1);
  const std::string company2 = sample_id('l', 2);
  const std::string document1 = commercial_id('i', 1);
  const std::string email1 = sample_id('x', 1);
  struct Case {
    std::vector<std::string> args;
    // Bodies are compared as parsed JSON, in which null and {} differ. Commands that take no
    // arguments send null, while those with an optional filter send {} when the filter is not
    // given.
    Request sent;
    CommercialOut out;
    // Read only for Confirmed rows; the default lets the others leave it out.
    std::string confirmation = "";
  } cases[] = {
      {{"commodity", "list"}, proxy("commodityPrices:commodities"), CommercialOut::Json},
      {{"com", "latest", "copper"},
       proxy("commodityPrices:latest", R"({"commodity":"copper"})"),
       CommercialOut::Json},
      {{"commodity", "prices", "copper"},
       proxy("commodityPrices:list", R"({"commodity":"copper"})"),
       CommercialOut::Table},
      {{"commodity", "prices", "copper", "--start", ""},
       proxy("commodityPrices:list", R"({"commodity":"copper"})"),
       CommercialOut::Table},
      {{"commodity", "prices", "copper", "--start", "2024-05-31", "--end", "2024-06-30"},
       proxy("commodityPrices:list",
             R"({"commodity":"copper","startDate":"2024-05-31","endDate":"2024-06-30"})"),
       CommercialOut::Table},
      {{"commodity", "cost", "KBL-0001"},
       proxy("commodityPrices:materialCommodityCost", R"({"materialCode":"KBL-0001"})"),
       CommercialOut::Table},
      {{"com", "cost", "KBL-0001", "--date", "2024-05-31"},
       proxy("commodityPrices:materialCommodityCost",
             R"({"materialCode":"KBL-0001","date":"2024-05-31"})"),
       CommercialOut::Table},
      {{"commodity", "weights"},
       proxy("commodityPrices:listMaterialCommodityWeights", "{}"),
       CommercialOut::Table},
      {{"commodity", "weights", "--commodity", "copper"},
       proxy("commodityPrices:listMaterialCommodityWeights", R"({"commodity":"copper"})"),
       CommercialOut::Table},
      {{"documents", "internal"}, proxy("internal_documents:listDocuments"), CommercialOut::Table},
      {{"docs", "internal-get", document1},
       proxy("internal_documents:listDocuments", R"({"documentId":")" + document1 + "\"}"),
       CommercialOut::Json},
      {{"docs", "supplier"}, proxy("supplier_documents:list"), CommercialOut::Json},
      {{"documents", "certificates"},
       {Service::Site, "GET", "/mobile/certificates", ""},
       CommercialOut::Table},
      {{"erp", "runs"}, proxy("dashboard:listSyncRuns"), CommercialOut::Table},
      {{"leads", "companies"}, proxy("leadFinder:listCompanies"), CommercialOut::Table},
      {{"leads", "company", company1},
       proxy("leadFinder:getCompany", R"({"companyId":")" + company1 + "\"}"),
       CommercialOut::Json},
      {{"leads", "company-create", "--name", "Nordkabel GmbH"},
       proxy_mutation("leadFinder:createCompany",
                      R"({"name":"Nordkabel GmbH","domain":"","industry":""})"),
       CommercialOut::Confirmed,
       "Company created."},
      {{"leads", "company-create", "--name", "Ege Kablo", "--domain", "egekablo.example",
        "--industry", "automotive"},
       proxy_mutation(
           "leadFinder:createCompany",
           R"({"name":"Ege Kablo","domain":"egekablo.example","industry":"automotive"})"),
       CommercialOut::Confirmed,
       "Company created."},
      {{"leads", "company-update", company1},
       proxy_mutation("leadFinder:updateCompany", R"({"companyId":")" + company1 + "\"}"),
       CommercialOut::Json},
      {{"leads", "company-update", company1, "--status", "contacted", "--notes", ""},
       proxy_mutation("leadFinder:updateCompany",
                      R"({"companyId":")" + company1 + R"(","status":"contacted"})"),
       CommercialOut::Json},
      {{"leads", "company-delete", company2},
       proxy_mutation("leadFinder:deleteCompany", R"({"companyId":")" + company2 + "\"}"),
       CommercialOut::Confirmed,
       "Company deleted."},
      {{"leads", "contacts"}, proxy("leadFinder:listContacts", "{}"), CommercialOut::Table},
      {{"leads", "contacts", "--company", company1},
       proxy("leadFinder:listContacts", R"({"companyId":")" + company1 + "\"}"),
       CommercialOut::Table},
      {{"leads", "searches"}, proxy("leadFinder:listSearchJobs"), CommercialOut::Json},
      {{"leads", "search-create", "--query", "harness maker"},
       proxy_mutation("leadFinder:createSearchJob",
                      R"({"query":"harness maker","industry":"","country":""})"),
       CommercialOut::Confirmed,
       "Search job created."},
      {{"leads", "outreach"}, proxy("leadOutreach:listDrafts"), CommercialOut::Json},
      {{"leads", "outreach-templates"}, proxy("leadOutreach:listTemplates"), CommercialOut::Json},
      {{"leads", "bot-trigger"},
       {Service::Site, "GET", "/bot/leads/pending", ""},
       CommercialOut::Json},
      {{"email", "inbox"}, proxy("dashboard:listInboxEmails"), CommercialOut::Table},
      {{"email", "get", email1},
       proxy("dashboard:getInboxEmail", R"({"emailId":")" + email1 + "\"}"),
       CommercialOut::Json},
      {{"email", "sync"},
       {Service::Site, "POST", "/mobile/email/sync", "null"},
       CommercialOut::Confirmed,
       "Email sync triggered."},
      {{"email", "sync-status"},
       proxy("dashboard:listInboxEmails", R"({"limit":1})"),
       CommercialOut::Json},
      {{"email", "send", "--to", "buyer@nordkabel.example", "--subject", "Teklif", "--body",
        "Ekte, \"4711\" için teklif."},
       {Service::WebApp, "POST", "/api/email/send",
        R"({"to":"buyer@nordkabel.example","subject":"Teklif","body":"Ekte, \"4711\" için teklif."})"},
       CommercialOut::Confirmed,
       "Email sent."},
      {{"email", "send", "--to", "a@x.example", "--subject", "S", "--body", "B", "--cc", ""},
       {Service::WebApp, "POST", "/api/email/send",
        R"({"to":"a@x.example","subject":"S","body":"B"})"},
       CommercialOut::Confirmed,
       "Email sent."},
      {{"email", "send", "--to", "a@x.example", "--subject", "S", "--body", "B", "--cc",
        "b@x.example, c@x.example"},
       {Service::WebApp, "POST", "/api/email/send",
        R"({"to":"a@x.example","subject":"S","body":"B","cc":"b@x.example, c@x.example"})"},
       CommercialOut::Confirmed,
       "Email sent."},
      {{"email", "tasks"}, proxy("dashboard:listInboxEmailsTasks"), CommercialOut::Json},
      {{"email", "extracts"}, proxy("dashboard:listInboxEmails"), CommercialOut::Json},
      {{"email", "credentials"},
       proxy("dashboard:listInboxEmails", R"({"limit":0})"),
       CommercialOut::Json},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // expect_one_request wants a journal of exactly one entry, so the requests of earlier rows
    // have to go first.
    box.clear_journal();
    Ran r = run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // A failed ASSERT inside this helper ends the helper and not the test, so the output checks
    // below still run for the row.
    test::expect_one_request(box, c.sent, token);
    std::string printed = r.out;
    if (c.out == CommercialOut::Confirmed) {
      const std::string line = c.confirmation + "\n";
      // The comparison is strict because the backend's answer must stand before the confirmation.
      // It also keeps the subtraction below from wrapping around on a short output.
      ASSERT_GT(printed.size(), line.size());
      EXPECT_EQ(printed.substr(printed.size() - line.size()), line);
      // Once the confirmation is cut off, what remains is the answer alone, which has to be valid
      // JSON like that of the Json rows.
      printed.resize(printed.size() - line.size());
    }
    if (c.out == CommercialOut::Table) {
      // Finding the row count would not be enough: the output must also not be JSON, or a raw
      // answer containing that text could pass.
      EXPECT_FALSE(Json::accept(printed)) << printed;
      EXPECT_NE(printed.find(" rows)\n"), std::string::npos) << printed;
    } else {
      EXPECT_TRUE(Json::accept(printed)) << printed;
    }
  }
  // What the mutations did, as the backend keeps them.
  Json companies = box.table("leadCompanies");
  ASSERT_EQ(companies.size(), 3u) << "two created, one deleted";
  // Rows stay in the order they were added. Two sample companies plus two created minus company2
  // leaves three: company1 with its new status, then Nordkabel GmbH, then Ege Kablo.
  EXPECT_EQ(companies[0]["status"], "contacted");
  EXPECT_FALSE(companies[0].contains("notes")) << "an empty --notes is not sent";
  EXPECT_EQ(companies[1]["name"], "Nordkabel GmbH");
  EXPECT_EQ(companies[2]["domain"], "egekablo.example");
  Json sent = box.table("sentEmails");
  ASSERT_EQ(sent.size(), 3u);
  // One entry for each of the three send rows. The copy addresses travel as the one string that
  // was typed, with comma and space, and are not split into a list.
  EXPECT_EQ(sent[2]["cc"], "b@x.example, c@x.example");
}

TEST_F(CommercialCommands, LoginIsNeededExceptForTheBotAndTheAgentProbes) {
  // Only the session and email are emptied. The environment still names the credentials file, so
  // the probes below can find the agent's secret without a login.
  write_config("");
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"commodity", "list"},
                                             {"documents", "download", "kg2x", downloads.file("f")},
                                             {"erp", "sync"},
                                             {"erp", "runs"},
                                             {"erp", "logs"},
                                             {"leads", "companies"},
                                             {"email", "sync"}}) {
    SCOPED_TRACE(joined(args));
    box.clear_journal();
    Ran r = run(args);
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 can match only at the very start, so this checks a prefix without
    // searching the rest of the text.
    EXPECT_EQ(r.err.rfind("Error: not logged in — run: orvcli login\n", 0), 0u) << r.err;
    EXPECT_TRUE(box.journal().empty());
  }
  // The download row named a target file here; a refused command must not have created it.
  EXPECT_TRUE(folder_names(downloads.path()).empty());

  struct Probe {
    std::vector<std::string> args;
    Service service;
    std::string path;
    // An empty string means that no authorization header is expected. The agent's health check
    // goes without one, while check and fetch carry the agent's secret and not a user session.
    std::string authorization;
  } probes[] = {
      {{"leads", "bot-trigger"}, Service::Site, "/bot/leads/pending", ""},
      {{"erp", "status"}, Service::Agent, "/health", ""},
      {{"erp", "check"}, Service::Agent, "/check-erp", "Bearer " + agent_secret()},
      {{"erp", "fetch"}, Service::Agent, "/fetch-erp", "Bearer " + agent_secret()},
  };
  for (const auto& p : probes) {
    SCOPED_TRACE(joined(p.args));
    box.clear_journal();
    Ran r = run(p.args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = box.journal();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].service, p.service);
    EXPECT_EQ(j[0].method, "GET");
    EXPECT_EQ(j[0].path, p.path);
    // Request headers are looked up by lower-case name. A missing header is turned into "" so that
    // it can be compared with the probes that expect none.
    EXPECT_EQ(j[0].headers.count("authorization") ? j[0].headers["authorization"] : "",
              p.authorization);
    EXPECT_EQ(r.out.find(agent_secret()), std::string::npos) << "the secret is never printed";
  }
}

// The session from SetUp is valid here, so an empty journal proves that the argument check stopped
// the command and not a missing login.
TEST_F(CommercialCommands, RequiredFlagsAndArgumentCountsAreCheckedBeforeAnyCall) {
  struct Case {
    std::vector<std::string> args;
    // Missing flags are listed together and not in alphabetical order: to, subject, body. Only
    // this beginning is compared, since more text may follow.
    std::string error;
  } cases[] = {
      {{"email", "send", "--to", "a@x.example", "--subject", "S"},
       "Error: required flag(s) \"body\" not set\n"},
      {{"email", "send"}, "Error: required flag(s) \"to\", \"subject\", \"body\" not set\n"},
      {{"leads", "company-create", "--domain", "x.example"},
       "Error: required flag(s) \"name\" not set\n"},
      {{"leads", "search-create"}, "Error: required flag(s) \"query\" not set\n"},
      {{"documents", "download", "kg2hrn1002drawingrevd"}, "Error: accepts 2 arg(s), received 1\n"},
      {{"commodity", "cost"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"leads", "company-update"}, "Error: accepts 1 arg(s), received 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    box.clear_journal();
    Ran r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, c.error.size()), c.error) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(box.journal().empty());
  }
}

// ---- commodity cost ----------------------------------------------------------------

TEST_F(CommercialCommands, CommodityCostBreakdownInTableAndCsv) {
  Ran table = run({"commodity", "cost", "KBL-0001"});
  ASSERT_EQ(table.status, 0) << table.err;
  // Weights show one decimal, prices two and costs four. The rounding is for display only: 3.1 g
  // at 10045 USD a tonne would be 0.0311, so 0.0314 shows that the cost is not worked out from the
  // printed weight.
  EXPECT_EQ(table.out,
            "Material: KBL-0001  Unit: m\n"
            "\n"
            "COMMODITY         WEIGHT (g)  PRICE (USD/T)  COST (USD)  DATE      \n"
            "----------------  ----------  -------------  ----------  ----------\n"
            "copper            3.1         10045.00       0.0314      2024-06-03\n"
            "cable_insulation  1.1         1234.50        0.0013      2024-05-31\n"
            "\n"
            "(2 rows)\n"
            "\n"
            "Total Commodity Cost: $0.0327\n");
  Ran csv = run({"commodity", "cost", "KBL-0001", "-o", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  // CSV keeps the material line and the total around the rows but drops the rule and the row
  // count. A reader of this output has to skip the first two lines and the last two.
  EXPECT_EQ(csv.out,
            "Material: KBL-0001  Unit: m\n"
            "\n"
            "COMMODITY,WEIGHT (g),PRICE (USD/T),COST (USD),DATE\n"
            "copper,3.1,10045.00,0.0314,2024-06-03\n"
            "cable_insulation,1.1,1234.50,0.0013,2024-05-31\n"
            "\n"
            "Total Commodity Cost: $0.0327\n");
  Ran as_json = run({"commodity", "cost", "KBL-0001", "-o", "json"});
  ASSERT_EQ(as_json.status, 0) << as_json.err;
  // JSON output is the backend's answer itself, without the heading and total lines, so it parses
  // as a whole.
  Json answer = Json::parse(as_json.out);
  EXPECT_EQ(answer["materialCode"], "KBL-0001");
  EXPECT_EQ(answer["components"].size(), 2u);
}

TEST_F(CommercialCommands, CommodityCostWithGapsAndWithoutData) {
  // Numbers the backend left out are empty cells, and a missing total is
  // not shown as a cost of zero.
  proxy_answers(R"({"materialCode":"X-1","unit":"adet","components":[
    {"commodity":"copper","weightGrams":3.125,"pricePerTonne":9987.25,"costUsd":0.03121015625,
     "priceDate":"2024-05-31"},
    {"commodity":"pa66","pricePerTonne":2890}]})");
  Ran gaps = run({"commodity", "cost", "X-1"});
  ASSERT_EQ(gaps.status, 0) << gaps.err;
  // The pa66 row has no weight, cost or date, so those cells are blank but still padded. Widths
  // follow the longest cell: the first column is 9 here because of its heading, and 16 above
  // because of cable_insulation.
  EXPECT_EQ(gaps.out,
            "Material: X-1  Unit: adet\n"
            "\n"
            "COMMODITY  WEIGHT (g)  PRICE (USD/T)  COST (USD)  DATE      \n"
            "---------  ----------  -------------  ----------  ----------\n"
            "copper     3.1         9987.25        0.0312      2024-05-31\n"
            "pa66                   2890.00                              \n"
            "\n"
            "(2 rows)\n"
            "\n"
            "Total Commodity Cost: n/a\n");

  // A fault stays in force until it is cleared; without this the unknown material would get the
  // canned answer above.
  box.clear_faults();
  for (const char* fmt : {"table", "csv"}) {
    SCOPED_TRACE(fmt);
    Ran none = run({"commodity", "cost", "NO-SUCH", "-o", fmt});
    // A material without data is a valid answer and not a failure, so the status is 0. JSON output
    // stays parseable by printing null in place of the sentence.
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "No commodity data for this material\n");
  }
  Ran none_json = run({"commodity", "cost", "NO-SUCH", "-o", "json"});
  EXPECT_EQ(none_json.out, "null\n");
}

// ---- rendered lists ----------------------------------------------------------------

TEST_F(CommercialCommands, ListsRenderTheirColumnsInTableAndCsv) {
  struct Case {
    std::vector<std::string> args;
    std::string proxy_value;  // a canned answer, or "" for the sample data
    // These lists shorten long cells in CSV as well as in tables. A cell with a comma is quoted in
    // CSV, as the shortened note is.
    std::string table, csv;
  };
  // Several rows sit right at a width limit. A company name of 25 bytes stays whole, and one of 26
  // becomes 22 bytes and three dots. Subjects stop at 35 and industries at 20. A weight that is
  // not a number and a time of 0 give blank cells. The time 1717243500000 is in milliseconds and
  // prints as 2024-06-01 12:05 because the fixture sets the zone to UTC.
  std::vector<Case> cases = {
      {{"commodity", "prices", "copper"},
       "",
       "DATE        PRICE (USD/T)  SOURCE\n"
       "----------  -------------  ------\n"
       "2024-05-30  10112.50       LME   \n"
       "2024-05-31  9987.25        LME   \n"
       "2024-06-03  10045.00       LME   \n"
       "\n"
       "(3 rows)\n",
       "DATE,PRICE (USD/T),SOURCE\n"
       "2024-05-30,10112.50,LME\n"
       "2024-05-31,9987.25,LME\n"
       "2024-06-03,10045.00,LME\n"},
      {{"commodity", "weights"},
       R"([{"materialCode":"KBL-0001","commodity":"copper","weightGrams":1234.56,"unit":"m",
           "note":"0,35 mm² iletken, 7 tel, kalaylı değil"},
          {"materialCode":"KON-0201","commodity":"pa66","weightGrams":"heavy"}])",
       "MATERIAL  COMMODITY  WEIGHT (g)  UNIT  NOTE                              \n"
       "--------  ---------  ----------  ----  ----------------------------------\n"
       "KBL-0001  copper     1234.6      m     0,35 mm² iletken, 7 tel, kalayl...\n"
       "KON-0201  pa66                                                           \n"
       "\n"
       "(2 rows)\n",
       "MATERIAL,COMMODITY,WEIGHT (g),UNIT,NOTE\n"
       "KBL-0001,copper,1234.6,m,\"0,35 mm² iletken, 7 tel, kalayl...\"\n"
       "KON-0201,pa66,,,\n"},
      {{"erp", "runs"},
       "",
       "RUN_ID                STATUS   STARTED           DURATION  ENTITIES\n"
       "--------------------  -------  ----------------  --------  --------\n"
       "run-20240601-0300...  success  2024-06-01 03:00  45230     1523    \n"
       "run-20240531-0300     failed   2024-05-31 03:00  1200      0       \n"
       "\n"
       "(2 rows)\n",
       "RUN_ID,STATUS,STARTED,DURATION,ENTITIES\n"
       "run-20240601-0300...,success,2024-06-01 03:00,45230,1523\n"
       "run-20240531-0300,failed,2024-05-31 03:00,1200,0\n"},
      {{"leads", "companies"},
       R"([{"_id":"c1","name":"Nordkabel Harness GmbH KG","domain":"a.example",
            "industry":"automotive harnesses!","status":"new","contactCount":3},
           {"_id":"c2","name":"Nordkabel Harness GmbH KGX"}])",
       "ID  NAME                       DOMAIN     INDUSTRY              STATUS  CONTACTS\n"
       "--  -------------------------  ---------  --------------------  ------  --------\n"
       "c1  Nordkabel Harness GmbH KG  a.example  automotive harnes...  new     3       \n"
       "c2  Nordkabel Harness GmbH...                                                   \n"
       "\n"
       "(2 rows)\n",
       "ID,NAME,DOMAIN,INDUSTRY,STATUS,CONTACTS\n"
       "c1,Nordkabel Harness GmbH KG,a.example,automotive harnes...,new,3\n"
       "c2,Nordkabel Harness GmbH...,,,,\n"},
      {{"leads", "contacts"},
       R"([{"_id":"k1","name":"Jana Weber","email":"jana@nordkabel.example",
            "title":"Head of Strategic Purchasing","companyName":"Nordkabel Harness GmbH KG"}])",
       "ID  NAME        EMAIL                   TITLE                      COMPANY             \n"
       "--  ----------  ----------------------  -------------------------  --------------------\n"
       "k1  Jana Weber  jana@nordkabel.example  Head of Strategic Purc...  Nordkabel Harness...\n"
       "\n"
       "(1 rows)\n",
       "ID,NAME,EMAIL,TITLE,COMPANY\n"
       "k1,Jana Weber,jana@nordkabel.example,Head of Strategic Purc...,Nordkabel Harness...\n"},
      {{"email", "inbox"},
       R"([{"_id":"e1","from":"purchasing@nordkabel.exam","receivedAt":1717243500000,
            "subject":"RFQ: harness 4711 revision C urgent","status":"new"},
           {"_id":"e2","from":"purchasing@nordkabel.example","receivedAt":0,
            "subject":"RFQ: harness 4711 revision C urgent!"}])",
       "ID  FROM                       SUBJECT                              DATE              "
       "STATUS\n"
       "--  -------------------------  -----------------------------------  ----------------  "
       "------\n"
       "e1  purchasing@nordkabel.exam  RFQ: harness 4711 revision C urgent  2024-06-01 12:05  "
       "new   \n"
       "e2  purchasing@nordkabel.e...  RFQ: harness 4711 revision C urg...                    "
       "      \n"
       "\n"
       "(2 rows)\n",
       "ID,FROM,SUBJECT,DATE,STATUS\n"
       "e1,purchasing@nordkabel.exam,RFQ: harness 4711 revision C urgent,2024-06-01 12:05,new\n"
       "e2,purchasing@nordkabel.e...,RFQ: harness 4711 revision C urg...,,\n"},
      {{"documents", "internal"},
       "{\"not\":\"a list\"}",
       "No results.\n",
       "ID,NAME,TYPE,VERSION,UPLOADED\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // Rows without a canned value need the sandbox's own sample data, so the answer set by an
    // earlier row must not linger.
    box.clear_faults();
    if (!c.proxy_value.empty()) proxy_answers(c.proxy_value);
    // The case is const and the format flag is appended below, so the arguments are copied for the
    // two runs.
    auto args = c.args;
    Ran table = run(args);
    ASSERT_EQ(table.status, 0) << table.err;
    // An answer that is not a list counts as empty: the table form says "No results." while CSV
    // still prints its header line.
    EXPECT_EQ(table.out, c.table);
    args.insert(args.end(), {"-o", "csv"});
    Ran csv = run(args);
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, c.csv);
  }
}

TEST_F(CommercialCommands, CertificatesComeFromUnderTheirKey) {
  Ran table = run({"documents", "certificates", "-o", "csv"});
  ASSERT_EQ(table.status, 0) << table.err;
  // The route wraps its list in an object under "certificates". The table and CSV forms take the
  // list out of it, while the JSON form below prints the whole object.
  EXPECT_EQ(table.out,
            "ID,NAME,TYPE,EXPIRY\n" + sample_id('q', 1) + ",IATF 16949:2016,quality,2025-07-06\n");
  Ran whole = run({"documents", "certificates", "-o", "json"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(Json::parse(whole.out)["certificates"].size(), 1u);
  Ran one = run({"documents", "internal-get", commercial_id('i', 2)});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(Json::parse(one.out)["name"], "Sıkma talimatı") << "raw even in table form";
}

// ---- erp ---------------------------------------------------------------------------

TEST_F(CommercialCommands, ErpSyncSplitsTheEntitiesAndSaysWhatItTriggered) {
  struct Case {
    std::vector<std::string> flags;
    // The flag is split at commas, trimmed, and empty pieces are dropped, so " materials ,
    // ,invoices " sends two names. A lone "," leaves none, and then no body is sent, just as
    // without the flag.
    std::string body;  // "" for no body
    // The message repeats the flag as it was typed and not the cleaned list, which is why the
    // second row has doubled spaces.
    std::string last_line;
  } cases[] = {
      {{}, "", "Sync triggered for all entities (runs async).\n"},
      {{"--entities", " materials , ,invoices "},
       R"({"entities":["materials","invoices"]})",
       "Sync triggered for:  materials , ,invoices  (runs async).\n"},
      {{"--entities", ","}, "", "Sync triggered for: , (runs async).\n"},
      {{"--entities", "salesOrders"},
       R"({"entities":["salesOrders"]})",
       "Sync triggered for: salesOrders (runs async).\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"erp", "sync"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    SCOPED_TRACE(joined(args));
    box.clear_journal();
    Ran r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The sync goes straight to the agent with the agent's secret; the user's session token is not
    // what authorizes it.
    auto j = box.journal(Service::Agent);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].method, "POST");
    EXPECT_EQ(j[0].path, "/sync");
    EXPECT_EQ(j[0].headers["authorization"], "Bearer " + agent_secret());
    if (c.body.empty()) {
      EXPECT_EQ(j[0].body, "");
    } else {
      EXPECT_EQ(Json::parse(j[0].body), Json::parse(c.body));
    }
    // This must hold before the lengths are subtracted below, or the difference would wrap around
    // and substr would return the whole output.
    ASSERT_GT(r.out.size(), c.last_line.size());
    const std::string answer = r.out.substr(0, r.out.size() - c.last_line.size());
    EXPECT_EQ(r.out.substr(answer.size()), c.last_line);
    EXPECT_EQ(Json::parse(answer)["message"], "Sync started");
    EXPECT_EQ(r.out.find(agent_secret()), std::string::npos);
  }

  // A wrong secret of the caller's own is refused by the agent: no message.
  Ran refused = run({"erp", "sync", "--secret", "not-the-secret"});
  EXPECT_EQ(refused.status, 1);
  // The typed secret is warned about, then the refusal is shown.
  EXPECT_EQ(refused.err.rfind("Warning: --secret is visible to every user of this machine in the "
                              "process list; use --secret-file instead (\"-\" reads it from "
                              "standard input)\n"
                              "Error: HTTP 401: ",
                              0),
            0u)
      << refused.err;
  EXPECT_EQ(refused.out, "");
  // The request was still sent, with the typed secret in place of the one from the credentials
  // file; the refusal comes from the agent.
  EXPECT_EQ(box.journal(Service::Agent).back().headers["authorization"], "Bearer not-the-secret");
}

TEST_F(CommercialCommands, ErpCheckAndLogsPrintLinesInTableAndCsv) {
  const std::string check_lines =
      "[PASS] login — ERP oturumu açıldı\n"
      "[PASS] tcp — erp.local:1433 reachable\n"
      "[PASS] mssql — SELECT 1 answered in 12 ms\n";
  // These two commands have no columns, so the table and CSV forms print the same plain lines.
  // Only JSON differs.
  for (const char* fmt : {"table", "csv"}) {
    SCOPED_TRACE(fmt);
    Ran check = run({"erp", "check", "-o", fmt});
    ASSERT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, check_lines);
    Ran logs = run({"erp", "logs", "-o", fmt});
    ASSERT_EQ(logs.status, 0) << logs.err;
    EXPECT_EQ(logs.out,
              "[info] 2024-06-01 03:00 Senkronizasyon başladı\n"
              "[warn] 2024-06-01 03:00 KBL-0004: birim eşleşmedi, atlandı\n");
  }
  Ran check_json = run({"erp", "check", "-o", "json"});
  EXPECT_EQ(Json::parse(check_json.out)["steps"].size(), 3u);

  // A failed step, a step without "ok", and an answer that is no check at all.
  box.set_fault(Service::Agent, "/check-erp",
                {sandbox::Fault::Kind::Status, 200,
                 R"({"ok":false,"steps":[{"step":"login","ok":true,"detail":"ok"},
                     {"step":"tcp","ok":false,"detail":"connection refused"},{"step":"mssql"}]})"});
  Ran failing = run({"erp", "check"});
  // The status tells whether the check could be carried out, not whether its steps passed, so a
  // failed step still exits with 0. Scripts have to look at the lines or the JSON.
  ASSERT_EQ(failing.status, 0) << failing.err;
  // Only an explicit true counts as a pass: the mssql step has no "ok" and shows as FAIL. Its
  // missing detail leaves the text after the dash empty.
  EXPECT_EQ(failing.out, "[PASS] login — ok\n[FAIL] tcp — connection refused\n[FAIL] mssql — \n");
  box.set_fault(Service::Agent, "/check-erp", {sandbox::Fault::Kind::Html});
  Ran html = run({"erp", "check"});
  EXPECT_EQ(html.status, 0) << html.err;
  // An answer without a list of steps prints no lines and is not treated as an error.
  EXPECT_EQ(html.out, "");

  box.clear_journal();
  Ran older = run({"erp", "logs", "--run", "run-20240531-0300"});
  ASSERT_EQ(older.status, 0) << older.err;
  EXPECT_EQ(older.out, "[error] 2024-05-31 03:00 MSSQL bağlantısı zaman aşımına uğradı\n");
  auto j = box.journal();
  ASSERT_EQ(j.size(), 1u);
  // --run is sent as runId, so the backend picks the entries. The run without the flag below gets
  // the two entries of the later run.
  EXPECT_EQ(Json::parse(j[0].body)["args"], Json::parse(R"({"runId":"run-20240531-0300"})"));
  Ran logs_json = run({"erp", "logs", "-o", "json"});
  EXPECT_EQ(Json::parse(logs_json.out).size(), 2u);
}

// ---- leads and email -------------------------------------------------------------------

TEST_F(CommercialCommands, FailedCallsPrintNoConfirmation) {
  struct Case {
    std::vector<std::string> args;
    Service service;
    std::string path;
  } cases[] = {
      {{"email", "sync"}, Service::Site, "/mobile/email/sync"},
      {{"email", "send", "--to", "a@x.example", "--subject", "S", "--body", "B"},
       Service::WebApp,
       "/api/email/send"},
      {{"leads", "company-delete", "nope"}, Service::WebApp, "/api/cli"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    box.clear_faults();
    box.set_fault(c.service, c.path, {sandbox::Fault::Kind::Status, 503, "busy"});
    // For a proxy command the deployment's own API is made to fail too, so that no second service
    // is left there that could answer it.
    if (c.service == Service::WebApp && c.path == "/api/cli")
      box.set_fault(Service::Deployment, "/api", {sandbox::Fault::Kind::Status, 400, "gone"});
    Ran r = run(c.args);
    EXPECT_EQ(r.status, 1);
    // Confirmations go to standard output, so an empty one proves that none was printed before the
    // failure was known.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
  }
}

// ---- downloads -------------------------------------------------------------------------

TEST_F(CommercialCommands, DownloadWritesTheWholeFileKeepingTheModeOfTheOneItReplaces) {
  const std::string path = downloads.file("talimat.txt");
  // The target exists beforehand with different content, so the test covers replacing a file and
  // not just creating one.
  test::write_file(path, "an older file");
  ::chmod(path.c_str(), 0600);
  Ran r = run({"documents", "download", "kg2crimpinstruction3", path});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string expected =
      "1. Kablo ucunu 4 mm soy.\n2. Terminali yerleştir.\n3. Sık ve ölç.\n";
  EXPECT_EQ(test::read_file(path), expected);
  // The count is in bytes, as size() gives it. The Turkish letters in the text take two bytes
  // each, so it is larger than the number of letters.
  EXPECT_EQ(r.out, "Downloaded " + std::to_string(expected.size()) + " bytes to " + path + "\n");
  EXPECT_EQ(r.err, "") << "no progress line off a terminal";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask 07777 also covers the set-user, set-group and sticky bits, so none of those may
  // appear on the new file either.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The finished file has to stand alone in its folder: a temporary file left behind would show up
  // in this list.
  EXPECT_EQ(folder_names(downloads.path()), std::vector<std::string>{"talimat.txt"});

  auto j = box.journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].method, "GET");
  // Downloads use a GET route of their own on the web app, with the storage id as the last path
  // segment, and not the proxy's POST.
  EXPECT_EQ(j[0].path, "/api/storage/kg2crimpinstruction3");
  EXPECT_EQ(j[0].headers["authorization"], "Bearer " + token);
}

TEST_F(CommercialCommands, FailedDownloadsLeaveWhatStoodThere) {
  const std::string kept = downloads.file("kept.pdf");
  test::write_file(kept, "a good file");
  struct Case {
    std::string name;
    // Without a fault the sandbox answers for itself, which for an unknown id is its 404.
    std::optional<sandbox::Fault> fault;
    std::string storage_id;
    std::string error;  // start of the error line
  } cases[] = {
      {"cut off half-way", sandbox::Fault{sandbox::Fault::Kind::Truncate}, "kg2hrn1002drawingrevd",
       "Error: "},
      {"connection dropped", sandbox::Fault{sandbox::Fault::Kind::Drop}, "kg2hrn1002drawingrevd",
       "Error: "},
      {"unknown id", std::nullopt, "kg2unknown", "Error: download failed 404: File not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    box.clear_faults();
    if (c.fault) box.set_fault(Service::WebApp, "/api/storage/", *c.fault);
    // Each failure is tried on a file that exists, which must keep its content, and on a new name,
    // which must not appear.
    for (const std::string& path : {kept, downloads.file("new.pdf")}) {
      Ran r = run({"documents", "download", c.storage_id, path});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.substr(0, c.error.size()), c.error) << r.err;
    }
    EXPECT_EQ(test::read_file(kept), "a good file");
    EXPECT_EQ(folder_names(downloads.path()), std::vector<std::string>{"kept.pdf"})
        << "no new file and no temporary file";
  }
}

TEST_F(CommercialCommands, StorageIdStaysOnePathSegment) {
  struct Case {
    std::string id;
    // A slash becomes %2F so that the id cannot add segments, and "?" and "#" are escaped so that
    // they start no query or fragment. An id of just ".." has its dots escaped, because a bare
    // ".." segment means the parent folder; in the first row the dots are only part of a longer
    // segment and stay as they are.
    std::string path;
  } cases[] = {
      {"../../api/cli", "/api/storage/..%2F..%2Fapi%2Fcli"},
      {"..", "/api/storage/%2E%2E"},
      {"a b?x=1#frag", "/api/storage/a%20b%3Fx%3D1%23frag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    box.clear_journal();
    Ran r = run({"documents", "download", c.id, downloads.file("x")});
    EXPECT_EQ(r.status, 1);
    // None of these ids exists in the sandbox, so a 404 is the expected end. What counts is the
    // path that arrived, checked below.
    EXPECT_EQ(r.err.rfind("Error: download failed 404: ", 0), 0u) << r.err;
    auto j = box.journal();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].service, Service::WebApp);
    EXPECT_EQ(j[0].path, c.path);
  }
  EXPECT_TRUE(folder_names(downloads.path()).empty());
}

TEST_F(CommercialCommands, LongDownloadsShowProgressOnlyOnATerminal) {
  // Each look at the clock is a second later: every report after the
  // first comes after the delay.
  auto ticking = [] {
    // The time sits behind a shared pointer so that copies of the clock go on counting together. A
    // time held by value would start over in each copy.
    auto t = std::make_shared<std::chrono::system_clock::time_point>();
    return [t] { return *t += std::chrono::seconds(1); };
  };
  const DownloadSource source{box.url(Service::WebApp) + "/api/storage/kg2hrn1002drawingrevd",
                              token};
  const std::string path = downloads.file("drawing.pdf");
  std::ostringstream shown;
  // download_to_file is called directly because run() passes neither a terminal nor a clock of the
  // test's choosing. The three values are the stream for the progress line, whether it is a
  // terminal, and the clock.
  auto file = download_to_file(source, path, {shown, true, ticking()});
  ASSERT_TRUE(file.ok()) << file.error().message;
  const std::string body = test::read_file(path);
  // The file has to be over 307,200 bytes: a small one could be finished after the first report,
  // which comes too early to be shown.
  ASSERT_GT(body.size(), 300u * 1024);
  EXPECT_EQ(file->bytes, body.size());
  EXPECT_EQ(file->content_type, "application/pdf");
  // The last six bytes are compared to show that the end of the file arrived and not just its
  // length.
  EXPECT_EQ(body.substr(body.size() - 6), "%%EOF\n");
  const std::string total = " / " + format_bytes(static_cast<double>(body.size()));
  const std::string err = shown.str();
  // Each report starts with a carriage return and so overwrites the one before it on the same
  // line.
  EXPECT_EQ(err.rfind("\r", 0), 0u) << err;
  EXPECT_NE(err.find(total), std::string::npos) << err;
  // The sequence after the rate erases to the end of the line, so a shorter report leaves nothing
  // of a longer one behind.
  EXPECT_NE(err.find("/s\x1b[K"), std::string::npos) << err;
  // Four characters: the carriage return, then escape, "[" and "K".
  EXPECT_EQ(err.substr(err.size() - 4), "\r\x1b[K") << "the line is cleared";

  // Piped: nothing extra, however long it takes.
  std::ostringstream piped;
  ASSERT_TRUE(download_to_file(source, path, {piped, false, ticking()}).ok());
  EXPECT_EQ(piped.str(), "");
  // On a terminal but quick: the clock stands still.
  std::ostringstream quick;
  ASSERT_TRUE(
      download_to_file(source, path,
                       {quick, true, [] { return std::chrono::system_clock::time_point(); }})
          .ok());
  // With a clock that never moves, the delay before the first visible report never passes.
  EXPECT_EQ(quick.str(), "");
  // A failed download on a terminal clears its line too, and writes nothing.
  box.set_fault(Service::WebApp, "/api/storage/", {sandbox::Fault::Kind::Truncate});
  std::ostringstream cut;
  const std::string other = downloads.file("other.pdf");
  EXPECT_FALSE(download_to_file(source, other, {cut, true, ticking()}).ok());
  // Both results are allowed because the transfer may break off before a report was due. If
  // something was shown, it must end with the line cleared.
  EXPECT_TRUE(cut.str().empty() || cut.str().substr(cut.str().size() - 4) == "\r\x1b[K")
      << cut.str();
  // Only the file from the successful downloads remains: neither other.pdf nor a temporary file
  // was left by the one that was cut off.
  EXPECT_EQ(folder_names(downloads.path()), std::vector<std::string>{"drawing.pdf"});
}

TEST(TransferProgressText, BytesTotalsAndRates) {
  EXPECT_EQ(format_bytes(0), "0 B");
  // Units change at 1024, so 1023 is still written in bytes, without a decimal. From KiB on there
  // is one decimal: 1536 / 1024 gives 1.5.
  EXPECT_EQ(format_bytes(1023), "1023 B");
  EXPECT_EQ(format_bytes(1536), "1.5 KiB");
  EXPECT_EQ(format_bytes(40.0 * 1024 * 1024), "40.0 MiB");
  // The arguments are bytes so far, total and seconds: 1536 bytes in 2 seconds is 768 B/s, and the
  // total of 4096 is 4.0 KiB.
  EXPECT_EQ(progress_text(1536, 4096, 2), "1.5 KiB / 4.0 KiB  768 B/s");
  // 3 << 20 is 3,145,728 bytes, or 3.0 MiB, and over 2 seconds 1.5 MiB/s. With no known total the
  // slash and the total are left out.
  EXPECT_EQ(progress_text(3 << 20, std::nullopt, 2), "3.0 MiB  1.5 MiB/s");
}

}  // namespace
}  // namespace orv
