// The backup, webhook and services commands, run in-process through the root
// command against the sandbox: the request each command line makes, the
// layouts of their output, their failures, and webhook secrets never
// printed back.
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
using test::proxy_mutation;
using test::Ran;
using test::Request;
using test::ScopedTZ;

using Json = nlohmann::json;
using sandbox::Service;

// The webhook the sandbox starts with.
const std::string kWebhook1 = "wh59" + std::string(28, '0') + "1";

// Fixture of the tests below. Its two-argument route_answers fixes the service to the web app and
// hides the base class's name, so the call inside has to be qualified to reach the longer form.
class PlatformOpsCommands : public test::CommandTest {
 protected:
  // A web app route answering 200 with this body.
  void route_answers(const std::string& path, const std::string& body) {
    test::CommandTest::route_answers(Service::WebApp, path, body);
  }
};

using test::joined;

// ---- every command line and the one request it makes ---------------------------------

// Json: the answer printed raw; Table: a rendered list; Confirmed: the raw
// answer, then the line; Only: the line alone.
enum class PlatformOut { Json, Table, Confirmed, Only };

// Runs the table below in order against one sandbox, whose state carries over from case to case.
// The updates of kWebhook1 therefore have to stand before its delete, and the list after the loop
// depends on the three creates. Two limits of zero differ on purpose in the table: deliveries
// drops the limit from its request, while history sends "limit":0.
TEST_F(PlatformOpsCommands, EachCommandLineMakesItsOneRequest) {
  struct Case {
    std::vector<std::string> args;
    Request sent;
    PlatformOut out;
    std::string confirmation = "";
  } cases[] = {
      {{"backup", "trigger"},
       {Service::WebApp, "POST", "/api/backup/trigger", "null"},
       PlatformOut::Confirmed,
       "Backup triggered."},
      {{"backup", "config", "-o", "json"},
       {Service::WebApp, "GET", "/api/backup/config", ""},
       PlatformOut::Json},
      {{"webhook", "list"}, proxy("webhooks:listWebhooks"), PlatformOut::Table},
      {{"webhook", "create", "--name", "Stok", "--url", "https://h.example/s"},
       proxy_mutation("webhooks:createWebhook",
                      R"({"name":"Stok","url":"https://h.example/s","events":["*"]})"),
       PlatformOut::Confirmed,
       "Webhook created."},
      {{"webhook", "create", "--name", "Stok", "--url", "https://h.example/s", "--events",
        "material.created,salesOrder.updated", "--secret", "", "--headers", ""},
       proxy_mutation(
           "webhooks:createWebhook",
           R"({"name":"Stok","url":"https://h.example/s","events":["material.created","salesOrder.updated"]})"),
       PlatformOut::Confirmed,
       "Webhook created."},
      {{"webhook", "create", "--name", "Stok", "--url", "https://h.example/s", "--events", "a",
        "--events", "b", "--headers", R"({"X-Orvik":"1"})"},
       proxy_mutation(
           "webhooks:createWebhook",
           R"({"name":"Stok","url":"https://h.example/s","events":["a","b"],"headers":"{\"X-Orvik\":\"1\"}"})"),
       PlatformOut::Confirmed,
       "Webhook created."},
      {{"webhook", "update", kWebhook1, "--enabled=false"},
       proxy_mutation("webhooks:updateWebhook",
                      R"({"webhookId":")" + kWebhook1 + R"(","enabled":false})"),
       PlatformOut::Only,
       "Webhook updated."},
      {{"webhook", "update", kWebhook1, "--enabled"},
       proxy_mutation("webhooks:updateWebhook",
                      R"({"webhookId":")" + kWebhook1 + R"(","enabled":true})"),
       PlatformOut::Only,
       "Webhook updated."},
      {{"webhook", "update", kWebhook1, "--name", "Depo", "--url", "https://h.example/d",
        "--headers", "{}", "--events", "material.updated,order.created"},
       proxy_mutation(
           "webhooks:updateWebhook",
           R"({"webhookId":")" + kWebhook1 +
               R"(","name":"Depo","url":"https://h.example/d","headers":"{}","events":["material.updated","order.created"]})"),
       PlatformOut::Only,
       "Webhook updated."},
      {{"webhook", "update", kWebhook1, "--name", "", "--events", ""},
       proxy_mutation("webhooks:updateWebhook", R"({"webhookId":")" + kWebhook1 + "\"}"),
       PlatformOut::Only,
       "Webhook updated."},
      {{"webhook", "deliveries"},
       proxy("webhooks:listDeliveries", R"({"limit":50})"),
       PlatformOut::Table},
      {{"webhook", "deliveries", "--limit", "0"},
       proxy("webhooks:listDeliveries", "{}"),
       PlatformOut::Table},
      {{"webhook", "deliveries", "--webhook", kWebhook1, "--limit", "5"},
       proxy("webhooks:listDeliveries", R"({"webhookId":")" + kWebhook1 + R"(","limit":5})"),
       PlatformOut::Table},
      {{"webhook", "delete", kWebhook1},
       proxy_mutation("webhooks:deleteWebhook", R"({"webhookId":")" + kWebhook1 + "\"}"),
       PlatformOut::Only,
       "Webhook deleted."},
      {{"services", "status"}, proxy("agentServices:getServiceStatus"), PlatformOut::Table},
      {{"svc", "status", "-o", "json"}, proxy("agentServices:getServiceStatus"), PlatformOut::Json},
      {{"services", "history", "erp-sync"},
       proxy("agentServices:getServiceHistory", R"({"service":"erp-sync","limit":20})"),
       PlatformOut::Table},
      {{"svc", "history", "erp-sync", "--limit", "0"},
       proxy("agentServices:getServiceHistory", R"({"service":"erp-sync","limit":0})"),
       PlatformOut::Table},
      {{"services", "recent"},
       proxy("agentServices:getRecentRuns", R"({"limit":30})"),
       PlatformOut::Table},
      {{"svc", "recent", "--limit", "3", "-o", "json"},
       proxy("agentServices:getRecentRuns", R"({"limit":3})"),
       PlatformOut::Json},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // The journal is emptied for each case, so the single request found afterwards can only come
    // from this command line.
    box.clear_journal();
    Ran r = run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    test::expect_one_request(box, c.sent, token);
    std::string printed = r.out;
    const std::string line = c.confirmation + "\n";
    // The checks go from strict to loose. Only compares the whole output and leaves with continue,
    // which moves on to the next case of the loop. Confirmed cuts off its last line and then falls
    // into the Json checks with what remains.
    switch (c.out) {
      case PlatformOut::Only:
        EXPECT_EQ(printed, line);
        continue;
      case PlatformOut::Confirmed:
        // An assert and not an expect: the sizes are unsigned, so with shorter output the
        // subtraction below would wrap around and substr would throw. Being strictly greater also
        // proves that an answer was printed before the line.
        ASSERT_GT(printed.size(), line.size());
        EXPECT_EQ(printed.substr(printed.size() - line.size()), line);
        printed.resize(printed.size() - line.size());
        [[fallthrough]];
      case PlatformOut::Json:
        ASSERT_TRUE(Json::accept(printed)) << printed;
        // The text null is valid JSON and would pass the check above, so an answer that came out
        // as null is ruled out separately.
        EXPECT_FALSE(Json::parse(printed).is_null()) << printed;
        break;
      case PlatformOut::Table:
        EXPECT_FALSE(Json::accept(printed)) << printed;
        // The row count depends on what the sandbox holds, so the footer is matched by its ending,
        // as in "(3 rows)", and the message for an empty list is accepted as well.
        EXPECT_TRUE(printed == "No results.\n" || printed.find(" rows)\n") != std::string::npos)
            << printed;
        break;
    }
  }
  // The three created webhooks are left; the first one is gone.
  Ran after = run({"webhook", "list", "-o", "json"});
  Json left = Json::parse(after.out);
  // One webhook at the start, three created and one deleted leave three. The assert stops the test
  // before the loop, which would pass on an empty list without checking anything.
  ASSERT_EQ(left.size(), 3u) << after.out;
  for (const auto& w : left) EXPECT_NE(w["_id"], kWebhook1);
}

