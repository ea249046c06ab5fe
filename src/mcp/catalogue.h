// The tool catalogue: one row per tool with its name, description, input
// schema and how a call becomes a backend request. Most rows are mapped:
// their properties name the argument form that fills each request key, and
// the row names the one backend call. Rows with logic of their own carry a
// function instead.
//
// The catalogue is a concatenation of blocks, one per domain file, in the
// fixed order assistants see in tools/list (see catalogue.cpp).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/credentials.h"
#include "mcp/arg_forms.h"
#include "mcp/protocol.h"

namespace orv::mcp {

enum class Type { String, Number, Integer, Boolean, Array, Object };
// Short names for the tables of tool rows.
inline constexpr Type Str = Type::String;
inline constexpr Type Num = Type::Number;
inline constexpr Type Bool = Type::Boolean;
inline constexpr Type List = Type::Array;
inline constexpr Type Obj = Type::Object;

// One property of a tool's input schema, and how it reaches the request.
struct Prop {
  std::string name;
  Type type = Type::String;
  std::string description;
  std::optional<Form> form;  // nothing: listed in the schema, never sent
  std::string key;           // request key when it differs from the name
  bool isRequired = false;
  std::vector<std::string> enumValues;
  Type items = Type::String;  // element type of an array

  Prop required() && {
    isRequired = true;
    return std::move(*this);
  }
  Prop to(std::string request_key) && {
    key = std::move(request_key);
    return std::move(*this);
  }
  Prop oneOf(std::vector<std::string> values) && {
    enumValues = std::move(values);
    return std::move(*this);
  }
  Prop of(Type element) && {
    items = element;
    return std::move(*this);
  }
  const std::string& requestKey() const { return key.empty() ? name : key; }
};

// A property sent by the given form.
inline Prop arg(std::string name, Type type, Form form, std::string description) {
  Prop p;
  p.name = std::move(name);
  p.type = type;
  p.form = form;
  p.description = std::move(description);
  return p;
}
// A property the schema lists but the request leaves out (or own logic reads).
inline Prop listed(std::string name, Type type, std::string description) {
  Prop p;
  p.name = std::move(name);
  p.type = type;
  p.description = std::move(description);
  return p;
}

// The backend call of a mapped row.
enum class Call {
  AuthQuery,         // target: function path; request: argument object
  AuthMutation,      // the same
  SiteGet,           // target: route; request: query parameters
  SitePost,          // target: route; request: JSON body
  APIGet,            // as SiteGet, on the web app
  APIPost,           // as SitePost, on the web app
  AgentGet,          // target: route; secret
  AgentPost,         // target: route; secret; JSON body
  ServiceGet,        // port, route, secret
  ServicePost,       // port, route, secret; JSON body
  LeadFinderPost,    // route; JSON body
  ERPNextAgentPost,  // route; JSON body
};

using ToolFn = std::function<mcpToolResult(const McpEnv& env, const json::Value& args)>;

// What a tool does to the platform's data; clients read it from the tool's
// annotations to decide when to ask the user before acting. The rule the
// annotations follow (annotations() applies it, a test checks every row):
// - a tool that only reads is readOnly, and nothing else is said of it;
// - a tool that deletes, removes, cancels or overwrites (Destroys), that
//   sends to people or runs any change it is given (Sends), or that writes
//   to a system outside the platform (openWorld and not reading) is
//   destructive: none of these can be taken back by the platform;
// - a tool that talks to a system outside the platform (ERPNext, mail, the
//   web, the print spooler, the download server) is openWorld.
enum class Effect {
  FromCall,  // reads for AuthQuery and the GET calls, writes for the rest
  Reads,     // only reads (for rows with logic of their own)
  Writes,    // creates or changes; a repeat may change more
  Sets,      // changes, but a repeat with the same arguments changes nothing more
  Destroys,  // deletes or overwrites what was there
  Sends,     // sends to people, or runs whatever change it is given; a repeat does it again
};

// The parts of the catalogue a server can be limited to. Every row belongs
// to exactly one; the block table in catalogue.cpp says which.
enum class Domain {
  System,
  Materials,
  Orders,
  Finance,
  Labels,
  Quality,
  ShopFloor,
  Leads,
  Email,
  Knowledge,
  Services,
  Admin,
  ERPNext,
};
std::string_view domainName(Domain d);  // "system", "materials", "shopfloor", ...
std::optional<Domain> domainFromName(std::string_view name);
const std::vector<Domain>& allDomains();

// A tool whose answer has a fixed shape also gives it as structured content
// (for clients that read it): the backend's JSON under `key`, described by
// `schema`, a JSON Schema as compact text written next to the row.
struct Output {
  std::string key;
  std::string schema;
};

// Schemas of answers made of others: a list of items, or a record that may
// be null (a code or number that names none).
std::string schemaListOf(std::string_view item);
std::string schemaOrNull(std::string_view schema);

struct ToolRow {
  std::string name;
  std::string description;
  std::vector<Prop> props;

