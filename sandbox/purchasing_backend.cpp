// Purchasing and organisation functions that the rest of the sandbox does
// not serve: creating and deleting supplier material codes, prospective
// suppliers, projects and quotation projects by id, the RFQ responses as one
// list, and the site's organisation chart. Each gives way to a function or
// route of the same name that another part of the sandbox provides.
#include <cstdio>

#include "internal.h"

namespace orv::sandbox {
namespace {

// The format gives one letter, "60" and the number zero-padded to 28 digits, 31 characters in all,
// so row_id('q', 1) is "q60", 27 zeros and "1". The 40-byte buffer holds that with its terminator;
// a wider format needs a larger one.
std::string row_id(char table, long n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%c60%028ld", table, n);
  return buf;
}

// A missing key and a value that is not a string both come back as an empty string, so callers can
// compare or test for empty without checking the type first.
std::string text_of(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Seeds a table only while it has no rows, so rows put there earlier stay as they are and a second
// call adds nothing.
void fill(Data& d, const char* table, std::initializer_list<json> rows) {
  if (!d.rows(table).empty()) return;
  json& t = d.table(table);
  for (const auto& r : rows) t.push_back(r);
}

void add_sample_rows(Data& d) {
  const double t0 = kSampleEpochMs;
  fill(d, "prospectiveSuppliers",
       {{{"_id", row_id('q', 1)},
         {"name", "Nordkabel GmbH"},
         {"country", "DE"},
         {"category", "cable"},
         {"status", "contacted"}},
        {{"_id", row_id('q', 2)},
         {"name", "Marmara Konnektör"},
         {"country", "TR"},
         {"category", "connector"},
         {"status", "new"}}});
  // The creation times lie before the sample epoch: 86400000 ms is one day, so these two rows are
  // 5 and 12 days older than t0.
  fill(d, "quotationProjects",
       {{{"_id", row_id('w', 1)},
         {"name", "Beyaz eşya ana demet 2024"},
         {"customer", "Çelik Beyaz Eşya Üretim A.Ş."},
         {"status", "preparing"},
         {"createdAt", t0 - 5 * 86400000.0}},
        {{"_id", row_id('w', 2)},
         {"name", "Tavan lambası demeti"},
         {"customer", "Güneş Elektrik"},
         {"status", "sent"},
         {"createdAt", t0 - 12 * 86400000.0}}});
}

Function query(Function::Run run) {
  return Function{FnKind::Query, false, std::move(run)};
}
Function mutation(Function::Run run) {
  return Function{FnKind::Mutation, false, std::move(run)};
}

// Rows of a table with no arguments taken.
Function table_list(const char* fn, const char* table) {
  // The lambda keeps the two bare pointers for as long as the function stays registered, so
  // callers have to pass string literals or other text that lives that long.
  return query([fn, table](FunctionCall& c) -> Result<json> {
    if (auto s = check_args(fn, c.args, {}); !s) return s.error();
    return c.state.data.rows(table);
  });
}

// The answer of another function of the table, so that rows it seeds on
// first use are the same rows here.
Result<json> answer_of(FunctionCall& c, const std::string& fn, const json& args) {
  // The lookup happens at each call, not at registration, so it finds whichever function holds the
  // name by then. A missing entry or one with an empty run becomes an error instead of a call to
  // an empty std::function.
  auto it = c.state.functions.find(fn);
  if (it == c.state.functions.end() || !it->second.run) return make_error("no function " + fn);
  // The inner call shares the state and session of the outer one; only the arguments are replaced.
  FunctionCall inner{c.state, args, c.session};
  return it->second.run(inner);
}

Result<json> create_supplier_code(FunctionCall& c) {
  const std::string fn = "dashboard:createSupplierMaterialCode";
  if (auto s = check_args(fn, c.args,
                          {{"ourMaterialCode", V::Str},
                           {"supplierCode", V::Str},
                           {"supplierName", V::Str},
                           {"manufacturerPartNumber", V::Str}});
      !s)
    return s.error();
  if (text_of(c.args, "ourMaterialCode").empty())
    return make_error("Uncaught Error: ourMaterialCode must not be empty");
  json row = c.args;
  // The id comes from the counter kept in the shared state: at 41 the next row gets number 42.
  // Deleting a row does not lower the counter, so its id is not handed out again here.
  row["_id"] = row_id('s', ++c.state.counter);
  c.state.data.table("supplierMaterialCodes").push_back(row);
  return row["_id"];
}

Result<json> delete_supplier_code(FunctionCall& c) {
  const std::string fn = "dashboard:deleteSupplierMaterialCode";
  if (auto s = check_args(fn, c.args, {{"id", V::Str}}); !s) return s.error();
  const std::string id = text_of(c.args, "id");
  json& rows = c.state.data.table("supplierMaterialCodes");
  for (auto it = rows.begin(); it != rows.end(); ++it)
    if (text_of(*it, "_id") == id) {
      // Erasing invalidates the iterator, so the function returns at once; only the first row with
      // the id goes. Success answers null, while an unknown id is an error.
      rows.erase(it);
      return json(nullptr);
    }
  return make_error("Uncaught Error: supplier material code not found: " + id);
}

Result<json> list_projects(FunctionCall& c) {
  // Arguments are checked under this function's own name before the call is passed on with an
  // empty object.
  if (auto s = check_args("projects:list", c.args, {}); !s) return s.error();
  return answer_of(c, "projects:listProjects", json::object());
}

// A project with the material codes assigned to it (and its subprojects);
// null for an unknown id.
Result<json> get_project(FunctionCall& c) {
  if (auto s = check_args("projects:get", c.args, {{"projectId", V::Str}}); !s) return s.error();
  auto projects = answer_of(c, "projects:listProjects", json::object());
  if (!projects) return projects.error();
  for (const auto& p : *projects)
    if (text_of(p, "_id") == text_of(c.args, "projectId")) {
      // The codes are fetched only once the project is found, so an unknown id costs one inner
      // call. An error from either inner call is returned as it is, not as a project without
      // codes.
      auto codes =
          answer_of(c, "projects:listMaterialCodesByProject", {{"projectId", c.args["projectId"]}});
      if (!codes) return codes.error();
      // Works on a copy, so the added materialCodes field does not end up in the list being
      // searched.
      json out = p;
      out["materialCodes"] = *codes;
      return out;
    }
  return json(nullptr);
}

Result<json> get_quotation(FunctionCall& c) {
  if (auto s = check_args("quotations:get", c.args, {{"projectId", V::Str}}); !s) return s.error();
  for (const auto& q : c.state.data.rows("quotationProjects"))
    if (text_of(q, "_id") == text_of(c.args, "projectId")) return q;
  return json(nullptr);
}

Result<json> rfq_responses(FunctionCall& c) {
  if (auto s = check_args("rfqResponses:list", c.args, {}); !s) return s.error();
  return answer_of(c, "dashboard:listRfqResponsesCli", json::object());
}

}  // namespace

// Run it after the parts whose functions should win, and without holding st.mu, which it locks
// itself for seeding.
void add_purchasing_backend(State& st, std::array<Router, kServiceCount>& routers) {
  {
    std::lock_guard<std::mutex> lock(st.mu);
    add_sample_rows(st.data);
  }
  // try_emplace leaves an existing entry alone, which is how a function registered earlier under
  // the same name keeps its place.
  auto add = [&st](const char* name, Function f) { st.functions.try_emplace(name, std::move(f)); };
  add("dashboard:createSupplierMaterialCode", mutation(create_supplier_code));
  add("dashboard:deleteSupplierMaterialCode", mutation(delete_supplier_code));
  add("prospectiveSuppliers:listProspectiveSuppliers",
      table_list("prospectiveSuppliers:listProspectiveSuppliers", "prospectiveSuppliers"));
  add("projects:list", query(list_projects));
  add("projects:get", query(get_project));
  add("quotations:list", table_list("quotations:list", "quotationProjects"));
  add("quotations:get", query(get_quotation));
  add("rfqResponses:list", query(rfq_responses));

  // Given way to by an exact route of the same path: the router prefers those.
  routers[service_index(Service::Site)].add_prefix(
      "GET", "/mobile/org-chart",
      with_session(st, [&st](const Session&, const auto& req, auto& res) {
        // The route is a prefix one, so longer paths such as "/mobile/org-chart/x" arrive here too
        // and are turned away.
        if (req.path != "/mobile/org-chart") return reply_text(res, 404, "404 page not found");
        // issue_token can add users while requests are being served, so the walk over the user map
        // and the read of the organisation need the lock.
        std::lock_guard<std::mutex> lock(st.mu);
        json people = json::array();
        for (const auto& [email, u] : st.users)
          people.push_back(
              {{"userId", u.id}, {"name", u.full_name}, {"role", u.is_admin ? "admin" : "member"}});
        reply_json(res, 200, {{"org", st.org.name}, {"people", people}});
      }));
}

}  // namespace orv::sandbox