// Two updates in a row, each naming one field. The row at the end must show both changes, ENABLED
// as no and the new URL, next to the name and events that neither update mentioned. If an update
// sent defaults for the flags it was not given, the second one would undo the first.
TEST_F(PlatformOpsCommands, UpdatesChangeOnlyWhatTheyName) {
  ASSERT_EQ(run({"webhook", "update", kWebhook1, "--enabled=false"}).status, 0);
  ASSERT_EQ(run({"webhook", "update", kWebhook1, "--url", "https://h.example/new"}).status, 0);
  Ran list = run({"webhook", "list", "-o", "csv"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out,
            "ID,NAME,URL,EVENTS,ENABLED,UPDATED\n" + kWebhook1 +
                ",Depo entegrasyonu,https://h.example/new,\"material.created,material.updated\",no,"
                "2024-06-01 00:00\n");
}

// Checks two gates in turn. While logged in, a malformed command line has to fail on its own
// message; without a login, a well-formed one has to fail on the login message. In both parts the
// journal proves that the backend was not contacted.
TEST_F(PlatformOpsCommands, RequiredFlagsArgumentCountsAndLoginComeBeforeAnyCall) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"webhook", "create"}, "Error: required flag(s) \"name\", \"url\" not set\n"},
      {{"webhook", "create", "--name", "x"}, "Error: required flag(s) \"url\" not set\n"},
      {{"webhook", "update"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"webhook", "delete", "a", "b"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"services", "history"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"webhook", "deliveries", "--limit", "many"},
       "Error: invalid argument \"many\" for \"--limit\" flag: not an integer\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    box.clear_journal();
    Ran r = run(c.args);
    EXPECT_EQ(r.status, 1);
    // Only the beginning is compared, so whatever the command prints after its error line is left
    // open.
    EXPECT_EQ(r.err.substr(0, c.error.size()), c.error) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(box.journal().empty());
  }

  // From here on the commands run without a login. The argument lists that follow are complete,
  // for example create has both --name and --url, because a missing flag would be reported instead
  // of the login error.
  write_config("");
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"backup", "status"},
                                             {"backup", "trigger"},
                                             {"backup", "config"},
                                             {"webhook", "list"},
                                             {"webhook", "create", "--name", "n", "--url", "u"},
                                             {"webhook", "update", "w"},
                                             {"webhook", "delete", "w"},
                                             {"webhook", "deliveries"},
                                             {"services", "status"},
                                             {"svc", "history", "erp-sync"},
                                             {"svc", "recent"}}) {
    SCOPED_TRACE(joined(args));
    Ran r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error: not logged in — run: orvcli login\n", 0), 0u) << r.err;
    // The journal is not cleared in this loop. It was last emptied in the loop above and nothing
    // has been sent since, so this check covers the commands already run here as well.
    EXPECT_TRUE(box.journal().empty());
  }
}

