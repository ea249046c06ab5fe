// The suppliers, quotations, org, projects and todo commands, run in-process
// through the root command against the sandbox: the request each command
// line makes, the layouts of their lists, and what is printed when the
// backend refuses.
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
using test::site_get;

using Json = nlohmann::json;
using sandbox::Service;

// Ids as the sandbox writes them: a table letter, two digits, a 28-digit number.
std::string sample_id(char table, const char* series, int n) {
  // The number is left-padded with zeros to 28 digits, so sample_id('s', "57", 1) gives "s57", 27
  // zeros and a 1. An int has at most ten digits here, so the padding length cannot drop below
  // zero.
  std::string digits = std::to_string(n);
  return std::string(1, table) + series + std::string(28 - digits.size(), '0') + digits;
}

// These ids must name rows present in the sandbox's sample data: the tests fetch, change and
// delete them and expect the commands to succeed.
const std::string kSupplierCode1 = sample_id('s', "57", 1);
const std::string kQuotation1 = sample_id('w', "60", 1);
// Written out in full because its prefix has two letters, while sample_id takes a single
// character.
const std::string kTodo1 = "td5900000000000000000000000000001";

// Googletest builds a new fixture object for each test. The tests count on starting from the
// sample data, for instance on finding kTodo1 again after another test has deleted it.
class OrgTodoCommands : public test::CommandTest {};

using test::joined;

// Returns a copy of the first row with this id, or a null Json when there is none, so callers test
// for absence with is_null(). A row without "_id" compares as the empty string; the rows must be
// objects, since value() throws on anything else.
Json find_by_id(const Json& rows, const std::string& id) {
  for (const auto& r : rows)
    if (r.value("_id", "") == id) return r;
  return nullptr;
}

// ---- every command line and the one request it makes ---------------------------------

enum class TodoOut {
  Json,       // the answer, indented
  Table,      // a table
  // What precedes the confirmation must parse as JSON too, but here null is accepted.
  Confirmed,  // the answer, then the confirmation line
  Only,       // the confirmation line alone
};

