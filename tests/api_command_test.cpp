// orvcli api: raw backend calls with arguments built from -f/-F fields and
// --input, through the client every command uses, checked in the sandbox's
// journal; the answer printed as JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "support.h"

namespace orv {
namespace {

using Json = nlohmann::json;
using sandbox::Service;

// Adds one check, shared by the query and mutation tests, of the request that reached the web
// application.
class ApiCommand : public test::CommandTest {
 protected:
  // Returns the arguments of the one recorded call after checking its address, token, kind and
  // function name. The journal must hold exactly one entry, so a test that runs several commands
  // has to clear it between them.
  Json single_call_args(const char* kind, const std::string& fn) {
    auto j = box.journal();
    EXPECT_EQ(j.size(), 1u);
    // EXPECT_EQ does not stop the function, so an empty journal has to leave here before j[0] is
    // touched.
    if (j.empty()) return nullptr;
    EXPECT_EQ(j[0].service, Service::WebApp);
    EXPECT_EQ(j[0].path, "/api/cli");
    EXPECT_EQ(j[0].headers["authorization"], "Bearer " + token);
    const Json body = Json::parse(j[0].body);
    EXPECT_EQ(body["type"], kind);
    EXPECT_EQ(body["fn"], fn);
    return body["args"];
  }
};

TEST_F(ApiCommand, QueryWithTextFieldsPrintsTheAnswerAsJson) {
  const test::Ran r = run({"api", "query", "dashboard:getMaterialByCode", "-f", "code=KBL-0002"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(single_call_args("query", "dashboard:getMaterialByCode"), Json({{"code", "KBL-0002"}}));
  EXPECT_EQ(Json::parse(r.out)["name"], "Kablo FLRY-B 0,50 mm² Kırmızı");
  // The first line holds only the brace and the second starts with two spaces, so compact output
  // would fail.
  EXPECT_EQ(r.out.substr(0, 4), "{\n  ") << "indented as all JSON output";
}

TEST_F(ApiCommand, TypedFieldsAreJsonWhenTheyAreJson) {
  // Each value is typed after "v=" and sent must be what arrives. Text that does not parse as
  // JSON, such as NaN or nothing at all, goes out as a string, and "a=b" shows that only the first
  // equals sign separates key from value.
  struct Case {
    std::string typed;
    Json sent;
  } cases[] = {
      {"5", 5},
      {"2.5", 2.5},
      {"1e3", 1000.0},
      {"true", true},
      {"null", nullptr},
      {"[1,\"a\"]", Json::array({1, "a"})},
      {"{\"a\":{\"b\":1}}", Json{{"a", {{"b", 1}}}}},
      {"abc", "abc"},
      {"NaN", "NaN"},
      {"", ""},
      {"a=b", "a=b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // single_call_args expects one entry, so the previous case's request must go first.
    box.clear_journal();
    const test::Ran r = run({"api", "query", "probe:echo", "-F", "v=" + c.typed});
    (void)r;  // the sandbox knows no such function; the request is what counts
    EXPECT_EQ(single_call_args("query", "probe:echo"), Json({{"v", c.sent}}));
  }
}

TEST_F(ApiCommand, MutationMergesInputAndFieldsAndChangesTheRecord) {
  // The file and the fields overlap on purpose: code and leadTimeDays are in both, priority only
  // in the file.
  test::write_file(home.file("body.json"),
                   R"({"code":"KBL-0001","leadTimeDays":3,"priority":"low"})");
  const test::Ran r = run({"api", "mutation", "dashboard:updateMaterialFieldsByCode", "--input",
                           home.file("body.json"), "-F", "leadTimeDays=21", "-f", "code=KBL-0003"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Fields win over the file: leadTimeDays is 21 rather than 3 and code is KBL-0003 rather than
  // KBL-0001, while priority comes through from the file.
  EXPECT_EQ(single_call_args("mutation", "dashboard:updateMaterialFieldsByCode"),
            Json({{"code", "KBL-0003"}, {"leadTimeDays", 21}, {"priority", "low"}}));
  // The sandbox's own table is read as well, since a correct request alone does not show that the
  // record changed.
  for (const auto& m : box.table("materials")) {
    if (m["code"] == "KBL-0003") {
      EXPECT_EQ(m["leadTimeDays"], 21);
    }
  }
}

TEST_F(ApiCommand, InputFromStandardInput) {
  const test::Ran r =
      test::run_in_process({"api", "query", "dashboard:searchMaterials", "--input", "-"}, env,
                           home.file("orvcli"), R"({"query":"TRM"})");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(single_call_args("query", "dashboard:searchMaterials"), Json({{"query", "TRM"}}));
  EXPECT_EQ(Json::parse(r.out).size(), 2u) << r.out;
}

TEST_F(ApiCommand, FallsBackToTheDeploymentWithTheTokenHash) {
  // A 503 from the web application's route makes the client turn to the deployment.
  box.set_fault(Service::WebApp, "/api/cli", {sandbox::Fault::Kind::Status, 503, "busy"});
  const test::Ran r = run({"api", "query", "dashboard:getMaterialByCode", "-f", "code=KBL-0001"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the deployment's entries are read here; single_call_args would look for a web application
  // call with another body layout.
  const auto direct = box.journal(Service::Deployment);
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct[0].path, "/api/query");
  const Json body = Json::parse(direct[0].body);
  EXPECT_EQ(body["path"], "dashboard:getMaterialByCode");
  // The direct call carries the token's hash among the arguments, next to the field the user gave.
  EXPECT_EQ(body["args"], Json({{"code", "KBL-0001"}, {"tokenHash", box.token_hash(token)}}));
  EXPECT_EQ(Json::parse(r.out)["code"], "KBL-0001");
}

TEST_F(ApiCommand, GetSendsFieldsAsQueryParameters) {
  // The space in "kablo 1" checks that values are encoded for the URL and arrive whole.
  const test::Ran r = run({"api", "get", "/api/echo", "-f", "q=kablo 1", "-F", "n=5"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = box.journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].service, Service::WebApp);
  EXPECT_EQ(j[0].method, "GET");
  EXPECT_EQ(j[0].headers["authorization"], "Bearer " + token);
  const Json answer = Json::parse(r.out);
  EXPECT_EQ(answer["path"], "/api/echo");
  // Query parameters are text, so n comes back as "5" even though -F would send the number 5 in a
  // JSON body.
  EXPECT_EQ(answer["query"], Json({{"n", "5"}, {"q", "kablo 1"}}));
  EXPECT_EQ(answer["authenticated"], true);
}

TEST_F(ApiCommand, JqFiltersTheAnswer) {
  const test::Ran r = run({"api", "query", "dashboard:listMaterials", "--jq", ".[1].code"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Indexes count from 0, so this is the second material; a string result is printed without
  // quotes.
  EXPECT_EQ(r.out, "KBL-0002\n");
}

TEST_F(ApiCommand, FailuresAreErrors) {
  test::write_file(home.file("list.json"), "[1,2]");
  test::write_file(home.file("broken.json"), "{\"a\":");
  // Each error is only the beginning of the expected message, as the rest may be detail from the
  // parser or the system. The cases with sent false must fail before anything reaches the backend.
  struct Case {
    std::vector<std::string> args;
    std::string error;  // the first line on standard error
    bool sent;          // whether a request went out
  } cases[] = {
      {{"api", "query", "dashboard:listMaterials", "-f", "nokey"},
       "Error: invalid field \"nokey\" for -f: expected key=value",
       false},
      {{"api", "query", "dashboard:listMaterials", "-F", "=5"},
       "Error: invalid field \"=5\" for -F: expected key=value",
       false},
      {{"api", "mutation", "x:y", "--input", home.file("list.json")},
       "Error: the input of " + home.file("list.json") + " must be a JSON object, not array",
       false},
      {{"api", "mutation", "x:y", "--input", home.file("broken.json")},
       "Error: invalid JSON in " + home.file("broken.json"),
       false},
      {{"api", "query", "x:y", "--input", home.path()},
       "Error: cannot read input file " + home.path() + ": ",
       false},
      // the backend's own refusal, shown as it came
      {{"api", "query", "dashboard:getMaterialByCode", "-F", "code=5"}, "Error: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(test::joined(c.args));
    // Otherwise a request from an earlier case would count towards the sent check of this one.
    box.clear_journal();
    const test::Ran r = run(c.args);
    EXPECT_EQ(r.status, 1);
    // A failure must leave standard output empty, so that a script reading it never takes an error
    // for an answer.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, c.error.size()), c.error) << r.err;
    EXPECT_EQ(!box.journal().empty(), c.sent);
  }
}

TEST_F(ApiCommand, LoggedOutSendsNothing) {
  write_config("");
  // Clears whatever was recorded before, so the last check concerns this run alone.
  box.clear_journal();
  const test::Ran r = run({"api", "query", "dashboard:listMaterials"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not logged in"), std::string::npos) << r.err;
  // The missing login is noticed locally, without asking the backend.
  EXPECT_TRUE(box.journal().empty());
}

}  // namespace
}  // namespace orv
