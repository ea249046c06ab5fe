// The interactive mode run in-process through the real root command against
// the sandbox: each typed line and the one request the sandbox saw for it, or
// the message printed instead.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/root.h"
#include "command_fixture.h"
#include "core/config.h"
#include "core/credentials.h"
#include "core/json_encode.h"
#include "support.h"

namespace orv {
namespace {

using sandbox::Fault;
using sandbox::JournalEntry;
using sandbox::Service;

using test::kInteractiveBanner;
using test::kInteractivePrompt;

using test::Ran;

// Who a request must authenticate as.
enum class Auth { Session, Agent, None };

// One request as the sandbox should have recorded it. expect_request compares a journal entry with
// it field by field.
struct Call {
  Service service;
  std::string method;
  std::string path;  // with the query text as sent
  // The text "null" is a body too: it expects JSON null to be sent, whereas an empty string
  // expects nothing.
  std::string body;  // JSON text, compared as JSON; empty: no body at all
  Auth auth;
};

// The body of a call through the web app. `args` is spliced in as it stands, so it must be valid
// JSON text, while `fn` is quoted here. query("dashboard:listMaterials") gives
// {"type":"query","fn":"dashboard:listMaterials","args":null}.
Call proxy(const std::string& type, const std::string& fn, const std::string& args = "null") {
  return {Service::WebApp, "POST", "/api/cli",
          R"({"type":")" + type + R"(","fn":)" + json::quote(fn) + R"(,"args":)" + args + "}",
          Auth::Session};
}
Call query(const std::string& fn, const std::string& args = "null") {
  return proxy("query", fn, args);
}
// A read from the site service: no body, and the session token as bearer.
Call site_get(const std::string& path) {
  return {Service::Site, "GET", path, "", Auth::Session};
}

// A fault that makes the sandbox answer with this status and body; the other fields keep their
// defaults.
Fault status_fault(int status, const std::string& body) {
  Fault f;
  f.kind = Fault::Kind::Status;
  f.status = status;
  f.body = body;
  return f;
}

// Gives each test its own sandbox, home directory and logged-in configuration. The order in SetUp
// matters: the sandbox runs before its addresses and token are asked for, and env is filled before
// write_config, which saves through it.
class InteractiveSession : public ::testing::Test {
 protected:
  void SetUp() override {
    box.start();
    creds_path = home.file("creds.json");
    // The program reads the same credentials the sandbox was set up with, so expect_request can
    // take the agent secret from the sandbox's options.
    test::write_file(creds_path, box.options().credentials.to_json());
    env = {{"HOME", home.path()}, {"ORVIK_CREDENTIALS", creds_path}, {"TZ", "UTC"}};
    token = box.issue_token(box.options().demo_email);
    write_config(token);
  }

  // Points all four service addresses at the sandbox, so a run talks to no real backend. An empty
  // token writes a logged-out configuration, with the email cleared as well.
  void write_config(const std::string& session_token) {
    Config cfg = Config::defaults();
    cfg.BaseURL = box.url(Service::WebApp);
    cfg.ConvexURL = box.url(Service::Deployment);
    cfg.SiteURL = box.url(Service::Site);
    cfg.AgentURL = box.url(Service::Agent);
    cfg.Token = session_token;
    cfg.Email = session_token.empty() ? "" : box.options().demo_email;
    ASSERT_TRUE(save_config(cfg, map_env(env)).ok());
  }

  // Runs one whole session on `input`, which holds the typed lines with their line breaks. The
  // journal is cleared first, so afterwards it shows this run alone; read it before the next call.
  Ran chat(const std::string& input, bool out_terminal = false,
           const std::vector<std::string>& args = {"interactive"}) {
    box.clear_journal();
    return test::run_in_process(args, env, home.file("orvcli"), input, out_terminal);
  }

  // The answer between the banner's prompt and the next prompt of a session
  // that read one line; fails the test when the frame is not there.
  static std::string middle(const std::string& out) {
    const std::string head = kInteractiveBanner + kInteractivePrompt;
    // The line break here is the blank line after an answer. The answer's own last line break is
    // not part of it and stays in the returned text, so callers compare with "...\n".
    const std::string tail = "\n" + kInteractivePrompt;
    // The length is checked first: it keeps the positions below in range and makes sure that head
    // and tail do not share characters.
    if (out.size() < head.size() + tail.size() || out.compare(0, head.size(), head) != 0 ||
        out.compare(out.size() - tail.size(), tail.size(), tail) != 0) {
      // The ASSERT macros return without a value and cannot be used in a function that returns a
      // string, so the failure is added by hand.
      ADD_FAILURE() << "not one answered line:\n" << out;
      return "";
    }
    return out.substr(head.size(), out.size() - head.size() - tail.size());
  }