  Domain domain = Domain::System;  // set by the block table
  Effect effect = Effect::FromCall;
  bool openWorld = false;  // reaches beyond the company's own platform (mail, web, ERPNext)
  std::string title;       // empty: made from the name

  ToolRow reads() && { return std::move(*this).with(Effect::Reads); }
  ToolRow writes() && { return std::move(*this).with(Effect::Writes); }
  ToolRow sets() && { return std::move(*this).with(Effect::Sets); }
  ToolRow destroys() && { return std::move(*this).with(Effect::Destroys); }
  ToolRow sends() && { return std::move(*this).with(Effect::Sends); }
  ToolRow reachesOut() && {
    openWorld = true;
    return std::move(*this);
  }
  ToolRow titled(std::string text) && {
    title = std::move(text);
    return std::move(*this);
  }
  std::optional<Output> output;
  ToolRow answers(std::string key, std::string schema) && {
    output = Output{std::move(key), std::move(schema)};
    return std::move(*this);
  }

  // Mapped rows.
  Call call = Call::AuthQuery;
  std::string target;
  int port = 0;                      // ServiceGet, ServicePost
  std::optional<Credential> secret;  // Agent*/Service*: bearer secret, none when unset
  std::vector<std::pair<std::string, json::Value>> constants;  // always added

  bool passesArguments = false;  // the request is the argument object as given

  // Rows with logic of their own; when set, the fields above are not used.
  ToolFn run;

 private:
  ToolRow with(Effect e) && {
    effect = e;
    return std::move(*this);
  }
};

// Whether a row only reads: its effect says so, or it follows its call and the
// call is a query or a GET. Rows with logic of their own must say Reads.
bool readsOnly(const ToolRow& row);
// The MCP tool annotations of a row: title, readOnlyHint, destructiveHint,
// idempotentHint, openWorldHint.
json::Value annotations(const ToolRow& row);

// A mapped row.
ToolRow mapped(std::string name, Call call, std::string target, std::string description,
               std::vector<Prop> props = {},
               std::vector<std::pair<std::string, json::Value>> constants = {});
// A mapped row whose request is the call's whole argument object as the
// assistant gave it: extra keys included, none renamed, added or tested.
ToolRow passThrough(std::string name, Call call, std::string target, std::string description,
                    std::vector<Prop> props);
// A row with logic of its own.
ToolRow ownLogic(std::string name, std::string description, std::vector<Prop> props, ToolFn run);

// The compact input schema of a row: type object, properties, required list.
std::string inputSchema(const ToolRow& row);
// The output schema of a row that declares one (an object holding the
// answer under its key); empty otherwise.
std::string outputSchema(const ToolRow& row);
// The result with its structured content added when the row declares a
// shape and the result is a successful answer of JSON text.
mcpToolResult withStructuredContent(const ToolRow& row, mcpToolResult result);

// The request a mapped row builds from the arguments: the object of sent keys
// (constants included), or nothing when the row sends no keys at all, in
// which case the call is made without arguments (or body).
std::optional<json::Value> buildRequest(const ToolRow& row, const json::Value& args);

// The common result step: the backend's text unchanged, or the error's text
// with the error flag.
mcpToolResult commonResult(const Result<Bytes>& answer);

class Catalogue {
 public:
  // Rows in catalogue order; names must be unique (throws otherwise).
  explicit Catalogue(std::vector<ToolRow> rows);

