// The erpnext commands, run in-process through the root command against the
// sandbox's ERPNext, its ERPNext sync agent and the web app.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/root.h"
#include "command_fixture.h"
#include "core/config.h"
#include "support.h"
#include "util/strings.h"

namespace orv {
namespace {

using sandbox::Service;

using test::Ran;

// Both messages are compared as prefixes of the error output. The newline at the end makes sure
// that the message stops there and that anything after it begins a new line.
const std::string kNotConfigured =
    "Error: ERPNext not configured. Run: orvcli erpnext config --url <url> --key <key> --secret "
    "<secret>\n";
const std::string kNotLoggedIn = "Error: not logged in \u2014 run: orvcli login\n";

// Each test gets its own running sandbox and its own HOME. The usual path is to build a Config,
// save it, run a command that loads it, and then look at the output and at the sandbox's journal
// of received requests. Settings pass from the test to the command through the file, so save() has
// to come before run().
class ErpnextCommandTest : public ::testing::Test {
 protected:
  // The order matters: the sandbox is running before a token is requested from it, and creds_path
  // is filled before env copies it. Issuing the token directly lets a test start logged in without
  // running the login command. The fixed time zone keeps the run independent of the machine's
  // setting.
  void SetUp() override {
    box.start();
    creds_path = home.file("creds.json");
    test::write_file(creds_path, box.options().credentials.to_json());
    env = {{"HOME", home.path()}, {"ORVIK_CREDENTIALS", creds_path}, {"TZ", "UTC"}};
    token = box.issue_token(box.options().demo_email);
  }

  // The platform URLs of the sandbox; ERPNext settings as given.
  Config base_config(bool logged_in, bool erpnext) {
    // The two flags are independent, so a test can have a login without ERPNext, ERPNext without a
    // login, both or neither. Fields that are not set here keep their defaults.
    Config c = Config::defaults();
    c.BaseURL = box.url(Service::WebApp);
    c.ConvexURL = box.url(Service::Deployment);
    c.SiteURL = box.url(Service::Site);
    c.AgentURL = box.url(Service::Agent);
    if (logged_in) {
      c.Token = token;
      c.Email = box.options().demo_email;
    }
    if (erpnext) {
      // These settings form two groups. The URL, key and secret serve the commands that call
      // ERPNext directly; the agent URL and agent secret serve the jobs sent to the sync agent.
      // The guard tests fill or clear them separately.
      c.ERPNextURL = box.url(Service::ERPNext);
      c.ERPNextAPIKey = box.options().erpnext_api_key;
      c.ERPNextAPISecret = box.options().erpnext_api_secret;
      c.ERPNextAgentURL = box.url(Service::ERPNextAgent);
      c.ERPNextAgentSecret = box.options().erpnext_agent_secret;
    }
    return c;
  }

  // Replaces the whole stored configuration. A failed assertion leaves only this helper, so the
  // calling test would carry on with the failure recorded.
  void save(const Config& c) { ASSERT_TRUE(save_config(c, map_env(env)).ok()); }

  Ran run(const std::vector<std::string>& args) {
    return test::run_in_process(args, env, home.file("orvcli"));
  }

  // Reads the file again on each call, so it sees what the last command wrote. The expectation
  // does not stop the function, hence the plain Config returned when loading fails.
  Config stored() {
    auto c = load_config(map_env(env));
    EXPECT_TRUE(c.ok());
    return c.ok() ? c.value() : Config{};
  }

  // What reached ERPNext, the ERPNext agent and the web app's ERPNext routes.
  std::vector<sandbox::JournalEntry> erpnext_traffic() const {
    // Keeps the journal's order and leaves out web app requests outside /api/erpnext/, so other
    // calls to the platform do not disturb the request counts. Tests that require complete silence
    // use box.journal() instead.
    std::vector<sandbox::JournalEntry> out;
    for (const auto& e : box.journal())
      if (e.service == Service::ERPNext || e.service == Service::ERPNextAgent ||
          (e.service == Service::WebApp && starts_with(e.path, "/api/erpnext/")))
        out.push_back(e);
    return out;
  }

  // The placeholder tells a missing header apart from one that was sent empty. Callers pass the
  // name in lower case.
  static std::string header(const sandbox::JournalEntry& e, const std::string& name) {
    auto it = e.headers.find(name);
    return it == e.headers.end() ? "<absent>" : it->second;
  }