  void expect_request(const JournalEntry& e, const Call& want, const std::string& line) {
    EXPECT_EQ(e.service, want.service) << line;
    EXPECT_EQ(e.method, want.method) << line;
    EXPECT_EQ(e.path, want.path) << line;
    if (want.body.empty()) {
      EXPECT_EQ(e.body, "") << line;
    } else {
      // Parsing without exceptions turns a malformed body into a value that fails the comparison
      // below, so the test reports it and goes on. Comparing parsed values ignores key order and
      // spacing.
      auto got = nlohmann::json::parse(e.body, nullptr, false);
      EXPECT_EQ(got, nlohmann::json::parse(want.body)) << line << "\n" << e.body;
    }
    auto auth = e.headers.find("authorization");
    switch (want.auth) {
      case Auth::Session:
        EXPECT_TRUE(auth != e.headers.end() && auth->second == "Bearer " + token) << line;
        break;
      case Auth::Agent:
        EXPECT_TRUE(auth != e.headers.end() &&
                    auth->second == "Bearer " + box.options().credentials.default_agent_secret)
            << line;
        break;
      case Auth::None:
        // No header at all is expected, so neither the session token nor the agent secret may go
        // along. The message reads auth->second only when the check fails, and then the iterator
        // points at a header.
        EXPECT_TRUE(auth == e.headers.end()) << line << ": " << auth->second;
        break;
    }
  }