  const std::vector<ToolRow>& rows() const { return m_rows; }
  const ToolRow* find(std::string_view name) const;
  // The "tools" array of tools/list as compact JSON, made once.
  const std::string& listing() const { return m_listing; }

 private:
  std::vector<ToolRow> m_rows;
  std::unordered_map<std::string_view, size_t> m_index;
  std::string m_listing;
};

// The program's catalogue, built on first use.
const Catalogue& programCatalogue();

// What a server offers: the tools of some domains (none named: all) and,
// when readOnly, only those that only read.
struct ToolSelection {
  std::vector<Domain> domains;
  bool readOnly = false;
  bool everything() const { return domains.empty() && !readOnly; }
};
// "materials,orders" as domains; an unknown name is an error that lists the
// valid ones.
Result<std::vector<Domain>> parseToolsets(std::string_view commaList);
// The selected rows of `all`, in catalogue order.
Catalogue selectTools(const Catalogue& all, const ToolSelection& selection);

// The listing as records, in catalogue order.
std::vector<mcpTool> getMCPTools(const McpEnv& env);

// Runs one tool found by its exact name; "unknown tool: <name>" otherwise.
mcpToolResult callMCPTool(const McpEnv& env, std::string_view name, const json::Value& args);

// ---- blocks, in catalogue order ----
// Each block holds the rows of one domain; a group that spans two domains is
// two blocks.------------------------------------------------
// Later groups slot in between as further blocks at the positions they hold.

std::vector<ToolRow> manufacturingPlanTools();  // 0                   tools_materials.cpp
std::vector<ToolRow> systemTools();             // 1-3 ping, version, update   tools_system.cpp
std::vector<ToolRow> materialsTools();          // 4-31 materials .. prices   tools_materials.cpp
std::vector<ToolRow> commodityTools();          // 32-38 commodity prices, weights  tools_orders.cpp
std::vector<ToolRow> analyticsTools();          // 44-58 analytics                tools_orders.cpp
std::vector<ToolRow> stockBulkTools();          // 59 stock of many materials     tools_orders.cpp
std::vector<ToolRow> orderTools();              // 60-64 sales, production, purchase orders
std::vector<ToolRow> financeTools();            // 65-71 invoices, debts, balances, rates
std::vector<ToolRow> accountTools();            // 72-73 accounts                 tools_orders.cpp
std::vector<ToolRow> employeeTools();           // 74-75 employees                tools_orders.cpp
std::vector<ToolRow> labelTools();              // 76-77 label printing       tools_labels.cpp
std::vector<ToolRow> boxTools();                // 78-82 box life             tools_shopfloor.cpp
std::vector<ToolRow> qualityTools();        // 83-90 checklists .. inspections  tools_shopfloor.cpp
std::vector<ToolRow> shopFloorTools();      // 91-121 machines .. manufacturing time
std::vector<ToolRow> bankBalanceTools();    // 178-179 bank balances      tools_orders.cpp
std::vector<ToolRow> projectTools();        // 122-127 projects, documents  tools_knowledge.cpp
std::vector<ToolRow> leadTools();           // 136-154 leads, RFQs         tools_leads.cpp
std::vector<ToolRow> emailTools();          // 155-163 e-mail              tools_leads.cpp
std::vector<ToolRow> knowledgeTools();      // 164-177 files .. hints      tools_knowledge.cpp
std::vector<ToolRow> agentServiceTools();   // 39-43 agent services       tools_services.cpp
std::vector<ToolRow> labelTools();          // 76-77 label printing       tools_labels.cpp
std::vector<ToolRow> syncBackupTools();     // 128-135 ERP sync, backup   tools_services.cpp
std::vector<ToolRow> adminTools();          // 180-191 org, users, fns    tools_services.cpp
std::vector<ToolRow> erpnextRecordTools();  // 192-226 ERPNext records    tools_erpnext.cpp
std::vector<ToolRow> webhookReportTools();  // 227-239 webhooks, reports  tools_services.cpp
std::vector<ToolRow> erpnextSyncTools();    // 240-243 ERPNext sync agent tools_erpnext.cpp

}  // namespace orv::mcp