TEST_F(OrgTodoCommands, EachCommandLineMakesItsOneRequest) {
  struct Case {
    std::vector<std::string> args;
    Request sent;
    TodoOut out;
    // Without the final newline, which the checks add. It stays empty for the Json and Table
    // cases, where it is not looked at.
    std::string confirmation = "";
  } cases[] = {
      {{"suppliers", "codes"}, proxy("dashboard:listSupplierMaterialCodes"), TodoOut::Table},
      {{"sup", "code-create", "--our-code", "KBL-0002"},
       proxy_mutation(
           "dashboard:createSupplierMaterialCode",
           R"({"ourMaterialCode":"KBL-0002","supplierCode":"","supplierName":"","manufacturerPartNumber":""})"),
       TodoOut::Confirmed,
       "Supplier code mapping created."},
      {{"sup", "code-create", "--mfr-pn", "TD-2.8", "--supplier", "Oz Metal", "--supplier-code",
        "OMT-28", "--our-code", "TRM-0101"},
       proxy_mutation(
           "dashboard:createSupplierMaterialCode",
           R"({"ourMaterialCode":"TRM-0101","supplierCode":"OMT-28","supplierName":"Oz Metal","manufacturerPartNumber":"TD-2.8"})"),
       TodoOut::Confirmed,
       "Supplier code mapping created."},
      {{"suppliers", "code-delete", kSupplierCode1},
       proxy_mutation("dashboard:deleteSupplierMaterialCode",
                      R"({"id":")" + kSupplierCode1 + "\"}"),
       TodoOut::Confirmed,
       "Deleted."},
      {{"suppliers", "ratings"}, proxy("manufacturing:listSupplierRatings"), TodoOut::Json},
      {{"sup", "rating-criteria"},
       proxy("manufacturing:listSupplierRatingCriteria"),
       TodoOut::Json},
      {{"sup", "prospective"},
       proxy("prospectiveSuppliers:listProspectiveSuppliers"),
       TodoOut::Json},
      {{"org", "info"}, proxy("auth:getSessionByTokenHash"), TodoOut::Json},
      {{"org", "users"}, proxy("dashboard:listOrgUsers"), TodoOut::Table},
      {{"org", "chart"}, site_get("/mobile/org-chart"), TodoOut::Json},
      {{"org", "subscription"}, site_get("/mobile/subscription/status"), TodoOut::Json},
      {{"projects", "list"}, proxy("projects:list"), TodoOut::Json},
      {{"proj", "get", "pj1"}, proxy("projects:get", R"({"projectId":"pj1"})"), TodoOut::Json},
      {{"quotations", "list"}, proxy("quotations:list"), TodoOut::Json},
      {{"quote", "get", kQuotation1},
       proxy("quotations:get", R"({"projectId":")" + kQuotation1 + "\"}"),
       TodoOut::Json},
      {{"rfq", "rfq-responses"}, proxy("rfqResponses:list"), TodoOut::Json},
      {{"todo", "list"}, proxy("manufacturing:listTodos"), TodoOut::Table},
      {{"todo", "create", "--text", "Order crimp dies"},
       proxy_mutation("manufacturing:createTodo", R"({"text":"Order crimp dies"})"),
       TodoOut::Confirmed,
       "Todo created."},
      {{"todo", "create", "--text", "Call supplier", "--details", "", "--due", "", "--list", ""},
       proxy_mutation("manufacturing:createTodo", R"({"text":"Call supplier"})"),
       TodoOut::Confirmed,
       "Todo created."},
      {{"todo", "create", "--list", "Purchasing", "--due", "2026-03-15", "--details", "two quotes",
        "--text", "Compare quotes"},
       proxy_mutation(
           "manufacturing:createTodo",
           R"({"text":"Compare quotes","details":"two quotes","dueDate":"2026-03-15","listName":"Purchasing"})"),
       TodoOut::Confirmed,
       "Todo created."},
      {{"todo", "done", kTodo1},
       proxy_mutation("manufacturing:updateTodo", R"({"todoId":")" + kTodo1 + R"(","done":true})"),
       TodoOut::Only,
       "Todo marked as done."},
      {{"todo", "undone", kTodo1},
       proxy_mutation("manufacturing:updateTodo", R"({"todoId":")" + kTodo1 + R"(","done":false})"),
       TodoOut::Only,
       "Todo marked as not done."},
      {{"todo", "update", kTodo1},
       proxy_mutation("manufacturing:updateTodo", R"({"todoId":")" + kTodo1 + "\"}"),
       TodoOut::Only,
       "Todo updated."},
      {{"todo", "update", kTodo1, "--list", "Maintenance", "--text", ""},
       proxy_mutation("manufacturing:updateTodo",
                      R"({"todoId":")" + kTodo1 + R"(","listName":"Maintenance"})"),
       TodoOut::Only,
       "Todo updated."},
      {{"todo", "update", kTodo1, "--text", "Plan die service", "--due", "2026-04-01", "--list",
        "Shop"},
       proxy_mutation(
           "manufacturing:updateTodo",
           R"({"todoId":")" + kTodo1 +
               R"(","text":"Plan die service","dueDate":"2026-04-01","listName":"Shop"})"),
       TodoOut::Only,
       "Todo updated."},
      {{"todo", "delete", kTodo1},
       proxy_mutation("manufacturing:deleteTodo", R"({"todoId":")" + kTodo1 + "\"}"),
       TodoOut::Only,
       "Todo deleted."},
  };
  // An ASSERT failure returns from the whole test, so the later cases and the backend checks below
  // are then not run.
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // Drops the requests of the previous case, so that the check for one request counts this
    // command's alone.
    box.clear_journal();
    Ran r = run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    test::expect_one_request(box, c.sent, token);
    std::string printed = r.out;
    if (c.out == TodoOut::Only) {
      // Compares the whole output, so an answer printed ahead of the confirmation would fail.
      EXPECT_EQ(printed, c.confirmation + "\n");
      continue;
    }
    if (c.out == TodoOut::Confirmed) {
      const std::string line = c.confirmation + "\n";
      // Demands some text before the confirmation, and also keeps the unsigned subtraction on the
      // next lines from wrapping round.
      ASSERT_GT(printed.size(), line.size());
      EXPECT_EQ(printed.substr(printed.size() - line.size()), line);
      // Cuts the confirmation off, leaving only the answer for the JSON check below.
      printed.resize(printed.size() - line.size());
    }
    if (c.out == TodoOut::Table) {
      EXPECT_FALSE(Json::accept(printed)) << printed;
      EXPECT_NE(printed.find(" rows)\n"), std::string::npos) << printed;
    } else {
      // Reached by both the Json and the Confirmed cases, the latter already without their last
      // line.
      ASSERT_TRUE(Json::accept(printed)) << printed;
      if (c.out == TodoOut::Json) {
        EXPECT_FALSE(Json::parse(printed).is_null()) << "the sample data holds every id asked for";
      }
    }
  }

  // What the mutations left in the backend.
  Json codes = box.table("supplierMaterialCodes");
  // kSupplierCode1 was removed by the code-delete case; find_by_id gives null for a missing row.
  EXPECT_TRUE(find_by_id(codes, kSupplierCode1).is_null()) << "deleted";
  // Counts instead of stopping at the first match, so a create carried out twice is noticed. This
  // works because the sample data has no KBL-0002 mapping of its own.
  int created = 0;
  for (const auto& row : codes) {
    if (row["ourMaterialCode"] == "KBL-0002") {
      ++created;
      // The flags left out on the command line are stored as empty strings, not as null or missing
      // fields.
      EXPECT_EQ(row["supplierCode"], "");
      EXPECT_EQ(row["supplierName"], "");
      EXPECT_EQ(row["manufacturerPartNumber"], "");
    }
  }
  EXPECT_EQ(created, 1);
  Json todos = box.table("todos");
  EXPECT_TRUE(find_by_id(todos, kTodo1).is_null()) << "deleted";
  ASSERT_EQ(todos.size(), 3u) << todos.dump();
}