// ---- backup -------------------------------------------------------------------------

const std::string kRuns =
    R"([{"status":"success","startedAt":1717243500000,"durationMs":611000,"error":null},)"
    R"({"status":"failed","startedAt":1717199100000,"durationMs":1520.5,)"
    R"x("error":"rsync: connection unexpectedly closed (1234 bytes received so far)"}])x";

// Feeds the same two answers through the three formats. The times are milliseconds since 1970:
// 1717243500000 is 2024-06-01 12:05 and 1717199100000 is 2024-05-31 23:45, both in UTC. Durations
// are printed as the plain number, 611000 or 1520.5, with no unit. The error column is cut to 40
// characters, 37 of the text and three dots, and a null error leaves the cell blank.
TEST_F(PlatformOpsCommands, BackupStatusInEachFormat) {
  route_answers("/api/backup/runs", kRuns);
  route_answers("/api/backup/mounts", R"({"storage":false,"office":true})");

  Ran table = run({"backup", "status"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out,
            "=== Mount Health ===\n"
            "  Office:  OK\n"
            "  Storage: DOWN\n"
            "\n"
            "=== Recent Backup Runs ===\n"
            "STATUS   STARTED           DURATION  ERROR                                   \n"
            "-------  ----------------  --------  ----------------------------------------\n"
            "success  2024-06-01 12:05  611000                                            \n"
            "failed   2024-05-31 23:45  1520.5    rsync: connection unexpectedly closed...\n"
            "\n"
            "(2 rows)\n");
  auto j = box.journal();
  // The order of the requests is the reverse of the order on the screen: the runs are fetched
  // first, although the mounts are printed first. The failure test further down relies on this
  // order.
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].path, "/api/backup/runs");
  EXPECT_EQ(j[1].path, "/api/backup/mounts");
  for (auto& e : j) {
    EXPECT_EQ(e.method, "GET");
    EXPECT_EQ(e.headers["authorization"], "Bearer " + token);
  }

  // CSV changes just the table part: the two headings and the mount lines stay, while the padding,
  // the dashes and the row count go. The error text is cut here in the same way as in the table.
  Ran csv = run({"backup", "status", "-o", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "=== Mount Health ===\n"
            "  Office:  OK\n"
            "  Storage: DOWN\n"
            "\n"
            "=== Recent Backup Runs ===\n"
            "STATUS,STARTED,DURATION,ERROR\n"
            "success,2024-06-01 12:05,611000,\n"
            "failed,2024-05-31 23:45,1520.5,rsync: connection unexpectedly closed...\n");

  // One object, mounts first, each answer as the backend sent it.
  Ran as_json = run({"backup", "status", "-o", "json"});
  ASSERT_EQ(as_json.status, 0) << as_json.err;
  // Compared as text, since parsing would lose the order of the keys: nlohmann::json sorts them,
  // and here storage must stay before office as it was sent. The long error text appears in full,
  // the null is kept, and the times stay raw numbers.
  EXPECT_EQ(as_json.out,
            "{\n"
            "  \"mounts\": {\n"
            "    \"storage\": false,\n"
            "    \"office\": true\n"
            "  },\n"
            "  \"runs\": [\n"
            "    {\n"
            "      \"status\": \"success\",\n"
            "      \"startedAt\": 1717243500000,\n"
            "      \"durationMs\": 611000,\n"
            "      \"error\": null\n"
            "    },\n"
            "    {\n"
            "      \"status\": \"failed\",\n"
            "      \"startedAt\": 1717199100000,\n"
            "      \"durationMs\": 1520.5,\n"
            "      \"error\": \"rsync: connection unexpectedly closed (1234 bytes received so "
            "far)\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

// Answers that arrive with status 200 but do not have the expected shape. A mount counts as OK for
// the JSON value true and nothing else among these cases: the string "true", the number 1 and an
// object all give DOWN. Runs that are not a list are treated like an empty list.
TEST_F(PlatformOpsCommands, BackupStatusWithoutRunsOrHealth) {
  struct Case {
    std::string name;
    std::string runs, mounts;  // "" for the sandbox's own answer
    std::string out;
  } cases[] = {
      {"no runs, one mount down", "[]", R"({"office":false,"storage":true})",
       "=== Mount Health ===\n  Office:  DOWN\n  Storage: OK\n\nNo backup runs found.\n"},
      {"runs not a list, mounts not flags", R"({"lastRun":{"status":"success"}})",
       R"({"office":{"mounted":true},"storage":{"mounted":true}})",
       "=== Mount Health ===\n  Office:  DOWN\n  Storage: DOWN\n\nNo backup runs found.\n"},
      {"neither decodes", "<html>", "bakımda",
       "=== Mount Health ===\n  Office:  DOWN\n  Storage: DOWN\n\nNo backup runs found.\n"},
      {"flags that are no booleans", "[]", R"({"office":"true","storage":1})",
       "=== Mount Health ===\n  Office:  DOWN\n  Storage: DOWN\n\nNo backup runs found.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    box.clear_faults();
    if (!c.runs.empty()) route_answers("/api/backup/runs", c.runs);
    if (!c.mounts.empty()) route_answers("/api/backup/mounts", c.mounts);
    Ran r = run({"backup", "status"});
    // A body that cannot be decoded, such as <html>, still ends with status 0. Only an HTTP
    // failure makes this command fail, as the next test shows.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// Fails one of the two calls at a time and expects the error to say which one it was, with the
// HTTP status and the body passed on unchanged, even when the body is JSON.
TEST_F(PlatformOpsCommands, BackupStatusNamesTheCallThatFailed) {
  struct Case {
    std::string path;
    sandbox::Fault fault;
    std::string err;
    // How many requests are made before the command gives up. A failure of the runs stops it after
    // one, so the mounts are not asked for; a failure of the mounts comes after the runs have been
    // fetched, which makes two.
    size_t requests;
  } cases[] = {
      {"/api/backup/runs",
       {sandbox::Fault::Kind::Status, 500, "disk offline"},
       "Error: failed to fetch backup runs: HTTP 500: disk offline\n",
       1},
      {"/api/backup/mounts",
       {sandbox::Fault::Kind::Status, 503, "{\"error\":\"nas unreachable\"}"},
       "Error: failed to fetch mount status: HTTP 503: {\"error\":\"nas unreachable\"}\n",
       2},
  };
  for (const auto& c : cases) {
    for (const char* fmt : {"table", "json"}) {
      SCOPED_TRACE(c.path + " " + fmt);
      box.clear_faults();
      box.clear_journal();
      box.set_fault(Service::WebApp, c.path, c.fault);
      Ran r = run({"backup", "status", "-o", fmt});
      EXPECT_EQ(r.status, 1);
      // Holds for the mounts case too, where the runs had already arrived: the command must have
      // both answers before it prints its first heading, or half a report would show up here.
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
      EXPECT_EQ(box.journal().size(), c.requests);
    }
  }
}

// The configuration has no fixed set of keys, so the command prints whatever members it finds, one
// per line. The tests pin the order of the lines, the text form of each JSON type and the masking
// of credentials.
TEST_F(PlatformOpsCommands, BackupConfigLines) {
  // The sandbox's configuration, keys in order.
  Ran lines = run({"backup", "config"});
  ASSERT_EQ(lines.status, 0) << lines.err;
  EXPECT_EQ(lines.out,
            "=== Backup Configuration ===\n"
            "  folders: [/srv/office /srv/erp]\n"
            "  schedule: 0 3 * * *\n"
            "  storageHost: nas.orvik.local\n"
            "  storageUser: backup\n");
  // There is no separate CSV layout for the configuration: asking for csv gives the same lines as
  // the default.
  EXPECT_EQ(run({"backup", "config", "-o", "csv"}).out, lines.out);

  struct Case {
    // The first answer covers the value types. Keys come out sorted, 14 stays 14 but 5000000
    // becomes 5e+06, null becomes <nil>, and an object becomes map[host:nas port:22] on a single
    // line. In the credentials case a value is masked by the name of its key, also one level down
    // in smb, while a null stays <nil> because it holds nothing to hide.
    std::string answer;
    std::string out;
  } cases[] = {
      {R"({"keepDays":14,"maxBytes":5000000,"ratio":0.25,"compress":true,"note":null,"target":{"host":"nas","port":22}})",
       "=== Backup Configuration ===\n"
       "  compress: true\n"
       "  keepDays: 14\n"
       "  maxBytes: 5e+06\n"
       "  note: <nil>\n"
       "  ratio: 0.25\n"
       "  target: map[host:nas port:22]\n"},
      {"{}", "=== Backup Configuration ===\n"},
      // Credentials never show, however they are nested.
      {R"({"storageHost":"nas","storagePassword":"hunter2-nas","smb":{"AuthToken":"t0k-77"},"keySecret":null})",
       "=== Backup Configuration ===\n"
       "  keySecret: <nil>\n"
       "  smb: map[AuthToken:********]\n"
       "  storageHost: nas\n"
       "  storagePassword: ********\n"},
      // An answer that is no object is shown as it came.
      {R"(["a","b"])", "[\n  \"a\",\n  \"b\"\n]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Each case replaces the answer for the same route, and the last one stays in force after the
    // loop.
    route_answers("/api/backup/config", c.answer);
    Ran r = run({"backup", "config"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }

  // No new answer is set before this run, so it still gets the array from the last case. Adding a
  // case after that one would change what is expected here.
  Ran as_json = run({"backup", "config", "-o", "json"});
  EXPECT_EQ(as_json.out, "[\n  \"a\",\n  \"b\"\n]\n");
  route_answers("/api/backup/config", R"({"host":"nas","password":"hunter2-nas"})");
  as_json = run({"backup", "config", "-o", "json"});
  // Masking applies to the JSON format as well, so the printed object is not an exact copy of the
  // answer when it has a password member.
  EXPECT_EQ(as_json.out, "{\n  \"host\": \"nas\",\n  \"password\": \"********\"\n}\n");
}

// The first two cases fail through a fault set on the route, the last two because the sandbox
// itself refuses an id it does not know. Either way the standard output must stay empty, so a
// script that reads it does not take a failed call for a finished one.
TEST_F(PlatformOpsCommands, FailedCallsPrintNoConfirmation) {
  struct Case {
    std::vector<std::string> args;
    // Left empty for the cases that need no fault.
    std::function<void()> setup;
    std::string err;  // how the error output begins
    std::string holds = "";
  } cases[] = {
      {{"backup", "trigger"},
       [&] {
         box.set_fault(Service::WebApp, "/api/backup/trigger",
                       {sandbox::Fault::Kind::Status, 409, "backup already running"});
       },
       "Error: HTTP 409: backup already running\n"},
      {{"backup", "config"},
       [&] {
         box.set_fault(Service::WebApp, "/api/backup/config",
                       {sandbox::Fault::Kind::Status, 500, "no config"});
       },
       "Error: HTTP 500: no config\n"},
      {{"webhook", "update", "yok", "--name", "x"}, {}, "Error: ", "Webhook not found"},
      {{"webhook", "delete", "yok"}, {}, "Error: ", "Webhook not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // Faults stay set until they are cleared, so one case's failure must not reach the next.
    box.clear_faults();
    // Calling an empty std::function throws std::bad_function_call, hence the check first.
    if (c.setup) c.setup();
    Ran r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    EXPECT_NE(r.err.find(c.holds), std::string::npos) << r.err;
  }
}

// ---- webhooks -------------------------------------------------------------------------

TEST_F(PlatformOpsCommands, WebhookListsInTableAndCsv) {
  // The long values show where each column is cut, with the three dots included in the width.
  // Webhook names stop at 25 characters and their URLs at 40, while the URLs of deliveries stop at
  // 35. The events column is not cut: "material.created,material.updated" is printed whole.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // The odd rows pin what happens to values of the wrong type. ENABLED is no for the boolean
    // false alone, so "false" and null both read yes. An events value that is a string and not a
    // list leaves the cell blank, and an updatedAt of 0 does too. Numbers in deliveries lose their
    // fraction, 12.7 to 12ms and 503.9 to 503, whereas a duration of 0 is still shown as 0ms.
    std::string answer;
    // Both layouts hold the same cells, cut at the same places. CSV puts quotes around a cell that
    // has a comma in it, such as a list of events. With no rows the table gives way to a message,
    // but CSV still prints its header.
    std::string table, csv;
  } cases[] = {
      {"webhooks",
       {"webhook", "list"},
       R"([{"_id":"w1","name":"Depo entegrasyonu ve stok senkronu",
            "url":"https://hooks.example/orvik/materials/updated-stream",
            "events":["material.created","material.updated"],"enabled":true,
            "updatedAt":1717243500000},
           {"_id":"w2","name":"ERP","url":"https://erp.example/h","events":"*","enabled":false},
           {"_id":"w3","name":"Audit","url":"https://a.example","events":["*"],
            "enabled":"false","updatedAt":0},
           {"_id":"w4","events":["a",7],"enabled":null}])",
       "ID  NAME                       URL                                       EVENTS       "
       "                      ENABLED  UPDATED         \n"
       "--  -------------------------  ----------------------------------------  "
       "---------------------------------  -------  ----------------\n"
       "w1  Depo entegrasyonu ve s...  https://hooks.example/orvik/materials...  "
       "material.created,material.updated  yes      2024-06-01 12:05\n"
       "w2  ERP                        https://erp.example/h                                   "
       "                     no                       \n"
       "w3  Audit                      https://a.example                         *            "
       "                      yes                      \n"
       "w4                                                                       a,7          "
       "                      yes                      \n"
       "\n"
       "(4 rows)\n",
       "ID,NAME,URL,EVENTS,ENABLED,UPDATED\n"
       "w1,Depo entegrasyonu ve s...,https://hooks.example/orvik/materials...,\"material.created,"
       "material.updated\",yes,2024-06-01 12:05\n"
       "w2,ERP,https://erp.example/h,,no,\n"
       "w3,Audit,https://a.example,*,yes,\n"
       "w4,,,\"a,7\",yes,\n"},
      {"deliveries",
       {"webhook", "deliveries"},
       R"([{"event":"material.updated","url":"https://hooks.example/orvik/materials/x",
            "status":"delivered","httpStatus":200,"durationMs":12.7,"createdAt":1717243500000},
           {"event":"material.created","url":"https://b.example","status":"failed",
            "durationMs":"slow","createdAt":null},
           {"event":"order.updated","url":"u","status":"failed","httpStatus":503.9,
            "durationMs":0}])",
       "EVENT             URL                                  STATUS     HTTP  DURATION  TIME    "
       "        \n"
       "----------------  -----------------------------------  ---------  ----  --------  "
       "----------------\n"
       "material.updated  https://hooks.example/orvik/mate...  delivered  200   12ms      "
       "2024-06-01 12:05\n"
       "material.created  https://b.example                    failed                              "
       "       \n"
       "order.updated     u                                    failed     503   0ms       "
       "                \n"
       "\n"
       "(3 rows)\n",
       "EVENT,URL,STATUS,HTTP,DURATION,TIME\n"
       "material.updated,https://hooks.example/orvik/mate...,delivered,200,12ms,2024-06-01 12:05\n"
       "material.created,https://b.example,failed,,,\n"
       "order.updated,u,failed,503,0ms,\n"},
      {"no list",
       {"webhook", "deliveries"},
       R"({"page":[]})",
       "No results.\n",
       "EVENT,URL,STATUS,HTTP,DURATION,TIME\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proxy_answers(c.answer);
    Ran table = run(c.args);
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out, c.table);
    // A copy, because the case itself is const. The format is added as the last two words, so the
    // JSON run below needs to replace just the last one.
    auto args = c.args;
    args.insert(args.end(), {"-o", "csv"});
    Ran csv = run(args);
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, c.csv);
    args.back() = "json";
    Ran as_json = run(args);
    ASSERT_EQ(as_json.status, 0) << as_json.err;
    // Parsed values are compared, so spacing and key order do not matter. This also shows that
    // JSON keeps what the other layouts change: long names in full, "false" as a string, and even
    // the object that is not a list.
    EXPECT_EQ(Json::parse(as_json.out), Json::parse(c.answer));
  }
}

// Follows one secret through each way it could come back: a normal answer, an answer that echoes
// it, a bare string, and an error message. Two kinds of masking work together here, one by the
// member name secret and one that replaces the typed secret wherever it stands in a text.
TEST_F(PlatformOpsCommands, WebhookSecretIsNeverPrinted) {
  const std::string secret = "whsec-Ar7c9QpL";
  const std::vector<std::string> create = {
      "webhook", "create", "--name", "Stok", "--url", "https://h.example/s", "--secret", secret};

  // The sandbox answers with the new id only: printed as it came.
  Ran plain = run(create);
  ASSERT_EQ(plain.status, 0) << plain.err;
  // Masking must concern the output alone. If it also touched the request, the webhook would be
  // stored with asterisks as its secret. The last journal entry is the create that has just run.
  EXPECT_EQ(Json::parse(box.journal().back().body)["args"]["secret"], secret)
      << "the backend gets the secret";
  // A match at position 0 means that the output starts with this text. The rest of the id is left
  // open.
  EXPECT_EQ(plain.out.rfind("{\n  \"webhookId\": \"w59", 0), 0u) << plain.out;

  // The cases separate the two kinds of masking. In the first, the note is masked because it
  // contains the typed secret. In the third, "generated-by-backend" was never typed, so the member
  // name alone has to hide it.
  struct Case {
    std::string name;
    std::string answer;  // the proxy's value
    // Written as nested braces: a list whose items are pairs starting with a string becomes an
    // object, and {"*"} becomes an array with one element.
    Json printed;        // the answer as printed
  } cases[] = {
      {"echoed in its member and in a text",
       R"({"webhookId":"w1","secret":")" + secret + R"(","note":"signed with )" + secret +
           R"(","events":["*"]})",
       {{"webhookId", "w1"},
        {"secret", "********"},
        {"note", "signed with ********"},
        {"events", {"*"}}}},
      {"nested in the stored record",
       R"({"webhook":{"_id":"w1","secret":")" + secret + R"(","headers":"x"},"ok":true})",
       {{"webhook", {{"_id", "w1"}, {"secret", "********"}, {"headers", "x"}}}, {"ok", true}}},
      {"another secret member",
       R"({"secret":"generated-by-backend","n":1})",
       {{"secret", "********"}, {"n", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proxy_answers(c.answer);
    // A create prints its answer as JSON in either format, so the expected value is the same for
    // both.
    for (const char* fmt : {"table", "json"}) {
      auto args = create;
      args.insert(args.end(), {"-o", fmt});
      Ran r = run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string line = "Webhook created.\n";
      ASSERT_GT(r.out.size(), line.size());
      EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line);
      // The confirmation line is cut off first, since with it the output would not parse. The
      // search below then goes over the raw output, so a secret outside the parsed part would be
      // found too.
      EXPECT_EQ(Json::parse(r.out.substr(0, r.out.size() - line.size())), c.printed);
      EXPECT_EQ(r.out.find(secret), std::string::npos);
    }
  }

  // An answer that is no JSON, and failures whose text echoes the secret.
  box.clear_faults();
  // A bare string has no member name to go by, so replacing the typed text is the one thing that
  // can hide it. The quotes around it must survive.
  proxy_answers("\"" + secret + "\"");
  Ran text = run(create);
  EXPECT_EQ(text.out,
            "\"********\"\n"
            "Webhook created.\n");
  // Create and update each take --secret on their own, so both are tried. Each run has to give the
  // same warning and the same masked error.
  for (const auto& args :
       {create, std::vector<std::string>{"webhook", "update", kWebhook1, "--secret", secret}}) {
    SCOPED_TRACE(joined(args));
    // Both commands send their request to /api/cli, so a fault on this one route fails either of
    // them. The body it returns repeats the secret in the middle of a sentence.
    box.set_fault(
        Service::WebApp, "/api/cli",
        {sandbox::Fault::Kind::Status, 500, "rejected secret " + secret + " (too short)"});
    Ran failed = run(args);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    // The typed secret is warned about, then the failure is shown masked.
    EXPECT_EQ(failed.err.rfind("Warning: --secret is visible to every user of this machine in the "
                               "process list; use --secret-file instead (\"-\" reads it from "
                               "standard input)\n"
                               "Error: HTTP 500: rejected secret ******** (too short)\n",
                               0),
              0u)
        << failed.err;
    // The check above covers just the beginning of the error output. This one searches everything,
    // so text printed after the error line may not hold the secret either.
    EXPECT_EQ(failed.err.find(secret), std::string::npos);
  }
}