  sandbox::Sandbox box;
  test::TempDir home;
  std::string creds_path;
  std::map<std::string, std::string> env;
  std::string token;
};

// Builds the expected value of the fields parameter. For example, {"name", "item_name"} becomes
// %5B%22name%22%2C%22item_name%22%5D, which is ["name","item_name"] with its punctuation escaped.
std::string fields_query(const std::vector<std::string>& fields) {
  // The JSON array as an encoded query value: [ " , ] all escaped.
  std::string out = "%5B";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += "%2C";
    std::string f = fields[i];
    // A space in a query value is written as +, while in a path segment it is %20, as in
    // Sales%20Order below. The loop ends because each replacement removes one space and adds none.
    for (size_t p = f.find(' '); p != std::string::npos; p = f.find(' ')) f.replace(p, 1, "+");
    out += "%22" + f + "%22";
  }
  return out + "%5D";
}

// ---- request shapes --------------------------------------------------------

TEST_F(ErpnextCommandTest, EachCommandSendsOneRequestOfItsShape) {
  // The rows address three different peers, so both the login and the full ERPNext settings are
  // needed.
  save(base_config(true, true));
  const std::string none;  // a request without a body
  struct Case {
    std::vector<std::string> args;
    Service service;
    // The body is compared as text, so key order and number format count: keys are sorted, and a
    // quantity is sent as 500 or 2000000, not 500.0 or 2e+06. A body of "null" is four characters
    // of JSON and differs from none, which is no body. Entity lists are split at commas without
    // trimming or dropping, so "items,,customers, boms" gives four entries, one empty and one with
    // a leading space.
    std::string method, path, body;
    // Rows for unknown names set this to 1. The request still goes out exactly once, and ERPNext's
    // 404 becomes the exit status.
    int status = 0;
  } cases[] = {
      {{"erpnext", "check"},
       Service::ERPNext,
       "GET",
       "/api/resource/Company?limit_page_length=1",
       none},
      {{"erpnext", "items", "list"},
       Service::ERPNext,
       "GET",
       "/api/resource/Item?fields=" +
           fields_query({"name", "item_name", "item_group", "stock_uom", "standard_rate"}) +
           "&limit_page_length=0",
       none},
      {{"enx", "so", "list"},
       Service::ERPNext,
       "GET",
       "/api/resource/Sales%20Order?fields=" +
           fields_query(
               {"name", "customer", "transaction_date", "delivery_date", "status", "grand_total"}) +
           "&limit_page_length=0",
       none},
      {{"enx", "wo", "list"},
       Service::ERPNext,
       "GET",
       "/api/resource/Work%20Order?fields=" +
           fields_query({"name", "production_item", "item_name", "qty", "produced_qty", "status"}) +
           "&limit_page_length=0",
       none},
      {{"enx", "po", "list"},
       Service::ERPNext,
       "GET",
       "/api/resource/Purchase%20Order?fields=" +
           fields_query({"name", "supplier", "transaction_date", "status", "grand_total"}) +
           "&limit_page_length=0",
       none},
      {{"enx", "cust", "list"},
       Service::ERPNext,
       "GET",
       "/api/resource/Customer?fields=" +
           fields_query({"name", "customer_name", "customer_type", "territory"}) +
           "&limit_page_length=0",
       none},
      {{"enx", "stock", "list"},
       Service::ERPNext,
       "GET",
       "/api/resource/Bin?fields=" +
           fields_query({"item_code", "warehouse", "actual_qty", "reserved_qty", "projected_qty"}) +
           "&limit_page_length=0",
       none},
      {{"enx", "item", "get", "KBL-0001"},
       Service::ERPNext,
       "GET",
       "/api/resource/Item/KBL-0001",
       none},
      // Names stay one segment whatever they hold; unknown ones are ERPNext's 404.
      {{"enx", "mat", "get", "a/b"}, Service::ERPNext, "GET", "/api/resource/Item/a%2Fb", none, 1},
      {{"enx", "items", "get", ".."},
       Service::ERPNext,
       "GET",
       "/api/resource/Item/%2E%2E",
       none,
       1},
      {{"enx", "items", "get", "x?y=1"},
       Service::ERPNext,
       "GET",
       "/api/resource/Item/x%3Fy%3D1",
       none,
       1},
      {{"enx", "items", "get", "../Customer/Güneş Elektrik#x"},
       Service::ERPNext,
       "GET",
       "/api/resource/Item/..%2FCustomer%2FG%C3%BCne%C5%9F%20Elektrik%23x",
       none,
       1},
      {{"enx", "so", "get", "SAL-ORD-2024-00001"},
       Service::ERPNext,
       "GET",
       "/api/resource/Sales%20Order/SAL-ORD-2024-00001",
       none},
      {{"enx", "so", "get", "SO 1&limit_page_length=0"},
       Service::ERPNext,
       "GET",
       "/api/resource/Sales%20Order/SO%201%26limit_page_length%3D0",
       none,
       1},
      {{"enx", "items", "create", "--code", "KBL-0099", "--name", "Kablo Şerit"},
       Service::ERPNext,
       "POST",
       "/api/resource/Item",
       R"({"is_stock_item":1,"item_code":"KBL-0099","item_group":"All Item Groups","item_name":"Kablo Şerit","stock_uom":"Nos"})"},
      {{"enx", "items", "create", "--code", "KBL-0098", "--name", "N", "--group", "Kablolar",
        "--uom", "Meter"},
       Service::ERPNext,
       "POST",
       "/api/resource/Item",
       R"({"is_stock_item":1,"item_code":"KBL-0098","item_group":"Kablolar","item_name":"N","stock_uom":"Meter"})"},
      {{"enx", "so", "create", "--customer", "Güneş Elektrik", "--item", "HRN-1001", "--qty", "500",
        "--rate", "36.8", "--delivery-date", "2024-06-30"},
       Service::ERPNext,
       "POST",
       "/api/resource/Sales%20Order",
       R"({"customer":"Güneş Elektrik","delivery_date":"2024-06-30","items":[{"delivery_date":"2024-06-30","item_code":"HRN-1001","qty":500,"rate":36.8}]})"},
      {{"enx", "so", "create", "--customer", "Güneş Elektrik", "--item", "HRN-1001"},
       Service::ERPNext,
       "POST",
       "/api/resource/Sales%20Order",
       R"({"customer":"Güneş Elektrik","delivery_date":"","items":[{"delivery_date":"","item_code":"HRN-1001","qty":1,"rate":0}]})"},
      {{"enx", "wo", "create", "--item", "HRN-1001", "--qty", "2.5"},
       Service::ERPNext,
       "POST",
       "/api/resource/Work%20Order",
       R"({"production_item":"HRN-1001","qty":2.5})"},
      {{"enx", "wo", "create", "--item", "HRN-1001", "--bom", "BOM-HRN-1001-001"},
       Service::ERPNext,
       "POST",
       "/api/resource/Work%20Order",
       R"({"bom_no":"BOM-HRN-1001-001","production_item":"HRN-1001","qty":1})"},
      {{"enx", "po", "create", "--supplier", "Anadolu Kablo", "--item", "KBL-0001", "--qty",
        "2000000", "--rate", "1.85"},
       Service::ERPNext,
       "POST",
       "/api/resource/Purchase%20Order",
       R"({"items":[{"item_code":"KBL-0001","qty":2000000,"rate":1.85}],"supplier":"Anadolu Kablo"})"},
      {{"enx", "cust", "create", "--name", "Öztürk Otomotiv"},
       Service::ERPNext,
       "POST",
       "/api/resource/Customer",
       R"({"customer_name":"Öztürk Otomotiv","customer_type":"Company"})"},
      {{"enx", "cust", "create", "--name", "Ayşe Kaya", "--type", "Individual"},
       Service::ERPNext,
       "POST",
       "/api/resource/Customer",
       R"({"customer_name":"Ayşe Kaya","customer_type":"Individual"})"},
      {{"enx", "sync"}, Service::WebApp, "POST", "/api/erpnext/sync", "null"},
      {{"enx", "sync-to-erpnext"}, Service::ERPNextAgent, "POST", "/sync-to-erpnext", "null"},
      {{"enx", "sync-to-erpnext", "--entities", "items,,customers, boms"},
       Service::ERPNextAgent,
       "POST",
       "/sync-to-erpnext",
       R"({"entities":["items","","customers"," boms"]})"},
      {{"enx", "sync-from-erpnext"}, Service::ERPNextAgent, "POST", "/sync", none},
      {{"enx", "cleanup"}, Service::ERPNextAgent, "POST", "/cleanup", R"({"dryRun":true})"},
      {{"enx", "cleanup", "--execute", "--entities", "items"},
       Service::ERPNextAgent,
       "POST",
       "/cleanup",
       R"({"dryRun":false,"entities":["items"]})"},
      {{"enx", "import"},
       Service::WebApp,
       "POST",
       "/api/erpnext/import",
       R"({"entities":["items","customers","boms"]})"},
      {{"enx", "import", "--entities", "suppliers"},
       Service::WebApp,
       "POST",
       "/api/erpnext/import",
       R"({"entities":["suppliers"]})"},
  };
  const auto& o = box.options();
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    // Only the journal is reset between rows; the sandbox itself is not. Clearing it right before
    // the run makes the count below belong to this command alone.
    box.clear_journal();
    Ran r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    auto seen = erpnext_traffic();
    // Must be fatal, because the checks below index the first entry. It also catches a command
    // that sends a second request, such as a retry or a lookup beforehand.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].service, c.service);
    EXPECT_EQ(seen[0].method, c.method);
    // The recorded path includes the query and is still encoded. That is what lets the table tell
    // a/b sent as one segment, a%2Fb, from two segments, and shows that .. went out as %2E%2E.
    EXPECT_EQ(seen[0].path, c.path);
    EXPECT_EQ(seen[0].body, c.body);
    std::string auth = header(seen[0], "authorization");
    // Each peer has its own credential: the key and secret pair for ERPNext, the agent secret for
    // the agent, and the session token for the web app, which is what the default branch handles.
    // A credential sent to the wrong peer fails here.
    switch (c.service) {
      case Service::ERPNext:
        EXPECT_EQ(auth, "token " + o.erpnext_api_key + ":" + o.erpnext_api_secret);
        EXPECT_EQ(header(seen[0], "accept"), "application/json");
        break;
      case Service::ERPNextAgent:
        EXPECT_EQ(auth, "Bearer " + o.erpnext_agent_secret);
        break;
      default:
        EXPECT_EQ(auth, "Bearer " + token);
    }
    // Neither secret ever reaches the user's screen.
    for (const auto* secret : {&o.erpnext_api_secret, &o.erpnext_agent_secret}) {
      // Both secrets are configured for every row, so each command is checked for both, including
      // rows whose request used neither.
      EXPECT_EQ(r.out.find(*secret), std::string::npos);
      EXPECT_EQ(r.err.find(*secret), std::string::npos);
    }
  }
}