// The cases build on each other. The update expects "done" to be still true from the first case,
// and the undone expects the text from the update along with the sample's own list name, which
// shows that a change leaves the fields it does not name alone.
TEST_F(OrgTodoCommands, TodoChangesReachTheTodo) {
  struct Case {
    std::vector<std::string> args;
    Json expected;  // the fields of the todo afterwards
  } cases[] = {
      {{"todo", "done", kTodo1}, {{"done", true}, {"text", "Pres kalıbı bakımını planla"}}},
      {{"todo", "update", kTodo1, "--text", "Plan die service", "--due", "2026-04-01"},
       {{"done", true}, {"text", "Plan die service"}, {"dueDate", "2026-04-01"}}},
      {{"todo", "undone", kTodo1},
       {{"done", false}, {"text", "Plan die service"}, {"listName", "Bakım"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    Ran r = run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Read from the backend's table and not from the command's output, which for these commands is
    // just a confirmation line.
    Json todo = find_by_id(box.table("todos"), kTodo1);
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(todo[key], value) << key;
  }
}

// A created todo is listed like the others: not done, with its creation time.
TEST_F(OrgTodoCommands, ACreatedTodoIsListedWithItsCreationTime) {
  Ran made = run({"todo", "create", "--text", "Order M12 connectors", "--list", "Purchasing"});
  ASSERT_EQ(made.status, 0) << made.err;
  // The JSON form gives the raw fields, so the creation time can be checked as a number before its
  // rendering is checked in the table.
  Ran listed = run({"todo", "list", "-o", "json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  Json created;
  for (const auto& t : Json::parse(listed.out))
    if (t.value("text", "") == "Order M12 connectors") created = t;
  ASSERT_TRUE(created.is_object()) << listed.out;
  // The command line gave no time, and the value depends on the clock, so only its type is
  // checked.
  EXPECT_TRUE(created["createdAt"].is_number()) << created;
  EXPECT_EQ(created["done"], false) << created;
  Ran table = run({"todo", "list"});
  ASSERT_EQ(table.status, 0) << table.err;
  const size_t row = table.out.find("Order M12 connectors");
  ASSERT_NE(row, std::string::npos) << table.out;
  const std::string line = table.out.substr(row, table.out.find('\n', row) - row);
  // CREATED is the last column, so the time must end the line, apart from padding. A due date
  // could not match by mistake: none was given, and the pattern also asks for hours and minutes.
  EXPECT_TRUE(std::regex_search(line, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}\s*$)")))
      << "CREATED is filled: " << line;
}

// ---- rendered lists ----------------------------------------------------------------

TEST_F(OrgTodoCommands, ListsRenderTheirColumnsInTableAndCsv) {
  // The two lengths sit on either side of the TEXT limit: 50 characters are printed whole, while
  // 51 are cut to 47 and "...", which makes 50 again.
  const std::string fifty(50, 'y');
  const std::string fifty_one(51, 'z');
  struct Case {
    std::vector<std::string> args;
    // The list the backend is made to answer with, in place of the sandbox's sample data.
    std::string proxy_value;
    // Both are compared byte for byte. In the table a column is as wide as its longest cell or
    // heading, and the last one is padded too, hence the trailing spaces. Shortened texts are
    // shortened in the CSV as well.
    std::string table, csv;
  };
  // The creation time 1717243500000 is in milliseconds and falls on 2024-06-01 12:05 in UTC, so
  // the expected text holds only while times are rendered in that zone. A createdAt of 0 or null
  // leaves the column blank, as does a missing one.
  std::vector<Case> cases = {
      // A supplier name of 20 bytes stays whole, one of 21 keeps 17 and "...".
      {{"suppliers", "codes"},
       R"([
  {"_id":"c1","ourMaterialCode":"KBL-0001","supplierCode":"AK-035",
   "supplierName":"Exactly twenty bytes","manufacturerPartNumber":"FLRYB0.35"},
  {"_id":"c2","ourMaterialCode":"KBL-0002","supplierCode":"AK-050",
   "supplierName":"Twenty-one bytes long","manufacturerPartNumber":null},
  {"_id":"c3","ourMaterialCode":"TRM-0101"}])",
       "ID  OUR_CODE  SUPPLIER_CODE  SUPPLIER              MFR_PN   \n"
       "--  --------  -------------  --------------------  ---------\n"
       "c1  KBL-0001  AK-035         Exactly twenty bytes  FLRYB0.35\n"
       "c2  KBL-0002  AK-050         Twenty-one bytes ...           \n"
       "c3  TRM-0101                                                \n"
       "\n"
       "(3 rows)\n",
       "ID,OUR_CODE,SUPPLIER_CODE,SUPPLIER,MFR_PN\n"
       "c1,KBL-0001,AK-035,Exactly twenty bytes,FLRYB0.35\n"
       "c2,KBL-0002,AK-050,Twenty-one bytes ...,\n"
       "c3,TRM-0101,,,\n"},
      // A name absent, null or empty shows "-"; admin is the boolean's text.
      {{"org", "users"},
       R"([
  {"_id":"u1","email":"ada@x.example","fullName":"Ada Demir","orgRole":"owner",
   "isAdmin":true,"approvalStatus":"approved"},
  {"_id":"u2","email":"bo@x.example","orgRole":"member","isAdmin":false,
   "approvalStatus":"pending"},
  {"_id":"u3","email":"cy@x.example","fullName":null,"isAdmin":false},
  {"_id":"u4","email":"di@x.example","fullName":""}])",
       "ID  EMAIL          NAME       ROLE    ADMIN  STATUS  \n"
       "--  -------------  ---------  ------  -----  --------\n"
       "u1  ada@x.example  Ada Demir  owner   true   approved\n"
       "u2  bo@x.example   -          member  false  pending \n"
       "u3  cy@x.example   -                  false          \n"
       "u4  di@x.example   -                                 \n"
       "\n"
       "(4 rows)\n",
       "ID,EMAIL,NAME,ROLE,ADMIN,STATUS\n"
       "u1,ada@x.example,Ada Demir,owner,true,approved\n"
       "u2,bo@x.example,-,member,false,pending\n"
       "u3,cy@x.example,-,,false,\n"
       "u4,di@x.example,-,,,\n"},
      // Only the boolean true ticks the box; the due date stays as entered.
      {{"todo", "list"},
       R"([
  {"_id":"t1","done":true,"text":"Order crimp dies","dueDate":"2026-03-15",
   "listName":"Shop","createdAt":1717243500000},
  {"_id":"t2","done":false,"text":")" +
           fifty + R"("},
  {"_id":"t3","text":")" +
           fifty_one + R"(","createdAt":0},
  {"_id":"t4","done":"true","dueDate":"next week"},
  {"_id":"t5","done":1,"createdAt":null},
  {"_id":"t6","done":null}])",
       "ID  STATUS  TEXT" + std::string(46, ' ') +
           "  DUE         LIST  CREATED         \n"
           "--  ------  " +
           std::string(50, '-') +
           "  ----------  ----  ----------------\n"
           "t1  [x]     Order crimp dies" +
           std::string(34, ' ') +
           "  2026-03-15  Shop  2024-06-01 12:05\n"
           "t2  [ ]     " +
           fifty +
           "                                    \n"
           "t3  [ ]     " +
           std::string(47, 'z') +
           "...                                    \n"
           "t4  [ ]     " +
           std::string(50, ' ') +
           "  next week                         \n"
           "t5  [ ]     " +
           std::string(50, ' ') +
           "                                    \n"
           "t6  [ ]     " +
           std::string(50, ' ') +
           "                                    \n"
           "\n"
           "(6 rows)\n",
       "ID,STATUS,TEXT,DUE,LIST,CREATED\n"
       "t1,[x],Order crimp dies,2026-03-15,Shop,2024-06-01 12:05\n"
       "t2,[ ]," +
           fifty +
           ",,,\n"
           "t3,[ ]," +
           std::string(47, 'z') +
           "...,,,\n"
           "t4,[ ],,next week,,\n"
           "t5,[ ],,,,\n"
           "t6,[ ],,,,\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // Drops the answer set for the previous case before the next one is put in place.
    box.clear_faults();
    proxy_answers(c.proxy_value);
    // A copy, because the case is const and the output flag is appended to it below.
    auto args = c.args;
    Ran table = run(args);
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out, c.table);
    // The format goes last on purpose: the JSON run afterwards only replaces the final element,
    // "csv", by "json".
    args.insert(args.end(), {"-o", "csv"});
    Ran csv = run(args);
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, c.csv);
    // JSON is the answer itself, re-indented.
    args.back() = "json";
    Ran as_json = run(args);
    ASSERT_EQ(as_json.status, 0) << as_json.err;
    // Compared as parsed values, since spacing and key order may differ from the text above.
    // Nothing is shortened or dropped in this format, unlike in the other two.
    EXPECT_EQ(Json::parse(as_json.out), Json::parse(c.proxy_value));
    // rfind with position 0 matches only at the start, so this asks for an array opened with
    // two-space indentation.
    EXPECT_EQ(as_json.out.rfind("[\n  {\n", 0), 0u) << as_json.out;
  }
}

