/*
 * Serves a table of tool rows as MCP tools: it describes them to the client and runs the calls
 * that come in. A row either maps onto one backend call, with forms and constants that shape the
 * request, or carries its own function. callMCPTool looks the row up by name, takes one of these
 * two paths and adds structured content where the row declares an output. The full table is built
 * once; selectTools copies a subset into a new Catalogue, and a call to a tool left out is
 * answered with the reason.
 */
#include "mcp/catalogue.h"

#include <algorithm>
#include <stdexcept>

#include "mcp/dynamic_toolsets.h"
#include "util/strings.h"

namespace orv::mcp {
namespace {

const char* typeName(Type t) {
  switch (t) {
    case Type::String:
      return "string";
    case Type::Number:
      return "number";
    case Type::Integer:
      return "integer";
    case Type::Boolean:
      return "boolean";
    case Type::Array:
      return "array";
    case Type::Object:
      return "object";
  }
  return "string";
}

// Separates a call without a request from one with an empty request: a row that has a form or a
// constant still sends {} when no argument yields a value. A prop without a form appears in the
// schema but does not count here.
bool sendsAnything(const ToolRow& row) {
  if (!row.constants.empty()) return true;
  for (const auto& p : row.props)
    if (p.form) return true;
  return false;
}

// Builds the query by the same rules as buildRequest, with values as text. Constants are written
// last, so they replace an argument that has the same request key. String constants go in as they
// are, because JSON encoding would put quotes around them.
QueryPairs queryOf(const ToolRow& row, const json::Value& args) {
  QueryPairs pairs;
  for (const auto& p : row.props) {
    if (!p.form) continue;
    if (auto v = readQueryArg(args, p.name, *p.form)) pairs[p.requestKey()] = std::move(*v);
  }
  for (const auto& [key, value] : row.constants)
    pairs[key] = value.is_string() ? value.get<std::string>() : json::encode(value);
  return pairs;
}

// Carries out a row that has no function of its own. The credential is fetched first, so a failed
// lookup returns its error before any request is made.
Result<Bytes> runMapped(const McpEnv& env, const ToolRow& row, const json::Value& args) {
  const Client& c = env.client;
  std::string secret;
  if (row.secret) {
    auto s = env.creds.get(*row.secret);
    if (!s) return s.error();
    secret = std::move(s.value());
  }
  // SitePost and APIPost get null when there is no request, while the other posting calls receive
  // the optional itself. AgentGet and ServiceGet take neither arguments nor constants, so props on
  // such a row affect only its schema.
  switch (row.call) {
    case Call::AuthQuery:
      return c.AuthQuery(row.target, buildRequest(row, args));
    case Call::AuthMutation:
      return c.AuthMutation(row.target, buildRequest(row, args));
    case Call::SiteGet:
      return c.SiteGet(row.target, queryOf(row, args));
    case Call::SitePost:
      return c.SitePost(row.target, buildRequest(row, args).value_or(nullptr));
    case Call::APIGet:
      return c.APIGet(row.target, queryOf(row, args));
    case Call::APIPost:
      return c.APIPost(row.target, buildRequest(row, args).value_or(nullptr));
    case Call::AgentGet:
      return c.AgentGet(row.target, secret);
    case Call::AgentPost:
      return c.AgentPost(row.target, secret, buildRequest(row, args));
    case Call::ServiceGet:
      return c.ServiceGet(row.port, row.target, secret);
    case Call::ServicePost:
      return c.ServicePost(row.port, row.target, secret, buildRequest(row, args));
    case Call::LeadFinderPost:
      return c.LeadFinderPost(row.target, buildRequest(row, args));
    case Call::ERPNextAgentPost:
      return c.ERPNextAgentPost(row.target, buildRequest(row, args));
  }
  return make_error("unsupported call of tool " + row.name);
}

// Derives a display title: "orvik_list_open_orders" loses its prefix, gets spaces for underscores
// and becomes "List open orders". Only a first letter from a to z is raised.
std::string titleFromName(std::string_view name) {
  constexpr std::string_view prefix = "orvik_";
  if (name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
  std::string title(name);
  for (char& c : title)
    if (c == '_') c = ' ';
  if (!title.empty() && title[0] >= 'a' && title[0] <= 'z')
    title[0] = static_cast<char>(title[0] - 'a' + 'A');
  return title;
}

// A kind of call not listed here counts as changing data, so a newly added one is left out of a
// read-only server until it is put among the reading cases.
bool callReads(Call call) {
  switch (call) {
    case Call::AuthQuery:
    case Call::SiteGet:
    case Call::APIGet:
    case Call::AgentGet:
    case Call::ServiceGet:
      return true;
    default:
      return false;
  }
}

// The one table behind domainName, domainFromName and allDomains. A Domain missing here would be
// shown as "system", could not be selected by name and would not be listed among the valid
// toolsets.
constexpr std::pair<Domain, std::string_view> kDomainNames[] = {
    {Domain::System, "system"},       {Domain::Materials, "materials"},
    {Domain::Orders, "orders"},       {Domain::Finance, "finance"},
    {Domain::Labels, "labels"},       {Domain::Quality, "quality"},
    {Domain::ShopFloor, "shopfloor"}, {Domain::Leads, "leads"},
    {Domain::Email, "email"},         {Domain::Knowledge, "knowledge"},
    {Domain::Services, "services"},   {Domain::Admin, "admin"},
    {Domain::ERPNext, "erpnext"},
};

}  // namespace

std::string_view domainName(Domain d) {
  for (const auto& [domain, name] : kDomainNames)
    if (domain == d) return name;
  return "system";
}

std::optional<Domain> domainFromName(std::string_view name) {
  for (const auto& [domain, text] : kDomainNames)
    if (text == name) return domain;
  return std::nullopt;
}

// Keeps the order of the table, which is also the order in which parseToolsets lists the valid
// names.
const std::vector<Domain>& allDomains() {
  static const std::vector<Domain> all = [] {
    std::vector<Domain> out;
    for (const auto& [domain, name] : kDomainNames) out.push_back(domain);
    return out;
  }();
  return all;
}

// Effect::FromCall derives the answer from the kind of call. A row with its own function counts as
// changing data in that case, since its call field says nothing about what the function does; it
// has to state Effect::Reads to pass as reading.
bool readsOnly(const ToolRow& row) {
  if (row.effect == Effect::FromCall) return !row.run && callReads(row.call);
  return row.effect == Effect::Reads;
}

json::Value annotations(const ToolRow& row) {
  const bool reads = readsOnly(row);
  json::Value a = {
      {"title", row.title.empty() ? titleFromName(row.name) : row.title},
      {"readOnlyHint", reads},
      {"openWorldHint", row.openWorld},
  };
  // The other two hints mean something only for tools that change data.
  if (!reads) {
    // For example, Effect::Sends gives destructive true and idempotent false, Effect::Destroys
    // gives true for both, and Effect::Sets is idempotent and destructive only with openWorld.
    a["destructiveHint"] =
        row.effect == Effect::Destroys || row.effect == Effect::Sends || row.openWorld;
    a["idempotentHint"] = row.effect == Effect::Sets || row.effect == Effect::Destroys;
  }
  return a;
}

// Leaves run unset, which is what makes callMCPTool send the row through runMapped.
ToolRow mapped(std::string name, Call call, std::string target, std::string description,
               std::vector<Prop> props,
               std::vector<std::pair<std::string, json::Value>> constants) {
  ToolRow row;
  row.name = std::move(name);
  row.call = call;
  row.target = std::move(target);
  row.description = std::move(description);
  row.props = std::move(props);
  row.constants = std::move(constants);
  return row;
}

// The client's arguments become the request body whole, including keys that no prop declares; the
// props then serve only the schema. The flag is read by buildRequest alone, so a call that goes
// through queryOf still needs forms on its props.
ToolRow passThrough(std::string name, Call call, std::string target, std::string description,
                    std::vector<Prop> props) {
  ToolRow row =
      mapped(std::move(name), call, std::move(target), std::move(description), std::move(props));
  row.passesArguments = true;
  return row;
}

// The call and target stay at their defaults and are not used, because callMCPTool checks run
// first.
ToolRow ownLogic(std::string name, std::string description, std::vector<Prop> props, ToolFn run) {
  ToolRow row;
  row.name = std::move(name);
  row.description = std::move(description);
  row.props = std::move(props);
  row.run = std::move(run);
  return row;
}

// Describes the arguments under the names the client uses; the backend may see another name, which
// requestKey() supplies when the request is built.
std::string inputSchema(const ToolRow& row) {
  json::Value properties = json::Value::object();
  json::Value required = json::Value::array();
  for (const auto& p : row.props) {
    json::Value prop = {{"type", typeName(p.type)}};
    if (!p.description.empty()) prop["description"] = p.description;
    if (p.type == Type::Array) {
      // The choices of a list are the choices of its elements.
      prop["items"] = {{"type", typeName(p.items)}};
      if (!p.enumValues.empty()) prop["items"]["enum"] = p.enumValues;
    } else if (!p.enumValues.empty()) {
      prop["enum"] = p.enumValues;
    }
    properties[p.name] = std::move(prop);
    if (p.isRequired) required.push_back(p.name);
  }
  json::Record schema;
  schema["type"] = "object";
  schema["properties"] = json::Record(properties);
  // The key is left out altogether when no prop is required.
  if (!required.empty()) schema["required"] = json::Record(required);
  return json::encode(schema);
}

// Has three outcomes: the arguments unchanged for a pass-through row, nothing when the row has
// neither forms nor constants, and otherwise an object of the values that readArg yields.
std::optional<json::Value> buildRequest(const ToolRow& row, const json::Value& args) {
  if (row.passesArguments) return args;
  if (!sendsAnything(row)) return std::nullopt;
  json::Value request = json::Value::object();
  for (const auto& p : row.props) {
    if (!p.form) continue;
    if (auto v = readArg(args, p.name, *p.form)) request[p.requestKey()] = std::move(*v);
  }
  // Set after the arguments, so a client can't override a constant by sending the same key.
  for (const auto& [key, value] : row.constants) request[key] = value;
  return request;
}

// A failed backend call becomes an ordinary result flagged as an error, so the assistant gets to
// read the message.
mcpToolResult commonResult(const Result<Bytes>& answer) {
  if (!answer) return textResult(answer.error().message, true);
  return textResult(answer.value());
}

// The item is pasted in unparsed, so it must already be valid JSON.
std::string schemaListOf(std::string_view item) {
  std::string out = R"({"type":"array","items":)";
  out.append(item).append("}");
  return out;
}

// Also pastes its argument unparsed: {"type":"string"} becomes
// {"anyOf":[{"type":"string"},{"type":"null"}]}.
std::string schemaOrNull(std::string_view schema) {
  std::string out = R"({"anyOf":[)";
  out.append(schema).append(R"(,{"type":"null"}]})");
  return out;
}

// Wraps the row's schema in an object with one required key, the shape withStructuredContent
// produces; the two must change together. The key is JSON-encoded, whereas the schema is inserted
// as raw JSON.
std::string outputSchema(const ToolRow& row) {
  if (!row.output) return "";
  const std::string key = json::encode(json::Value(row.output->key));
  return R"({"type":"object","properties":{)" + key + ":" + row.output->schema +
         R"(},"required":[)" + key + "]}";
}

// Adds the parsed answer under the key that outputSchema promises. Errors, results with several
// items and non-text items pass through unchanged, and text that does not parse as JSON stays text
// only.
mcpToolResult withStructuredContent(const ToolRow& row, mcpToolResult result) {
  if (!row.output || result.IsError || result.Content.size() != 1 ||
      result.Content[0].Type != "text")
    return result;
  // The text item stays for clients of older revisions.
  if (auto answer = json::decode_keeping_integers(result.Content[0].Text))
    result.Structured = json::Value{{row.output->key, std::move(*answer)}};
  return result;
}

// Indexes the rows by name and encodes the whole listing once, so later changes to a row would not
// show in it. The index holds positions in m_rows.
Catalogue::Catalogue(std::vector<ToolRow> rows) : m_rows(std::move(rows)) {
  json::Record list = json::Record::array();
  for (size_t i = 0; i < m_rows.size(); ++i) {
    const ToolRow& row = m_rows[i];
    // Names must be unique across all blocks, since a call carries nothing but the name to find
    // its row; a duplicate stops construction.
    if (!m_index.emplace(row.name, i).second)
      throw std::logic_error("tool listed twice: " + row.name);
    // getMCPTools fills the same fields in the same order, so a new field has to be added in both
    // places.
    list.push_back(toRecord(mcpTool{row.name, row.description, inputSchema(row),
                                    json::encode(annotations(row)), outputSchema(row)}));
  }
  m_listing = json::encode(list);
}

// The pointer refers into this catalogue's own rows and must not outlive it.
const ToolRow* Catalogue::find(std::string_view name) const {
  auto it = m_index.find(name);
  return it == m_index.end() ? nullptr : &m_rows[it->second];
}

// Built on first use and then shared. callMCPTool compares addresses with this object to tell
// whether a server offers the full set.
const Catalogue& programCatalogue() {
  // The blocks in the order assistants see them. Groups that are not part of
  // the program yet hold the positions noted between the blocks.
  static const Catalogue catalogue([] {
    using Block = std::vector<ToolRow> (*)();
    const std::pair<Domain, Block> blocks[] = {
        {Domain::Materials, manufacturingPlanTools},  // 0
        {Domain::System, systemTools},                // 1-3
        {Domain::Materials, materialsTools},          // 4-31
        {Domain::Materials, commodityTools},          // 32-38
        {Domain::Services, agentServiceTools},        // 39-43
        {Domain::Finance, analyticsTools},            // 44-58
        {Domain::Materials, stockBulkTools},          // 59
        {Domain::Orders, orderTools},                 // 60-64
        {Domain::Finance, financeTools},              // 65-71
        {Domain::Orders, accountTools},               // 72-73
        {Domain::ShopFloor, employeeTools},           // 74-75
        {Domain::Labels, labelTools},                 // 76-77
        {Domain::Labels, boxTools},                   // 78-82
        {Domain::Quality, qualityTools},              // 83-90
        {Domain::ShopFloor, shopFloorTools},          // 91-121
        {Domain::Knowledge, projectTools},            // 122-127
        {Domain::Services, syncBackupTools},          // 128-135
        {Domain::Leads, leadTools},                   // 136-154
        {Domain::Email, emailTools},                  // 155-163
        {Domain::Knowledge, knowledgeTools},          // 164-177
        {Domain::Finance, bankBalanceTools},          // 178-179
        {Domain::Admin, adminTools},                  // 180-191
        {Domain::ERPNext, erpnextRecordTools},        // 192-226
        {Domain::Services, webhookReportTools},       // 227-239
        {Domain::ERPNext, erpnextSyncTools},          // 240-243
    };
    std::vector<ToolRow> rows;
    for (const auto& [domain, block] : blocks) {
      auto part = block();
      // The domain comes from the block table and overwrites whatever the block's function put in
      // the row.
      for (auto& row : part) row.domain = domain;
      rows.insert(rows.end(), std::make_move_iterator(part.begin()),
                  std::make_move_iterator(part.end()));
    }
    return rows;
  }());
  return catalogue;
}

// Blank entries are skipped and repeats dropped, so "orders, ,labels,orders" gives Orders and
// Labels. An empty text gives an empty list, which selectTools takes as no restriction; one
// unknown name fails the whole list.
Result<std::vector<Domain>> parseToolsets(std::string_view commaList) {
  std::vector<Domain> out;
  size_t start = 0;
  // The test is <= so that the piece after the last comma is visited too. With "a," the second
  // round starts at 2, finds an empty name, and sets start to 3, which ends the loop.
  while (start <= commaList.size()) {
    size_t comma = commaList.find(',', start);
    if (comma == std::string_view::npos) comma = commaList.size();
    std::string name = trim(commaList.substr(start, comma - start));
    start = comma + 1;
    if (name.empty()) continue;
    auto d = domainFromName(name);
    if (!d) {
      std::vector<std::string> valid;
      for (Domain v : allDomains()) valid.emplace_back(domainName(v));
      return make_error("unknown toolset " + quote_go(name) + " (valid: " + join(valid, ", ") +
                        ")");
    }
    if (std::find(out.begin(), out.end(), *d) == out.end()) out.push_back(*d);
  }
  return out;
}

// A row has to pass both filters, and the order of the source is kept. The rows are copied, so the
// result does not depend on the lifetime of the catalogue they came from.
Catalogue selectTools(const Catalogue& all, const ToolSelection& selection) {
  std::vector<ToolRow> rows;
  for (const auto& row : all.rows()) {
    if (!selection.domains.empty() && std::find(selection.domains.begin(), selection.domains.end(),
                                                row.domain) == selection.domains.end())
      continue;
    if (selection.readOnly && !readsOnly(row)) continue;
    rows.push_back(row);
  }
  return Catalogue(std::move(rows));
}

std::vector<mcpTool> getMCPTools(const McpEnv& env) {
  std::vector<mcpTool> tools;
  for (const auto& row : env.catalogue().rows())
    tools.push_back({row.name, row.description, inputSchema(row), json::encode(annotations(row)),
                     outputSchema(row)});
  return tools;
}

// Checks the toolset that can still be enabled first, because that is the one case the assistant
// can resolve itself by another call.
std::string switchedOffText(const McpEnv& env, const ToolRow& row) {
  const Catalogue& served = env.catalogue();
  if (env.toolsets && !env.toolsets->enabled(row.domain)) {
    const std::string toolset(domainName(row.domain));
    return "tool " + row.name + " is in toolset \"" + toolset +
           "\", which is not enabled: call orvik_enable_toolset with {\"toolset\": \"" + toolset +
           "\"} first";
  }
  // If the server offers some other tool of this domain, the domain was not filtered out, which
  // leaves the read-only switch as the reason.
  const bool domainServed = std::any_of(served.rows().begin(), served.rows().end(),
                                        [&](const ToolRow& r) { return r.domain == row.domain; });
  const std::string toolset(domainName(row.domain));
  if (domainServed)
    return "tool " + row.name + " is switched off on this server: it changes data, and the " +
           "server offers only tools that read (--read-only)";
  return "tool " + row.name + " is switched off on this server: it is in toolset \"" + toolset +
         "\", which the server does not offer (--toolsets)" +
         (readsOnly(row) ? "" : "; it changes data, so --read-only would also hide it");
}

mcpToolResult callMCPTool(const McpEnv& env, std::string_view name, const json::Value& args) {
  const ToolRow* row = env.catalogue().find(name);
  if (!row) {
    // A tool of the program that this server's selection leaves out: the
    // assistant (and its user) should learn which switch hides it.
    const Catalogue& all = programCatalogue();
    // When the server already offers the full catalogue, a second search would only miss again.
    if (&env.catalogue() != &all) {
      if (const ToolRow* hidden = all.find(name))
        return textResult(switchedOffText(env, *hidden), true);
    }
    return textResult("unknown tool: " + std::string(name), true);
  }
  static const json::Value empty = json::Value::object();
  // Anything but an object is replaced by an empty one, so a tool's own function can rely on
  // getting an object. The replacement is static, so the reference stays valid.
  const json::Value& a = args.is_object() ? args : empty;
  // Both paths end in withStructuredContent, so a tool's own function returns plain text and need
  // not fill in the structured part.
  if (row->run) return withStructuredContent(*row, row->run(env, a));
  return withStructuredContent(*row, commonResult(runMapped(env, *row, a)));
}

}  // namespace orv::mcp
