// Backend functions and routes that the JSON-RPC method table reaches and
// nothing else in the sandbox serves yet: checklists, lead-finder lists, the
// inbox, the calibration/concern/wiki site routes and the file-server listing.
// Answers are small fixed rows; what tests look at is the journal. Entries
// another part of the sandbox already registered are left as they are.
#include "internal.h"

namespace orv::sandbox {
namespace {

const json kTemplates = json::array({
    {{"_id", "ct1"}, {"name", "Crimp height check"}, {"area", "cutting"}, {"itemCount", 4}},
    {{"_id", "ct2"}, {"name", "Final harness inspection"}, {"area", "assembly"}, {"itemCount", 9}},
});

const json kRuns = json::array({
    {{"_id", "cr1"}, {"templateId", "ct1"}, {"status", "passed"}, {"startedAt", kSampleEpochMs}},
    {{"_id", "cr2"},
     {"templateId", "ct2"},
     {"status", "failed"},
     {"startedAt", kSampleEpochMs + 3600000.0}},
});

const json kCompanies = json::array({
    {{"_id", "lc1"}, {"name", "Nordkabel GmbH"}, {"country", "DE"}},
    {{"_id", "lc2"}, {"name", "Ege Otomotiv A.Ş."}, {"country", "TR"}},
});

const json kContacts = json::array({
    {{"_id", "lp1"}, {"companyId", "lc1"}, {"name", "Jana Weber"}, {"title", "Purchasing"}},
    {{"_id", "lp2"}, {"companyId", "lc2"}, {"name", "Emre Kaya"}, {"title", "Quality"}},
});

const json kInbox = json::array({
    {{"_id", "em1"},
     {"from", "buyer@nordkabel.example"},
     {"subject", "RFQ harness 4711"},
     {"receivedAt", kSampleEpochMs}},
});

// Rows whose `key` equals the text argument of the same name, or all rows
// when the argument is absent.
json filtered(const json& rows, const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return rows;
  json out = json::array();
  for (const auto& row : rows)
    if (row.value(key, "") == it->get<std::string>()) out.push_back(row);
  return out;
}

Function fixed_query(const json& rows) {
  return Function{FnKind::Query, false, [&rows](FunctionCall&) -> Result<json> { return rows; }};
}

Function filtered_query(const json& rows, const char* key) {
  return Function{FnKind::Query, false, [&rows, key](FunctionCall& c) -> Result<json> {
                    return filtered(rows, c.args, key);
                  }};
}

Handler fixed_route(State& st, json answer) {
  return with_session(
      st, [answer = std::move(answer)](const Session&, const httplib::Request&,
                                       httplib::Response& res) { reply_json(res, 200, answer); });
}

}  // namespace

void add_rpc_backend(std::array<Router, kServiceCount>& routers, State& st) {
  FunctionTable& t = st.functions;
  t.emplace("checklists:listTemplates", fixed_query(kTemplates));
  t.emplace("checklists:listRuns", filtered_query(kRuns, "templateId"));
  t.emplace("leadFinder:listCompanies", fixed_query(kCompanies));
  t.emplace("leadFinder:listContacts", filtered_query(kContacts, "companyId"));
  t.emplace("dashboard:listInboxEmails", fixed_query(kInbox));

  // Exact routes added earlier win, so these only fill gaps.
  Router& site = routers[service_index(Service::Site)];
  site.add("GET", "/mobile/calibration/templates",
           fixed_route(st, json::array({{{"_id", "cal1"}, {"name", "Crimp tool gauge"}}})));
  site.add("GET", "/mobile/calibration/overdue",
           fixed_route(st, json::array({{{"_id", "cal2"}, {"name", "Torque driver"}}})));
  site.add("GET", "/mobile/concerns",
           fixed_route(st, json::array({{{"_id", "cn1"}, {"title", "Loose terminal"}}})));
}

}  // namespace orv::sandbox