TEST_F(OrgTodoCommands, ListAnswersThatAreNoListGiveEmptyTables) {
  for (const char* value : {R"({"todos":[]})", R"("busy")", "null", "[]"}) {
    for (const char* group : {"todo", "suppliers", "org"}) {
      const std::string sub = std::string(group) == "todo"        ? "list"
                              : std::string(group) == "suppliers" ? "codes"
                                                                  : "users";
      SCOPED_TRACE(std::string(group) + " " + sub + " <- " + value);
      box.clear_faults();
      proxy_answers(value);
      Ran r = run({group, sub});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "No results.\n");
    }
  }
}

// ---- org info ----------------------------------------------------------------------

TEST_F(OrgTodoCommands, OrgInfoShowsTheOrganisationOrTheWholeSession) {
  // The fields are deliberately not in alphabetical order. The Json type sorts its keys, so the
  // expected output has "org" before "user".
  const std::string session =
      R"({"user":{"_id":"u1","email":"ada@x.example"},"tokenHash":"abc","org":{"_id":"o1","name":"Orvik Demo","slug":"orvik-demo"}})";
  // Expected for the default format and for csv alike, because org info prints an indented object
  // in both.
  const std::string org_only =
      "{\n  \"_id\": \"o1\",\n  \"name\": \"Orvik Demo\",\n  \"slug\": \"orvik-demo\"\n}\n";
  // Outside json, the "org" member is printed only if it is an object. A missing, null or string
  // "org", or an answer that is itself an array or null, prints "null" with status 0, while an
  // empty object is still an organisation and prints "{}".
  struct Case {
    std::string answer;
    std::vector<std::string> flags;
    std::string out;
  } cases[] = {
      {session, {}, org_only},
      {session, {"-o", "csv"}, org_only},
      // The session's token hash is never shown.
      {session,
       {"-o", "json"},
       "{\n  \"org\": {\n    \"_id\": \"o1\",\n    \"name\": \"Orvik Demo\",\n    \"slug\": "
       "\"orvik-demo\"\n  },\n  \"user\": {\n    \"_id\": \"u1\",\n    "
       "\"email\": \"ada@x.example\"\n  }\n}\n"},
      {R"({"user":{"_id":"u1"}})", {}, "null\n"},
      {R"({"org":"Orvik Demo"})", {}, "null\n"},
      {R"({"org":null})", {"-o", "csv"}, "null\n"},
      {R"(["org"])", {}, "null\n"},
      {"null", {}, "null\n"},
      {R"({"org":{}})", {}, "{}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer + " " + joined(c.flags));
    // Without this the previous case's answer would still be in place.
    box.clear_faults();
    proxy_answers(c.answer);
    std::vector<std::string> args = {"org", "info"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Ran r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }

  // The sandbox's own session answer: the organisation of the demo user, and
  // in json the whole session but its token hash.
  box.clear_faults();
  // With the prepared answers cleared, this request reaches the sandbox's real session data.
  Ran own = run({"org", "info"});
  ASSERT_EQ(own.status, 0) << own.err;
  EXPECT_TRUE(Json::parse(own.out).contains("slug")) << own.out;
  Ran whole = run({"org", "info", "-o", "json"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  Json session_seen = Json::parse(whole.out);
  // The default output has to be exactly the "org" part of the json output.
  EXPECT_EQ(session_seen["org"], Json::parse(own.out));
  EXPECT_EQ(session_seen["user"]["email"], box.options().demo_email);
  // Checked against the sandbox's own answer too, not only the prepared one above.
  EXPECT_FALSE(session_seen.contains("tokenHash")) << whole.out;
}

// ---- what goes wrong -------------------------------------------------------------

TEST_F(OrgTodoCommands, RequiredFlagsAndArgumentCountsAreCheckedBeforeAnyCall) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"suppliers", "code-create", "--supplier", "Oz Metal"},
       "Error: required flag(s) \"our-code\" not set\n"},
      {{"todo", "create", "--due", "2026-03-15"}, "Error: required flag(s) \"text\" not set\n"},
      {{"suppliers", "code-delete"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"projects", "get"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"quotations", "get", "a", "b"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"todo", "done"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"todo", "undone", "a", "b"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"todo", "update"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"todo", "delete"}, "Error: accepts 1 arg(s), received 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    box.clear_journal();
    Ran r = run(c.args);
    EXPECT_EQ(r.status, 1);
    // Only the beginning is compared, so further text may follow the error line.
    EXPECT_EQ(r.err.substr(0, c.error.size()), c.error) << r.err;
    EXPECT_EQ(r.out, "");
    // An empty journal shows that the command line was refused before a request went out.
    EXPECT_TRUE(box.journal().empty());
  }
}

TEST_F(OrgTodoCommands, LoginIsNeededForEveryCommand) {
  // Replaces the fixture's configuration by an empty one, which leaves the commands without a
  // login.
  write_config("");
  // A selection from each group, with reads and changes, and with both proxy and site requests
  // (org chart uses the latter).
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"suppliers", "codes"},
           {"suppliers", "code-create", "--our-code", "KBL-0001"},
           {"org", "info"},
           {"org", "chart"},
           {"projects", "list"},
           {"quotations", "get", kQuotation1},
           {"todo", "list"},
           {"todo", "done", kTodo1},
       }) {
    SCOPED_TRACE(joined(args));
    box.clear_journal();
    Ran r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error: not logged in — run: orvcli login\n", 0), 0u) << r.err;
    // The missing login is noticed locally, so the backend sees nothing.
    EXPECT_TRUE(box.journal().empty());
  }
}