// ---- services -------------------------------------------------------------------------

const std::string kStatus = R"({
  "erp-sync":{"status":"success","startedAt":1717243500000,"durationSec":45.26,
              "summary":"Synced 1250 materials, 312 orders and 48 invoices from ERP"},
  "commodity-sync":null,
  "backup":{"status":"running","startedAt":0,"durationSec":"n/a"},
  "odd":"paused"})";

// Shared by the history and recent tests. The third run has no start, duration or summary, as one
// still waiting might, and its cells must stay blank. The runs belong to three services although
// history asks for one: the command prints the rows it is given and does not filter them again.
const std::string kServiceRuns = R"([
  {"service":"erp-sync","status":"success","startedAt":1717243500000,"durationSec":12,
   "trigger":"schedule","summary":"Synced 1250 materials, 312 orders and 48 invoices from ERP"},
  {"service":"commodity-sync","status":"error","startedAt":1717199100000,"durationSec":3.14159,
   "trigger":"manual","summary":"LME feed timed out"},
  {"service":"bom-cost-sync","status":"queued","trigger":"manual"}])";

// The status answer is an object with one member per service, and its rows come out sorted by
// name: backup is first although erp-sync was sent first. The history and recent answers are lists
// and keep their order.
TEST_F(PlatformOpsCommands, ServiceTablesInTableAndCsv) {
  struct Case {
    std::vector<std::string> args;
    // In kStatus a null means that a service has not run, shown as never with dashes, and a plain
    // string such as "paused" becomes the status with dashes beside it. An object with unusable
    // fields is different: the duration "n/a" gives a blank cell, not a dash, and a start of 0 is
    // printed as 1970-01-01 00:00, unlike the 0 of a webhook's updatedAt.
    std::string answer;
    // Durations are in seconds with one decimal, so 45.26 becomes 45.3s and 12 becomes 12.0s. The
    // summary is cut to 40 characters in status and recent but to 45 in history, which therefore
    // shows "48 i..." where the others stop at "and...". Recent also leaves the year out of its
    // start time.
    std::string table, csv;
  } cases[] = {
      {{"services", "status"},
       kStatus,
       "SERVICE         STATUS   LAST RUN          DURATION  SUMMARY                               "
       "  \n"
       "--------------  -------  ----------------  --------  "
       "----------------------------------------\n"
       "backup          running  1970-01-01 00:00                                                  "
       "  \n"
       "commodity-sync  never    -                 -         -                                     "
       "  \n"
       "erp-sync        success  2024-06-01 12:05  45.3s     Synced 1250 materials, 312 orders "
       "and...\n"
       "odd             paused   -                 -         -                                     "
       "  \n"
       "\n"
       "(4 rows)\n",
       "SERVICE,STATUS,LAST RUN,DURATION,SUMMARY\n"
       "backup,running,1970-01-01 00:00,,\n"
       "commodity-sync,never,-,-,-\n"
       "erp-sync,success,2024-06-01 12:05,45.3s,\"Synced 1250 materials, 312 orders and...\"\n"
       "odd,paused,-,-,-\n"},
      {{"services", "history", "erp-sync"},
       kServiceRuns,
       "STATUS   STARTED           DURATION  TRIGGER   SUMMARY                                     "
       " "
       "\n"
       "-------  ----------------  --------  --------  "
       "---------------------------------------------\n"
       "success  2024-06-01 12:05  12.0s     schedule  Synced 1250 materials, 312 orders and 48 "
       "i...\n"
       "error    2024-05-31 23:45  3.1s      manual    LME feed timed out                          "
       " "
       "\n"
       "queued                               manual                                                "
       " "
       "\n"
       "\n"
       "(3 rows)\n",
       "STATUS,STARTED,DURATION,TRIGGER,SUMMARY\n"
       "success,2024-06-01 12:05,12.0s,schedule,\"Synced 1250 materials, 312 orders and 48 i...\"\n"
       "error,2024-05-31 23:45,3.1s,manual,LME feed timed out\n"
       "queued,,,manual,\n"},
      {{"svc", "recent"},
       kServiceRuns,
       "SERVICE         STATUS   STARTED      DURATION  SUMMARY                                 \n"
       "--------------  -------  -----------  --------  ----------------------------------------\n"
       "erp-sync        success  06-01 12:05  12.0s     Synced 1250 materials, 312 orders and...\n"
       "commodity-sync  error    05-31 23:45  3.1s      LME feed timed out                      \n"
       "bom-cost-sync   queued                                                                  \n"
       "\n"
       "(3 rows)\n",
       "SERVICE,STATUS,STARTED,DURATION,SUMMARY\n"
       "erp-sync,success,06-01 12:05,12.0s,\"Synced 1250 materials, 312 orders and...\"\n"
       "commodity-sync,error,05-31 23:45,3.1s,LME feed timed out\n"
       "bom-cost-sync,queued,,,\n"},
      {{"services", "status"}, "[]", "No results.\n", "SERVICE,STATUS,LAST RUN,DURATION,SUMMARY\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    proxy_answers(c.answer);
    Ran table = run(c.args);
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out, c.table);
    auto args = c.args;
    args.insert(args.end(), {"-o", "csv"});
    Ran csv = run(args);
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, c.csv);
    // Replaces csv, the last word added above, and keeps the rest of the command line.
    args.back() = "json";
    Ran as_json = run(args);
    ASSERT_EQ(as_json.status, 0) << as_json.err;
    // The JSON format passes the answer on with its raw times, full summaries and null members,
    // which the two layouts above turn into text.
    EXPECT_EQ(Json::parse(as_json.out), Json::parse(c.answer));
  }
}

