// What the wiki, chat and survey commands reach beyond the rest of the
// sandbox: the wiki's categories and the updating and deleting of its pages
// (the pages the site's create route keeps), new chat topics, the surveys with
// their responses, and the web app's file-server connectivity test. Entries
// another part of the sandbox already registered are left as they are.
#include "collaboration_backend.h"

#include <algorithm>

namespace orv::sandbox {
namespace {

// A constant list: pageCount does not follow the pages that the update and delete routes change.
const json kCategories = json::array({
    {{"_id", "wc1"}, {"name", "Üretim"}, {"pageCount", 2}},
    {{"_id", "wc2"}, {"name", "Kalite"}, {"pageCount", 0}},
});

// The ids matter to sample_responses, whose rows name sv1. sv2 has no responses and so shows the
// empty case.
json sample_surveys() {
  return json::array({
      {{"_id", "sv1"},
       {"title", "Vardiya memnuniyeti"},
       {"status", "open"},
       {"questions", json::array({"Hat düzeni nasıl?", "Eğitim yeterli mi?"})}},
      {{"_id", "sv2"},
       {"title", "Kantin anketi"},
       {"status", "closed"},
       {"questions", json::array()}},
  });
}

// Each row holds one answer for each of the two questions of sv1.
json sample_responses() {
  return json::array({
      {{"_id", "sr1"}, {"surveyId", "sv1"}, {"answers", json::array({"iyi", "evet"})}},
      {{"_id", "sr2"}, {"surveyId", "sv1"}, {"answers", json::array({"orta", "hayır"})}},
  });
}

// A missing key and a value that is not a string both give "", so callers handle absent, mistyped
// and empty fields with a single empty() test.
std::string text(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : "";
}

// A table with its sample rows put in place on first use.
json& seeded(State& st, const std::string& name, json (*rows)()) {
  // t is used again after the second table() call below, so table() must return references that
  // stay valid when another table is added.
  json& t = st.data.table(name);
  if (t.is_null() || t.empty()) {
    json& marks = st.data.table("_collaborationSeeded");
    // The mark keeps samples from coming back: the first call finds "surveys" empty, notes the
    // name and fills in two rows; if the table is emptied later, the name is found and it stays
    // empty. A table that already holds rows is neither filled nor marked.
    if (std::find(marks.begin(), marks.end(), json(name)) == marks.end()) {
      marks.push_back(name);
      t = rows();
    }
  }
  return t;
}

// The type of title is checked first, so an empty result from text() below can only mean an empty
// title. The caller gets back the new id, not the row.
Result<json> create_topic(FunctionCall& c) {
  if (auto s = check_args("dashboard:createChatTopic", c.args, {{"title", V::Str}}); !s)
    return s.error();
  if (text(c.args, "title").empty()) return make_error("title must not be empty");
  // The number comes from the counter that run ids also use, so topic ids can skip: at 11 the next
  // topic is "h5912". The activity time is the fixed sample epoch, the same for each new topic.
  json row = {{"_id", "h59" + std::to_string(++c.state.counter)},
              {"title", c.args["title"]},
              {"messageCount", 0},
              {"lastActivityAt", kSampleEpochMs},
              {"createdBy", c.session.user.email}};
  c.state.data.table("chatTopics").push_back(row);
  return row["_id"];
}

Result<json> list_surveys(FunctionCall& c) {
  if (auto s = check_args("surveys:list", c.args, {}); !s) return s.error();
  return seeded(c.state, "surveys", sample_surveys);
}

// An unknown id is answered with null, not with an error; only a failed check of the surveyId
// argument gives an error.
Result<json> get_survey(FunctionCall& c) {
  auto id = text_arg(c.args, "surveys:get", "surveyId");
  if (!id) return id.error();
  for (const auto& row : seeded(c.state, "surveys", sample_surveys))
    if (text(row, "_id") == *id) return row;
  return json(nullptr);
}

// The survey itself is not looked up, so an unknown id and a survey without responses both give an
// empty list: sv1 yields sr1 and sr2, sv2 yields [].
Result<json> survey_responses(FunctionCall& c) {
  auto id = text_arg(c.args, "surveys:listResponses", "surveyId");
  if (!id) return id.error();
  json out = json::array();
  for (const auto& row : seeded(c.state, "surveyResponses", sample_responses))
    if (text(row, "surveyId") == *id) out.push_back(row);
  return out;
}

Function query(Result<json> (*run)(FunctionCall&)) {
  return Function{FnKind::Query, false, run};
}

// A wiki write: a JSON object body naming the page, whose tokenHash, when
// non-empty, names the same session as the bearer token.
using PageWrite = std::function<void(State&, json& page, const json& body, httplib::Response& res)>;
// Runs the checks that update and delete share, then calls write with st.mu held and a reference
// to the stored page. write must send the reply itself and must not lock st.mu again, since a
// std::mutex cannot be taken twice by one thread.
Handler page_write(State& st, PageWrite write) {
  return with_session(
      st, [&st, write = std::move(write)](const Session& session, const httplib::Request& req,
                                          httplib::Response& res) {
        auto body = parse_json(req.body);
        if (!body || !body->is_object())
          return reply_json(res, 400, {{"error", "body must be a JSON object"}});
        auto hash = body->find("tokenHash");
        if (hash == body->end() || !hash->is_string())
          return reply_json(res, 400, {{"error", "tokenHash is required"}});
        if (!hash->get<std::string>().empty()) {
          auto named = st.session_by_hash(hash->get<std::string>());
          // The match is made on the user's email, so the hash of another session of the same user
          // is accepted too.
          if (!named || named->user.email != session.user.email)
            return reply_json(res, 401, {{"error", "tokenHash does not match the session"}});
        }
        const std::string id = text(*body, "pageId");
        if (id.empty()) return reply_json(res, 400, {{"error", "pageId is required"}});
        std::lock_guard<std::mutex> lock(st.mu);
        // Returning straight after write is essential: the delete route erases from the very array
        // this loop walks, so the iterators must not be used again.
        for (auto& page : st.data.table("wikiPageBodies"))
          if (text(page, "id") == id) return write(st, page, *body, res);
        reply_json(res, 404, {{"error", "page not found: " + id}});
      });
}

}  // namespace

// try_emplace keeps a function that is already registered, so this has to run after the parts
// whose versions should win.
void add_collaboration_backend(State& st, std::array<Router, kServiceCount>& routers) {
  auto add = [&st](const char* name, Function f) { st.functions.try_emplace(name, std::move(f)); };
  add("dashboard:createChatTopic", Function{FnKind::Mutation, false, create_topic});
  add("surveys:list", query(list_surveys));
  add("surveys:get", query(get_survey));
  add("surveys:listResponses", query(survey_responses));

  Router& site = routers[service_index(Service::Site)];
  site.add("GET", "/mobile/wiki/categories",
           with_session(st, [](const Session&, const httplib::Request&, httplib::Response& res) {
             reply_json(res, 200, {{"categories", kCategories}});
           }));
  site.add("POST", "/mobile/wiki/page/update",
           page_write(st, [](State&, json& page, const json& body, httplib::Response& res) {
             // Only the keys sent are overwritten: a body with just pageId and title leaves the
             // content as it was.
             for (const char* key : {"title", "content"})
               if (body.contains(key)) page[key] = body[key];
             // A fixed time and not the clock, so repeated runs give the same data.
             page["updatedAt"] = kSampleEpochMs;
             reply_json(res, 200, {{"ok", true}, {"id", page["id"]}});
           }));
  site.add("POST", "/mobile/wiki/page/delete",
           page_write(st, [](State& s, json& page, const json&, httplib::Response& res) {
             // Copied before the erase because page refers to an element of the array being
             // changed: remove_if shifts the elements, and afterwards page may be another page or
             // gone. Both the comparison and the reply use this copy.
             const std::string id = text(page, "id");
             json& pages = s.data.table("wikiPageBodies");
             // Removes every page with this id, not just the one the lookup found.
             pages.erase(std::remove_if(pages.begin(), pages.end(),
                                        [&id](const json& p) { return text(p, "id") == id; }),
                         pages.end());
             reply_json(res, 200, {{"ok", true}, {"deleted", id}});
           }));

  // This route belongs to the web app's router, not the site's. It needs a session, and its answer
  // is fixed: no share is contacted.
  routers[service_index(Service::WebApp)].add(
      "GET", "/api/file-server/test",
      with_session(st, [](const Session&, const httplib::Request&, httplib::Response& res) {
        reply_json(res, 200, {{"ok", true}, {"share", "//fs01/firma"}, {"latencyMs", 12}});
      }));
}

}  // namespace orv::sandbox