// The first part has a working backend refuse the change itself; the second makes both services
// fail. In either case standard output must stay empty, so that a script cannot take a failed
// change for a done one.
TEST_F(OrgTodoCommands, RefusedChangesPrintNoConfirmation) {
  struct Case {
    std::vector<std::string> args;
    // Searched for anywhere in the error text, while the "Error: " prefix is checked separately.
    // An empty --our-code counts as given, so it passes the required flag check and is refused by
    // the backend instead.
    std::string error;  // what the error line holds
  } cases[] = {
      {{"sup", "code-create", "--our-code", ""}, "ourMaterialCode must not be empty"},
      {{"sup", "code-delete", "s-none"}, "supplier material code not found: s-none"},
      {{"todo", "done", "td-none"}, "Not found: td-none"},
      {{"todo", "undone", "td-none"}, "Not found: td-none"},
      {{"todo", "update", "td-none", "--text", "x"}, "Not found: td-none"},
      {{"todo", "delete", "td-none"}, "Not found: td-none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    box.clear_journal();
    Ran r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // Exactly one request: the change did reach the backend, and a refusal is not sent a second
    // time by another route.
    EXPECT_EQ(box.journal().size(), 1u);
  }
  EXPECT_EQ(box.table("todos").size(), 1u) << "nothing was added or taken away";

  // A backend that cannot be reached either way: the create is not confirmed.
  box.set_fault(Service::WebApp, "/api/cli", {sandbox::Fault::Kind::Status, 503, "busy"});
  box.set_fault(Service::Deployment, "/api", {sandbox::Fault::Kind::Status, 500, "down"});
  // Two creates and one read, so both kinds of request are seen to fail in the same way.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"todo", "create", "--text", "x"},
           {"sup", "code-create", "--our-code", "KBL-0001"},
           {"org", "info"},
       }) {
    SCOPED_TRACE(joined(args));
    Ran r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    // The message carries the deployment's 500 and not the web app's 503, which shows that the
    // second route was tried and that its failure is the one reported.
    EXPECT_NE(r.err.find("500: down"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace orv