// The request table checks how a name is encoded; this checks that it comes back intact. On
// creation the name travels in the JSON body, on reading it travels in the path, and the two must
// agree. The name "%2F" is the telling case: its percent sign has to be escaped to %252F, or it
// would be decoded into a slash.
TEST_F(ErpnextCommandTest, HostileNamesRoundTripAsOneDocument) {
  save(base_config(true, true));
  for (std::string name : {"a/b", "..", "x?y=1", "%2F", "Kablo Ø 2,5 mm²#1"}) {
    SCOPED_TRACE(name);
    Ran made = run({"erpnext", "items", "create", "--code", name, "--name", "Deneme"});
    ASSERT_EQ(made.status, 0) << made.err;
    Ran got = run({"erpnext", "items", "get", name});
    ASSERT_EQ(got.status, 0) << got.err;
    auto doc = nlohmann::json::parse(got.out);
    EXPECT_EQ(doc["data"]["item_code"], name);
    EXPECT_EQ(doc["data"]["name"], name);
  }
  // "a/b" did not become Item "a" with a trailing "b", nor did ".." climb.
  EXPECT_EQ(run({"erpnext", "items", "get", "a"}).status, 1);
}

// With an empty name the path would have no last segment and would address the whole document type
// instead of one document. The check therefore has to happen locally, before the path is built
// into a request.
TEST_F(ErpnextCommandTest, EmptyDocumentNameIsRefusedBeforeAnyRequest) {
  save(base_config(true, true));
  for (const char* group : {"items", "sales-orders"}) {
    box.clear_journal();
    Ran r = run({"erpnext", group, "get", ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(starts_with(r.err, "Error: the document name must not be empty\n")) << r.err;
    EXPECT_TRUE(erpnext_traffic().empty());
  }
}

// ---- output ------------------------------------------------------------------

TEST_F(ErpnextCommandTest, ListsPrintDataRowsAsTablesCsvOrRawJson) {
  save(base_config(true, true));
  // The format is the default, table. The long name shows both measures at work: the kept text is
  // 34 columns but 37 bytes, because ö, ü and ç take two bytes each, and the three dots bring it
  // to 40 bytes and 37 columns, which sets the column width. Rates are printed with a few
  // significant digits, so 1500000 appears as 1.5e+06.
  Ran items = run({"erpnext", "items", "list"});
  ASSERT_EQ(items.status, 0) << items.err;
  // Widths count terminal columns; the long item name is cut to 40 bytes.
  EXPECT_EQ(items.out,
            "CODE      NAME                                   GROUP            UOM    RATE   \n"
            "--------  -------------------------------------  ---------------  -----  -------\n"
            "KBL-0001  Kablo FLRY-B 0,35 mm² Siyah            Kablolar         Meter  1.85   \n"
            "TRM-0101  Terminal Dişi 2,8 mm Kalaylı Pirinç    Terminaller      Nos    0.042  \n"
            "HRN-1002  Kablo Demeti Motor Bölmesi Ana Güç...  Kablo Demetleri  Nos    1.5e+06\n"
            "\n(3 rows)\n");

  // CSV output has the header and the rows only. The padding and the row count of the table form
  // are left out, as either would end up in the data.
  Ran csv = run({"erpnext", "work-orders", "list", "-o", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "NAME,ITEM,ITEM NAME,QTY,PRODUCED,STATUS\n"
            "MFG-WO-2024-00001,HRN-1001,Kablo Demeti Ön Kapı Sol,500,120,In Process\n");

  // JSON output is the whole answer with its outer "data" key, not just the rows.
  Ran json_so = run({"erpnext", "sales-orders", "list", "-o", "json"});
  ASSERT_EQ(json_so.status, 0) << json_so.err;
  auto so = nlohmann::json::parse(json_so.out);
  EXPECT_EQ(so["data"][0]["name"], "SAL-ORD-2024-00001");
  EXPECT_EQ(so["data"][0]["grand_total"], 18400);

  // These three are raw JSON whatever the format.
  for (const char* group : {"purchase-orders", "customers", "stock"}) {
    Ran r = run({"erpnext", group, "list", "-o", "table"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Parsing throws if a table was printed, so this line already fails the test when the format
    // option takes effect.
    auto doc = nlohmann::json::parse(r.out);
    EXPECT_TRUE(doc["data"].is_array() && !doc["data"].empty()) << group;
  }
}

TEST_F(ErpnextCommandTest, CheckNamesTheCompanyOrPrintsTheAnswer) {
  save(base_config(true, true));
  Ran r = run({"erpnext", "check"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Connected to ERPNext successfully!\nCompany: Orvik Kablo Demo A.Ş.\n");

  // In JSON form the answer stands alone on standard output; a greeting before it would make it
  // unparsable.
  Ran j = run({"erpnext", "check", "-o", "json"});
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(j.out.find("Connected"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(j.out)["data"][0]["name"], "Orvik Kablo Demo A.Ş.");

  // ERPNext checks the token: a wrong secret is a failed connection.
  Config wrong = base_config(true, true);
  // The key stays right and only the secret is wrong. Unlike the other commands, check puts
  // "connection failed: " in front of the HTTP error.
  wrong.ERPNextAPISecret = "not-the-secret";
  save(wrong);
  Ran refused = run({"erpnext", "check"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(starts_with(refused.err, "Error: connection failed: HTTP 401: ")) << refused.err;
  EXPECT_EQ(refused.err.find("not-the-secret"), std::string::npos);
  EXPECT_EQ(refused.out, "");
}

// One configuration serves every row: the direct ERPNext settings and the login are right, only
// the agent secret is wrong. The rows therefore show a 404 from ERPNext, a local refusal of a
// negative quantity, a 401 from the agent and a 400 from the web app.
TEST_F(ErpnextCommandTest, CallErrorsAreTheCommandsErrors) {
  Config c = base_config(true, true);
  c.ERPNextAgentSecret = "wrong-agent-secret";
  save(c);
  struct Case {
    std::vector<std::string> args;
    // Only the start is compared, since the rest of an HTTP error is the peer's own text. The last
    // row goes further and pins that text as well.
    std::string err_prefix;
  } cases[] = {
      {{"erpnext", "items", "get", "NOPE-1"}, "Error: HTTP 404: "},
      {{"erpnext", "wo", "create", "--item", "HRN-1001", "--qty", "-1"},
       "Error: --item and --qty are required"},
      {{"erpnext", "cleanup"}, "Error: HTTP 401: "},
      {{"erpnext", "import", "--entities", "items,invoices"},
       "Error: HTTP 400: {\"error\":\"unknown entity \\\"invoices\\\"\",\"ok\":false}"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Ran r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(starts_with(r.err, c.err_prefix)) << r.err;
    // Checked for each row, though the cleanup row is the one that actually sends this secret.
    EXPECT_EQ(r.err.find("wrong-agent-secret"), std::string::npos);
  }
}

TEST_F(ErpnextCommandTest, JobsPrintTheAnswerUnchanged) {
  save(base_config(true, true));
  // With --execute the job really deletes, and it runs before the import below on the same
  // sandbox. It removes only the test item, so the items that the import skips are still there.
  Ran cleanup = run({"erpnext", "cleanup", "--execute", "--entities", "items"});
  ASSERT_EQ(cleanup.status, 0) << cleanup.err;
  auto doc = nlohmann::json::parse(cleanup.out);
  EXPECT_EQ(doc["dryRun"], false);
  EXPECT_EQ(doc["deleted"], nlohmann::json::array({"Item/TEST-ITEM-001"}));

  Ran imported = run({"erpnext", "import", "--entities", "items,customers"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  doc = nlohmann::json::parse(imported.out);
  // Three of the thirteen platform materials are already ERPNext items.
  EXPECT_EQ(doc["results"]["items"]["skipped"], 3);
  // The skipped and created counts add up to the thirteen materials, so none is lost or counted
  // twice. They hold because each test starts with a fresh sandbox.
  EXPECT_EQ(doc["results"]["items"]["created"], 10);
  EXPECT_EQ(doc["results"]["customers"]["doctype"], "Customer");
}

// ---- guards --------------------------------------------------------------------

TEST_F(ErpnextCommandTest, DirectCommandsNeedTheWholeConnectionButNoLogin) {
  // The create rows carry no flags on purpose. If the flags were checked first, they would fail
  // with a message about required flags instead of the one about the configuration.
  const std::vector<std::vector<std::string>> direct = {
      {"erpnext", "check"},
      {"erpnext", "items", "list"},
      {"erpnext", "items", "get", "KBL-0001"},
      {"erpnext", "items", "create"},  // the configuration comes before the flags
      {"erpnext", "sales-orders", "list"},
      {"erpnext", "sales-orders", "get", "SAL-ORD-2024-00001"},
      {"erpnext", "sales-orders", "create"},
      {"erpnext", "work-orders", "list"},
      {"erpnext", "work-orders", "create"},
      {"erpnext", "purchase-orders", "list"},
      {"erpnext", "purchase-orders", "create"},
      {"erpnext", "customers", "list"},
      {"erpnext", "customers", "create"},
      {"erpnext", "stock", "list"},
  };
  // Logged out from the start, so the refusals below cannot come from a missing login.
  Config full = base_config(false, true);
  // Each copy lacks exactly one of the three settings, which shows that a single gap is enough and
  // that the message is the same for each. With 14 commands this makes 42 runs.
  Config no_url = full, no_key = full, no_secret = full;
  no_url.ERPNextURL.clear();
  no_key.ERPNextAPIKey.clear();
  no_secret.ERPNextAPISecret.clear();
  for (const Config* c : {&no_url, &no_key, &no_secret}) {
    save(*c);
    for (const auto& args : direct) {
      // The check command has only two words, hence the guard before the third is used.
      SCOPED_TRACE(args[1] + " " + (args.size() > 2 ? args[2] : ""));
      box.clear_journal();
      Ran r = run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(starts_with(r.err, kNotConfigured)) << r.err;
      EXPECT_EQ(r.out, "");
      // Looks at the whole journal, not the filtered one: no service of the sandbox may have been
      // contacted.
      EXPECT_TRUE(box.journal().empty());
    }
  }
  // Logged out but configured: they run.
  save(full);
  for (const auto& args : direct) {
    // Without flags these would now pass the configuration check and fail on the flags, so they
    // say nothing about the login.
    if (args.back() == "create") continue;
    SCOPED_TRACE(args.back());
    Ran r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(ErpnextCommandTest, RequiredFlagsAreCheckedBeforeAnyRequest) {
  // The settings are complete because their check comes before the flags; otherwise each row would
  // report the configuration instead.
  save(base_config(true, true));
  struct Case {
    std::vector<std::string> args;
    // An empty value counts as missing, as the row with an empty code shows. A quantity of 0 is
    // refused for work orders, but leaving the flag out is fine, since the request table above
    // shows it defaulting to 1. The row that gives only a quantity fails for its missing item.
    std::string message;
  } cases[] = {
      {{"items", "create", "--code", "KBL-0100"}, "--code and --name are required"},
      {{"items", "create", "--name", "Kablo"}, "--code and --name are required"},
      {{"items", "create", "--code", "", "--name", "Kablo"}, "--code and --name are required"},
      {{"sales-orders", "create", "--customer", "Güneş Elektrik"},
       "--customer and --item are required"},
      {{"sales-orders", "create", "--item", "HRN-1001"}, "--customer and --item are required"},
      {{"work-orders", "create", "--item", "HRN-1001", "--qty", "0"},
       "--item and --qty are required"},
      {{"work-orders", "create", "--qty", "5"}, "--item and --qty are required"},
      {{"purchase-orders", "create", "--supplier", "Anadolu Kablo"},
       "--supplier and --item are required"},
      {{"purchase-orders", "create", "--item", "KBL-0001"}, "--supplier and --item are required"},
      {{"customers", "create", "--type", "Individual"}, "--name is required"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"erpnext"};
    // The rows leave out the leading "erpnext", which is added here. Each has at least four words,
    // so the trace below can use the third.
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    box.clear_journal();
    Ran r = run(args);
    EXPECT_EQ(r.status, 1);
    // The newline makes the match exact at the end of the message, so a longer message with the
    // same start does not pass.
    EXPECT_TRUE(starts_with(r.err, "Error: " + c.message + "\n")) << r.err;
    EXPECT_TRUE(erpnext_traffic().empty());
  }
}

TEST_F(ErpnextCommandTest, JobsNeedOnlyWhatTheirPeerNeeds) {
  // Agent jobs: no login and no ERPNext URL, key or secret, only the agent.
  Config agent_only = base_config(false, false);
  // The agent jobs and the direct commands are guarded separately: with only these two settings
  // the direct commands would report that ERPNext is not configured.
  agent_only.ERPNextAgentURL = box.url(Service::ERPNextAgent);
  agent_only.ERPNextAgentSecret = box.options().erpnext_agent_secret;
  save(agent_only);
  for (const char* job : {"sync-to-erpnext", "sync-from-erpnext", "cleanup"}) {
    SCOPED_TRACE(job);
    // The cleanup job runs here without --execute, so it is the dry run and deletes nothing.
    Ran r = run({"erpnext", job});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["ok"], true);
  }
  // Web-app jobs: the login, and nothing of ERPNext.
  for (const char* job : {"sync", "import"}) {
    SCOPED_TRACE(job);
    box.clear_journal();
    // The agent-only configuration is still stored, so there is no token. The empty journal below
    // shows that the command decides this by itself, without asking the web app.
    Ran refused = run({"erpnext", job});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(starts_with(refused.err, kNotLoggedIn)) << refused.err;
    EXPECT_TRUE(box.journal().empty());
  }
  // Now the reverse: a login and no ERPNext settings. The web app jobs must not apply the guard of
  // the direct commands.
  save(base_config(true, false));
  for (const char* job : {"sync", "import"}) {
    SCOPED_TRACE(job);
    Ran r = run({"erpnext", job});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["ok"], true);
  }
  // A session the web app no longer knows is its refusal.
  Config stale = base_config(false, false);
  // The local check only sees that a token is present, so this one passes it and the request goes
  // out. The refusal is then the web app's HTTP 401 and not the "not logged in" message.
  stale.Token = "expired-session";
  save(stale);
  Ran stale_run = run({"erpnext", "sync"});
  EXPECT_EQ(stale_run.status, 1);
  EXPECT_TRUE(starts_with(stale_run.err, "Error: HTTP 401: ")) << stale_run.err;
}

// ---- config ----------------------------------------------------------------------

TEST_F(ErpnextCommandTest, ConfigStoresGivenFieldsWithoutTrailingSlashes) {
  save(base_config(false, false));
  // The URL ends in two slashes to show that the whole run of them is removed, not just one.
  Ran r = run({"erpnext", "config", "--url", "https://erp.orvik.example//", "--key", "k-123",
               "--secret", "s3cr3t-value", "--agent-url", "http://10.0.0.5:8321/", "--agent-secret",
               "agent-s3cr3t"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ERPNext configuration saved.\n");
  // This text is part of both secrets given above, so one search covers the two of them.
  EXPECT_EQ(r.out.find("s3cr3t"), std::string::npos);
  Config c = stored();
  EXPECT_EQ(c.ERPNextURL, "https://erp.orvik.example");
  EXPECT_EQ(c.ERPNextAPIKey, "k-123");
  EXPECT_EQ(c.ERPNextAPISecret, "s3cr3t-value");
  EXPECT_EQ(c.ERPNextAgentURL, "http://10.0.0.5:8321");
  EXPECT_EQ(c.ERPNextAgentSecret, "agent-s3cr3t");
  struct stat st {};
  // The file was last written by the command and not by the fixture, so this checks that an update
  // keeps it private to the owner too.
  ASSERT_EQ(::stat(config_path(map_env(env)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Empty and absent flags leave the stored values alone; other settings stay.
  Ran again = run({"erpnext", "config", "--key", "k-456", "--secret", ""});
  ASSERT_EQ(again.status, 0) << again.err;
  Config after = stored();
  EXPECT_EQ(after.ERPNextAPIKey, "k-456");
  EXPECT_EQ(after.ERPNextAPISecret, "s3cr3t-value");
  EXPECT_EQ(after.ERPNextURL, "https://erp.orvik.example");
  // The command rewrites the whole file, so a setting it was not asked about shows that the rest
  // was carried over.
  EXPECT_EQ(after.BaseURL, box.url(Service::WebApp));

  // No flags: saved unchanged.
  const std::string before = test::read_file(config_path(map_env(env)));
  Ran bare = run({"erpnext", "config"});
  ASSERT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(bare.out, "ERPNext configuration saved.\n");
  // The file may well be written again, but its bytes must come out the same.
  EXPECT_EQ(test::read_file(config_path(map_env(env))), before);
}

// The rule under test: a secret of more than four characters shows its first four and then four
// stars, a shorter one shows stars alone. So "abcde" gives "abcd****", while "abcd" gives "****",
// since four of four would reveal it whole. The mask has a fixed length and also appears for an
// empty secret, so the output does not tell how long the secret is.
TEST_F(ErpnextCommandTest, ConfigShowMasksBothSecrets) {
  struct Case {
    std::string secret, agent_secret, shown, agent_shown;
  } cases[] = {
      {"", "", "****", "****"},
      {"abc", "a", "****", "****"},
      {"abcd", "wxyz", "****", "****"},
      {"abcde", "vwxyz", "abcd****", "vwxy****"},
      {"sandbox-secret", "Şifre-çok-gizli", "sand****", "Şifr****"},
      // Characters, not bytes: four two-byte letters are still short.
      {"ŞŞŞŞ", "çöüğı", "****", "çöüğ****"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secret);
    // The agent URL stays empty in this configuration, so its line in the expected output is a
    // label with padding and no value.
    Config cfg = base_config(false, false);
    cfg.ERPNextURL = "https://erp.orvik.example";
    cfg.ERPNextAPIKey = "key-1";
    cfg.ERPNextAPISecret = c.secret;
    cfg.ERPNextAgentSecret = c.agent_secret;
    save(cfg);
    const std::string before = test::read_file(config_path(map_env(env)));
    // --show wins over the other flags: nothing is changed.
    Ran r = run({"erpnext", "config", "--show", "--key", "other"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The exact comparison also rules out the "configuration saved" line, and it shows that the
    // API key, unlike the secrets, is printed in full.
    EXPECT_EQ(r.out,
              "ERPNext URL:          https://erp.orvik.example\n"
              "API Key:              key-1\n"
              "API Secret:           " +
                  c.shown +
                  "\n"
                  "Agent URL:            \n"
                  "Agent Secret:         " +
                  c.agent_shown + "\n");
    EXPECT_EQ(test::read_file(config_path(map_env(env))), before);
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// The built program with a temporary HOME: configured from the command line,
// then used against the sandbox.
TEST(ErpnextProgram, ConfigureThenList) {
  test::SandboxHome h;
  h.write_config();
  const auto& o = h.box.options();
  // The slash added to the URL must be gone from the file, which the first check on it below
  // confirms.
  test::RunResult saved =
      h.run({"erpnext", "config", "--url", h.box.url(sandbox::Service::ERPNext) + "/", "--key",
             o.erpnext_api_key, "--secret", o.erpnext_api_secret});
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.out, "ERPNext configuration saved.\n");

  auto file = nlohmann::json::parse(test::read_file(h.config_path()));
  EXPECT_EQ(file["erpnext_url"], h.box.url(sandbox::Service::ERPNext));
  EXPECT_EQ(file["erpnext_api_secret"], o.erpnext_api_secret);
  // The agent flags were not given, and empty ERPNext settings are left out of the file rather
  // than written as "". Asking with contains matters, because indexing a missing key of a
  // non-const JSON object would insert it.
  EXPECT_FALSE(file.contains("erpnext_agent_url"));
  EXPECT_FALSE(file.contains("erpnext_agent_secret"));

  test::RunResult shown = h.run({"enx", "config", "--show"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  // substr counts bytes while the mask counts characters, so the two agree only when the secret
  // starts with four ASCII characters. It must also be longer than four, or the stars would stand
  // alone.
  EXPECT_NE(shown.out.find("API Secret:           " + o.erpnext_api_secret.substr(0, 4) + "****\n"),
            std::string::npos)
      << shown.out;
  EXPECT_EQ(shown.out.find(o.erpnext_api_secret), std::string::npos);

  // No format option is needed, since the customer list is printed as raw JSON in the table
  // setting too.
  test::RunResult listed = h.run({"enx", "cust", "list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  auto customers = nlohmann::json::parse(listed.out)["data"];
  // Fatal, because the lines below index both rows.
  ASSERT_EQ(customers.size(), 2u);
  EXPECT_EQ(customers[0]["customer_name"], "Güneş Elektrik");
  EXPECT_EQ(customers[1]["territory"], "Turkey");
}

}  // namespace
}  // namespace orv