  sandbox::Sandbox box;
  test::TempDir home;
  std::string creds_path;
  // The variables handed to the program for a run. Tests change them between calls to chat().
  std::map<std::string, std::string> env;
  // The session token in the saved configuration, and the one expected in requests marked
  // Auth::Session.
  std::string token;
};

// One typed line, the request it makes, and what surrounds the printed answer.
struct Case {
  std::string line;
  Call call;
  std::string before = "";  // notice printed before the answer
  std::string after = "";   // notice printed after a successful answer
  std::string error = "";   // the answer is "Error: " and this text
  std::string table = "";   // the answer is this whole backend table
};

TEST_F(InteractiveSession, EachPhraseMakesItsOneCall) {
  const std::string sync_notice = "Triggering ERP sync...\n";
  const std::string synced = "Sync triggered (runs async).\n";
  const Call erp_sync{Service::Agent, "POST", "/sync", "", Auth::Agent};
  const Call health{Service::Agent, "GET", "/health", "", Auth::None};
  const Call erp_check{Service::Agent, "GET", "/check-erp", "", Auth::Agent};
  // Unlike the agent's /sync above, which is posted with no body, this call sends JSON null.
  const Call email_sync{Service::Site, "POST", "/mobile/email/sync", "null", Auth::Session};
  // Takes the path as it should look in the query text: a slash becomes %2F and a blank becomes
  // "+", so "/Kalite Belgeleri" is expected as %2FKalite+Belgeleri.
  auto ls = [](const std::string& encoded) {
    return Call{Service::WebApp, "GET", "/api/file-server/ls?path=" + encoded, "", Auth::Session};
  };
  // Command words match in any letter case, while what follows them keeps its own: "Search
  // Materials Kablo FLRY" must ask for "Kablo FLRY". Phrases that begin alike are listed side by
  // side because the order of the rules decides between them: "mat list" lists the materials and
  // does not search for "list".
  const std::vector<Case> cases = {
      {"materials", query("dashboard:listMaterials"), "", "", "", "materials"},
      {"MATERIALS", query("dashboard:listMaterials"), "", "", "", "materials"},
      // Rule 1 comes before rule 2.
      {"mat list", query("dashboard:listMaterials")},
      {"  show materials  ", query("dashboard:listMaterials")},
      {"material Cable", query("dashboard:searchMaterials", R"({"query":"Cable"})")},
      {"mat cable", query("dashboard:searchMaterials", R"({"query":"cable"})")},
      {"Search Materials Kablo FLRY",
       query("dashboard:searchMaterials", R"({"query":"Kablo FLRY"})")},
      {"search mat   terminal", query("dashboard:searchMaterials", R"({"query":"terminal"})")},
      {"recipes", query("dashboard:listRecipes"), "", "", "", "recipes"},
      {"bomb", query("dashboard:listRecipes")},
      {"list recipes", query("dashboard:listRecipes")},
      {"sales orders", query("dashboard:listSalesOrders"), "", "", "", "salesOrders"},
      {"so list", query("dashboard:listSalesOrders")},
      {"show production", query("dashboard:listProductionOrders")},
      {"po list", query("dashboard:listProductionOrders")},
      {"pur list", query("dashboard:listPurchaseOrders")},
      {"purchase orders", query("dashboard:listPurchaseOrders")},
      {"inv list", query("dashboard:listInvoices"), "", "", "", "invoices"},
      {"invoice lines FTR-2024-000101",
       query("dashboard:listInvoiceLines", R"({"invoiceRef":"FTR-2024-000101"})")},
      {"inv lines ftr-x", query("dashboard:listInvoiceLines", R"({"invoiceRef":"ftr-x"})")},
      {"invoice payments FTR-2024-000102",
       query("dashboard:listInvoicePayments", R"({"invoiceRef":"FTR-2024-000102"})")},
      {"inv payments A B", query("dashboard:listInvoicePayments", R"({"invoiceRef":"A B"})")},
      {"acc list", query("dashboard:listAccounts"), "", "", "", "accounts"},
      {"account Güneş", query("dashboard:searchAccounts", R"({"query":"Güneş"})")},
      {"acc otomotiv", query("dashboard:searchAccounts", R"({"query":"otomotiv"})")},
      {"emp list", query("dashboard:listEmployees"), "", "", "", "employees"},
      {"sync", erp_sync, sync_notice, synced},
      {"ERP sync", erp_sync, sync_notice, synced},
      {"trigger sync", erp_sync, sync_notice, synced},
      {"Sync Status", health},
      {"health", health},
      {"agent status", health},
      {"erp check", erp_check},
      {"connectivity", erp_check},
      {"sync runs", query("dashboard:listSyncRuns"), "", "", "", "syncRuns"},
      {"erp runs", query("dashboard:listSyncRuns")},
      {"sync logs", query("syncEvents:listSyncLogLines")},
      {"cl templates", query("checklists:listTemplates")},
      {"checklist runs", query("checklists:listRuns")},
      {"quality concerns", site_get("/mobile/concerns")},
      {"concerns", site_get("/mobile/concerns")},
      {"leads", query("leadFinder:listCompanies")},
      {"list leads", query("leadFinder:listCompanies")},
      {"lead contacts", query("leadFinder:listContacts")},
      {"contacts", query("leadFinder:listContacts")},
      {"mail", query("dashboard:listInboxEmails")},
      {"emails", query("dashboard:listInboxEmails")},
      {"email sync", email_sync, "", "Email sync triggered.\n"},
      {"sync email", email_sync, "", "Email sync triggered.\n"},
      {"knowledge base", site_get("/mobile/wiki/pages")},
      {"wiki", site_get("/mobile/wiki/pages")},
      {"list machines", query("manufacturing:listMachines")},
      {"ls /Drawings", ls("%2FDrawings")},
      {"files ls /Kalite Belgeleri", ls("%2FKalite+Belgeleri")},
      {"dir /", ls("%2F")},
      {"topics", query("dashboard:listChatTopics")},
      {"chat topics", query("dashboard:listChatTopics")},
      {"certs", site_get("/mobile/certificates")},
      {"cal overdue", site_get("/mobile/calibration/overdue")},
      {"calibration", site_get("/mobile/calibration/overdue")},
      {"exchange", query("dashboard:listCurrencyRates")},
      {"currency", query("dashboard:listCurrencyRates")},
      {"sup codes", query("dashboard:listSupplierMaterialCodes")},
      {"supplier codes", query("dashboard:listSupplierMaterialCodes")},
      {"whoami", query("auth:getSessionByTokenHash")},
      // Raw calls: the path as typed, a JSON object as arguments.
      {R"(query dashboard:searchMaterials {"query": "KBL"})",
       query("dashboard:searchMaterials", R"({"query":"KBL"})")},
      {"QUERY dashboard:listMaterials", query("dashboard:listMaterials")},
      // Arguments that are not a JSON object are dropped; the backend then
      // misses its argument, and that is printed like any failure.
      {"query dashboard:searchMaterials not json", query("dashboard:searchMaterials"), "", "",
       "error: ArgumentValidationError: Object is missing the required field `query` (in "
       "dashboard:searchMaterials)"},
      {"query dashboard:searchMaterials [1]", query("dashboard:searchMaterials"), "", "",
       "error: ArgumentValidationError: Object is missing the required field `query` (in "
       "dashboard:searchMaterials)"},
      // Two blanks: an empty function path, rejected by the backend.
      {"query  dashboard:listMaterials", query(""), "", "",
       R"(HTTP 400: {"error":"fn must be a function path","ok":false})"},
      {R"(mutation dashboard:updateMaterialFieldsByCode {"code":"KBL-0001","leadTimeDays":9})",
       proxy("mutation", "dashboard:updateMaterialFieldsByCode",
             R"({"code":"KBL-0001","leadTimeDays":9})")},
  };
  for (const auto& c : cases) {
    Ran r = chat(c.line + "\n");
    ASSERT_EQ(r.status, 0) << c.line << "\n" << r.err;
    EXPECT_EQ(r.err, "") << c.line;
    auto journal = box.journal();
    // Exactly one entry: a phrase that matched two rules, or a call that was repeated, would show
    // up here.
    ASSERT_EQ(journal.size(), 1u) << c.line;
    expect_request(journal[0], c.call, c.line);

    std::string answer = middle(r.out);
    ASSERT_EQ(answer.compare(0, c.before.size(), c.before), 0) << c.line << "\n" << answer;
    // What is left after this is the answer and the closing notice. For "sync", the "Triggering
    // ERP sync..." line is gone and the agent's JSON comes first.
    answer.erase(0, c.before.size());
    if (!c.error.empty()) {
      EXPECT_EQ(answer, "Error: " + c.error + "\n") << c.line;
      // An error is plain text and has no closing notice, so the JSON checks below do not apply.
      continue;
    }
    // Checked before the subtraction below, which would wrap around if the answer were shorter
    // than the notice.
    ASSERT_GE(answer.size(), c.after.size()) << c.line;
    ASSERT_EQ(answer.substr(answer.size() - c.after.size()), c.after) << c.line << "\n" << answer;
    // Cuts the notice off the end, so only the printed JSON remains.
    answer.resize(answer.size() - c.after.size());
    // Printed as PrintRawJSON prints: indented, keys sorted, one line break.
    auto canonical = json::reencode(answer, json::Style::Indented);
    // Without a value the answer was not JSON, and the next line would have nothing to read.
    ASSERT_TRUE(canonical.has_value()) << c.line << "\n" << answer;
    EXPECT_EQ(*canonical + "\n", answer) << c.line;
    if (!c.table.empty()) {
      // Compares the content with the sandbox's own data. The checks above look only at the form
      // and would accept an empty list.
      EXPECT_EQ(nlohmann::json::parse(answer), box.table(c.table)) << c.line;
    }
  }
}

TEST_F(InteractiveSession, LinesThatReachNoCallPrintTheirMessage) {
  // Takes the line already quoted and escaped as it should be printed. The second line break is
  // the blank line before the next prompt.
  auto unknown = [](const std::string& quoted) {
    return "Unknown command: " + quoted + " — type 'help' for options\n\n";
  };
  const std::string help =
      "\n"
      "Available commands:\n"
      "\n"
      "  DATA\n"
      "    materials / mat list        List all materials\n"
      "    material <query>            Search materials\n"
      "    recipes / bom               List recipes (BOM)\n"
      "    sales orders / so list      List sales orders\n"
      "    production orders / po list List production orders\n"
      "    purchase orders / pur list  List purchase orders\n"
      "    invoices / inv list         List invoices\n"
      "    invoice lines <ref>         Show invoice lines\n"
      "    invoice payments <ref>      Show invoice payments\n"
      "    accounts / acc list         List accounts\n"
      "    account <query>             Search accounts\n"
      "    employees / emp list        List employees\n"
      "    rates / currency            Show exchange rates\n"
      "    supplier codes              List supplier material codes\n"
      "\n"
      "  ERP SYNC\n"
      "    sync / trigger sync         Trigger ERP sync\n"
      "    sync status / health        Agent health check\n"
      "    erp check                   ERP connectivity test\n"
      "    sync runs                   List sync runs\n"
      "    sync logs                   View sync logs\n"
      "\n"
      "  QUALITY\n"
      "    checklist templates         List checklist templates\n"
      "    checklist runs              List checklist runs\n"
      "    concerns                    List quality concerns\n"
      "    calibration                 Overdue calibrations\n"
      "    certificates                List certificates\n"
      "\n"
      "  LEADS & EMAIL\n"
      "    leads / lead companies      List lead companies\n"
      "    contacts                    List lead contacts\n"
      "    inbox / emails / mail       List inbox emails\n"
      "    email sync                  Trigger email sync\n"
      "\n"
      "  COLLABORATION\n"
      "    wiki / wiki pages           List wiki pages\n"
      "    chat topics / topics        List chat topics\n"
      "    machines                    List machines\n"
      "\n"
      "  FILES\n"
      "    ls <path>                   Browse file server\n"
      "\n"
      "  RAW\n"
      "    query <fn> [json-args]      Run any Convex query\n"
      "    mutation <fn> [json-args]   Run any Convex mutation\n"
      "\n"
      "  OTHER\n"
      "    whoami                      Show current user\n"
      "    help / ?                    This help message\n"
      "    quit / exit / q             Exit interactive mode\n"
      "\n";
  // "material" and "ls" need an argument, so alone they are unknown, and "lsblk" is not "ls" with
  // an argument. Blanks around a line are gone from the message: "  ls   " is reported as "ls".
  // Quotes, backslashes, tabs and control bytes are printed as escapes. A line of blanks prints
  // nothing but the next prompt.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"trigger erp sync", unknown(R"("trigger erp sync")")},
      {"material", unknown(R"("material")")},
      {"ls", unknown(R"("ls")")},
      {"  ls   ", unknown(R"("ls")")},
      {"lsblk", unknown(R"("lsblk")")},
      {"hello", unknown(R"("hello")")},
      {R"(say "hi" \o/)", unknown(R"("say \"hi\" \\o/")")},
      {"tab\there\x01", unknown(R"("tab\there\x01")")},
      {"   ", ""},
      {"help", help},
      {"?", help},
      {"HELP", help},
  };
  for (const auto& [line, printed] : cases) {
    Ran r = chat(line + "\n");
    EXPECT_EQ(r.status, 0) << line;
    EXPECT_EQ(r.out, kInteractiveBanner + kInteractivePrompt + printed + kInteractivePrompt)
        << line;
    EXPECT_EQ(r.err, "") << line;
    // None of these lines may send a request, not even the ones that begin like a command.
    EXPECT_TRUE(box.journal().empty()) << line;
  }
}

TEST_F(InteractiveSession, QuitWordsSayGoodbyeAndStopReading) {
  for (std::string word : {"quit", "exit", "q", "Q", "  Quit ", "EXIT"}) {
    // The line after the quit word is a valid command, so the empty journal proves that it was not
    // run.
    Ran r = chat(word + "\nmaterials\n");
    EXPECT_EQ(r.status, 0) << word;
    // The output ends with the farewell; no further prompt follows it.
    EXPECT_EQ(r.out, kInteractiveBanner + kInteractivePrompt + "Goodbye.\n") << word;
    EXPECT_TRUE(box.journal().empty()) << word;
  }
  // Words that only begin like a quit word are not one.
  Ran r = chat("quite\n");
  EXPECT_EQ(r.out, kInteractiveBanner + kInteractivePrompt +
                       "Unknown command: \"quite\" — type 'help' for options\n\n" +
                       kInteractivePrompt);
}

TEST_F(InteractiveSession, EndOfInputEndsSilently) {
  Ran empty = chat("");
  EXPECT_EQ(empty.status, 0);
  // The end of input is not a quit word: one prompt, no "Goodbye.", and still status 0.
  EXPECT_EQ(empty.out, kInteractiveBanner + kInteractivePrompt);

  // A last line without a line break is still answered; CR LF ends a line too.
  Ran r = chat("hello\r\nmat list");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(box.journal().size(), 1u);
  EXPECT_EQ(box.journal()[0].path, "/api/cli");
  // Checks how the output begins. The message quotes "hello" without an escaped carriage return,
  // so the CR was taken as part of the line ending. "[" opens the list printed for the second
  // line.
  EXPECT_EQ(r.out.rfind(kInteractiveBanner + kInteractivePrompt +
                            "Unknown command: \"hello\" — type 'help' for options\n\n" +
                            kInteractivePrompt + "[\n",
                        0),
            0u)
      << r.out;
  // The list closes, a blank line follows, and one more prompt is printed before the end of input
  // is noticed.
  const std::string tail = "]\n\n" + kInteractivePrompt;
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
}

TEST_F(InteractiveSession, LinesLongerThanOneMebibyteEndTheSession) {
  // 1,048,576 characters, not counting the line break: the longest line that is still accepted.
  const std::string longest(1 << 20, 'x');
  Ran fits = chat(longest + "\nmaterials\n");
  EXPECT_EQ(fits.status, 0);
  EXPECT_NE(fits.out.find("Unknown command: \"" + longest + "\""), std::string::npos);
  ASSERT_EQ(box.journal().size(), 1u);  // the next line was read and answered

  // One character more ends the session as the end of input would: status 0 and no message. The
  // command after it is not run, which the empty journal shows.
  Ran over = chat(longest + "x\nmaterials\n");
  EXPECT_EQ(over.status, 0);
  EXPECT_EQ(over.out, kInteractiveBanner + kInteractivePrompt);
  EXPECT_EQ(over.err, "");
  EXPECT_TRUE(box.journal().empty());
}

TEST_F(InteractiveSession, FailuresArePrintedAndTheLoopGoesOn) {
  // One fault for each way of calling that prints around its answer or reads from the site. The
  // commands typed below meet them in the order sync, concerns, email sync.
  box.set_fault(Service::Agent, "/sync", status_fault(503, "agent down"));
  box.set_fault(Service::Site, "/mobile/concerns", status_fault(500, "boom"));
  box.set_fault(Service::Site, "/mobile/email/sync", status_fault(502, "relay"));
  Ran r = chat("sync\nconcerns\nemail sync\nquery nosuch:fn\nwhoami\n");
  EXPECT_EQ(r.status, 0);
  // The sync notice is printed before the request and so stands ahead of its error. "Email sync
  // triggered." belongs to success and must not appear after the 502. The unknown function fails
  // in the backend itself, without a fault being set.
  const std::string want_head =
      kInteractiveBanner + kInteractivePrompt +
      "Triggering ERP sync...\nError: HTTP 503: agent down\n\n" + kInteractivePrompt +
      "Error: HTTP 500: boom\n\n" + kInteractivePrompt + "Error: HTTP 502: relay\n\n" +
      kInteractivePrompt + "Error: error: Could not find public function for 'nosuch:fn'\n\n" +
      kInteractivePrompt;
  ASSERT_EQ(r.out.compare(0, want_head.size(), want_head), 0) << r.out;
  // whoami still answers after all of that.
  std::string rest = r.out.substr(want_head.size());
  const std::string tail = "\n" + kInteractivePrompt;
  // Makes sure there is an answer before the tail, so that the lengths subtracted below cannot
  // wrap around.
  ASSERT_GT(rest.size(), tail.size());
  ASSERT_EQ(rest.substr(rest.size() - tail.size()), tail);
  auto session = nlohmann::json::parse(rest.substr(0, rest.size() - tail.size()));
  EXPECT_EQ(session["user"]["email"], box.options().demo_email);
  EXPECT_FALSE(session.contains("tokenHash")) << "a credential the backend accepts";
  // One request for each of the five lines: the failed ones reached the sandbox too, and none was
  // sent twice.
  EXPECT_EQ(box.journal().size(), 5u);
}

TEST_F(InteractiveSession, MissingAgentSecretIsReportedAndTheLoopGoesOn) {
  env.erase("ORVIK_CREDENTIALS");
  // Asks for the secret with the same environment and home directory as the program, so the
  // expected message comes from the credentials code and is not repeated here.
  auto missing = Credentials(map_env(env), home.path()).get(Credential::DefaultAgentSecret);
  ASSERT_FALSE(missing.ok());
  const std::string error = "Error: " + missing.error().message + "\n";

  Ran r = chat("sync\nerp check\nhealth\n");
  EXPECT_EQ(r.status, 0);
  // "sync" prints its notice before it finds the secret missing; "erp check" has no notice.
  // `error` already ends its line, so the added line break makes the blank one.
  const std::string want_head = kInteractiveBanner + kInteractivePrompt +
                                "Triggering ERP sync...\n" + error + "\n" + kInteractivePrompt +
                                error + "\n" + kInteractivePrompt;
  ASSERT_EQ(r.out.compare(0, want_head.size(), want_head), 0) << r.out;
  // Only the health check, which needs no secret, reached the agent.
  auto journal = box.journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].path, "/health");
}