// The tests above expect times in UTC. This one moves the zone and checks the same instants again,
// in each of the three service commands, so a column that was formatted without the local zone
// would stand out.
TEST_F(PlatformOpsCommands, ServiceTimesAreLocal) {
  // In a POSIX zone string the sign is reversed: <+03> is the name, and -3 means three hours ahead
  // of UTC. It has to be a named variable, because a temporary would be gone before the first
  // command runs.
  ScopedTZ istanbul("<+03>-3");
  struct Case {
    std::vector<std::string> args;
    std::string answer;
    // 12:05 becomes 15:05, and 23:45 on May 31 becomes 02:45 on June 1, so the date must move
    // along with the hour. The durations test rounding: 0.04 gives 0.0s, and -1.25, which a double
    // holds exactly, gives -1.2s because the tie goes to the even digit.
    std::string csv;
  } cases[] = {
      {{"svc", "recent"},
       kServiceRuns,
       "SERVICE,STATUS,STARTED,DURATION,SUMMARY\n"
       "erp-sync,success,06-01 15:05,12.0s,\"Synced 1250 materials, 312 orders and...\"\n"
       "commodity-sync,error,06-01 02:45,3.1s,LME feed timed out\n"
       "bom-cost-sync,queued,,,\n"},
      {{"svc", "history", "commodity-sync"},
       R"([{"status":"success","startedAt":1717199100000,"durationSec":0.04}])",
       "STATUS,STARTED,DURATION,TRIGGER,SUMMARY\n"
       "success,2024-06-01 02:45,0.0s,,\n"},
      {{"svc", "status"},
       R"({"backup":{"status":"success","startedAt":0,"durationSec":-1.25}})",
       "SERVICE,STATUS,LAST RUN,DURATION,SUMMARY\n"
       "backup,success,1970-01-01 03:00,-1.2s,\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    proxy_answers(c.answer);
    auto args = c.args;
    args.insert(args.end(), {"-o", "csv"});
    Ran r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.csv);
  }
}

// Uses the sandbox's own runs and not a prepared answer, so here the limit has a visible effect on
// the result and is not just a number in the request.
TEST_F(PlatformOpsCommands, ServiceRunsFromTheSandboxRespectTheLimit) {
  Ran recent = run({"svc", "recent", "--limit", "2", "-o", "json"});
  ASSERT_EQ(recent.status, 0) << recent.err;
  Json runs = Json::parse(recent.out);
  // Must hold before the first element is read below, so it is an assert.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["service"], "erp-sync");

  Ran history = run({"services", "history", "erp-sync", "-o", "csv"});
  ASSERT_EQ(history.status, 0) << history.err;
  // Checks the header and the status of the first row together, and leaves open the times and
  // texts that follow.
  EXPECT_EQ(history.out.rfind("STATUS,STARTED,DURATION,TRIGGER,SUMMARY\nsuccess,", 0), 0u)
      << history.out;
  // The newline in front ties the match to the start of a row, which is the STATUS column, so the
  // word error inside a summary would not count.
  EXPECT_NE(history.out.find("\nerror,"), std::string::npos) << history.out;
}

}  // namespace
}  // namespace orv