TEST_F(InteractiveSession, StylesOnlyOnATerminalWithoutNoColor) {
  // The line break in this body must come out as the two characters \n, so that an error stays on
  // one line.
  box.set_fault(Service::Agent, "/sync", status_fault(503, "down\nfor maintenance"));
  // Four lines for the four kinds of output: an unknown command, a notice followed by an error, a
  // blank line that brings only a new prompt, and the farewell.
  const std::string input = "hello\nsync\n  \nq\n";
  // Terminal sequences: 3 is italic, 1 is bold, 38;5;n picks colour n of the 256-colour palette,
  // and 0 resets them.
  const std::string notice = "\x1b[3;38;5;241m", prompt = "\x1b[1;38;5;63m",
                    error = "\x1b[38;5;196m", reset = "\x1b[0m";
  const std::string styled_prompt = prompt + kInteractivePrompt + reset;
  // Each style is reset before the line break, so it does not run into the next line. The two
  // prompts in a row come from the blank line.
  const std::string styled =
      notice + "Orvik Interactive Mode — type 'help' or 'quit'" + reset + "\n\n" + styled_prompt +
      notice + "Unknown command: \"hello\" — type 'help' for options" + reset + "\n\n" +
      styled_prompt + notice + "Triggering ERP sync..." + reset + "\n" + error +
      "Error: HTTP 503: down\\nfor maintenance" + reset + "\n\n" + styled_prompt + styled_prompt +
      notice + "Goodbye." + reset + "\n";
  // The same session without styles: the text must be equal character for character once the
  // sequences are left out.
  const std::string plain = kInteractiveBanner + kInteractivePrompt +
                            "Unknown command: \"hello\" — type 'help' for options\n\n" +
                            kInteractivePrompt +
                            "Triggering ERP sync...\nError: HTTP 503: down\\nfor maintenance\n\n" +
                            kInteractivePrompt + kInteractivePrompt + "Goodbye.\n";
  struct Case {
    bool terminal;
    std::map<std::string, std::string> extra_env;
    std::string want;
  };
  const std::vector<Case> cases = {
      {true, {}, styled},
      {true, {{"NO_COLOR", "1"}}, plain},
      {true, {{"NO_COLOR", ""}}, styled},  // set but empty does not count
      {true, {{"TERM", "dumb"}}, plain},
      {false, {}, plain},
  };
  // Each case starts again from this copy; otherwise NO_COLOR from the second case would still be
  // set in the later ones.
  const auto base_env = env;
  for (const auto& c : cases) {
    env = base_env;
    for (const auto& [k, v] : c.extra_env) env[k] = v;
    Ran r = chat(input, c.terminal);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.want) << "terminal " << c.terminal << " env " << c.extra_env.size();
  }
}

TEST_F(InteractiveSession, NeedsALoginAndIgnoresArguments) {
  // "i" is accepted as a short name for the command, and the words after it change nothing.
  Ran with_args = chat("q\n", false, {"i", "anything", "at", "all"});
  EXPECT_EQ(with_args.status, 0);
  EXPECT_EQ(with_args.out, kInteractiveBanner + kInteractivePrompt + "Goodbye.\n");

  // The configuration is written again without a token, which logs the user out.
  write_config("");
  Ran r = chat("materials\n");
  EXPECT_EQ(r.status, 1);
  // The login is checked before the banner is printed, so standard output stays empty and the
  // waiting line is not run.
  EXPECT_EQ(r.out, "");
  // Only the beginning of the error output is compared; more text may follow it.
  EXPECT_EQ(r.err.rfind("Error: not logged in — run: orvcli login\n", 0), 0u) << r.err;
  EXPECT_TRUE(box.journal().empty());
}

}  // namespace
}  // namespace orv
