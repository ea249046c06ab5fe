#include "interactive/phrases.h"

#include <cstdint>

#include "util/strings.h"

namespace orv::interactive {

const std::vector<PhraseRule>& phrase_rules() {
  // Built on first use: the table costs nothing to commands that never chat.
  static const std::vector<PhraseRule> rules = {
      {{"materials", "mat list", "list materials", "show materials"},
       Action::Query,
       "dashboard:listMaterials"},
      {{"material ", "mat "},
       Action::Query,
       "dashboard:searchMaterials",
       "query",
       {"material", "mat"}},
      {{"search materials ", "search mat "},
       Action::Query,
       "dashboard:searchMaterials",
       "query",
       {"search materials", "search mat"}},
      {{"recipes", "bom", "list recipes"}, Action::Query, "dashboard:listRecipes"},
      {{"sales orders", "so list", "list sales", "show sales"},
       Action::Query,
       "dashboard:listSalesOrders"},
      {{"production orders", "po list", "list production", "show production"},
       Action::Query,
       "dashboard:listProductionOrders"},
      {{"purchase orders", "pur list", "list purchase", "show purchase"},
       Action::Query,
       "dashboard:listPurchaseOrders"},
      {{"invoices", "inv list", "list invoices", "show invoices"},
       Action::Query,
       "dashboard:listInvoices"},
      {{"invoice lines ", "inv lines "},
       Action::Query,
       "dashboard:listInvoiceLines",
       "invoiceRef",
       {"invoice lines", "inv lines"}},
      {{"invoice payments ", "inv payments "},
       Action::Query,
       "dashboard:listInvoicePayments",
       "invoiceRef",
       {"invoice payments", "inv payments"}},
      {{"accounts", "acc list", "list accounts", "show accounts"},
       Action::Query,
       "dashboard:listAccounts"},
      {{"account ", "acc "},
       Action::Query,
       "dashboard:searchAccounts",
       "query",
       {"account", "acc"}},
      {{"employees", "emp list", "list employees"}, Action::Query, "dashboard:listEmployees"},
      // "sync" alone must not swallow the sync phrases of later rules.
      {{"sync", "erp sync", "trigger sync"},
       Action::ErpSync,
       {},
       {},
       {},
       {"sync status", "sync runs", "sync logs", "sync email"}},
      {{"sync status", "erp status", "agent status", "health"}, Action::AgentHealth},
      {{"erp check", "check erp", "connectivity"}, Action::ErpCheck},
      {{"sync runs", "erp runs"}, Action::Query, "dashboard:listSyncRuns"},
      {{"sync logs", "erp logs"}, Action::Query, "syncEvents:listSyncLogLines"},
      {{"checklist templates", "cl templates"}, Action::Query, "checklists:listTemplates"},
      {{"checklist runs", "cl runs"}, Action::Query, "checklists:listRuns"},
      {{"concerns", "quality concerns"}, Action::SiteGet, "/mobile/concerns"},
      {{"leads", "lead companies", "list leads"}, Action::Query, "leadFinder:listCompanies"},
      {{"contacts", "lead contacts"}, Action::Query, "leadFinder:listContacts"},
      {{"inbox", "emails", "mail", "show inbox"}, Action::Query, "dashboard:listInboxEmails"},
      {{"email sync", "sync email"}, Action::EmailSync},
      {{"wiki pages", "wiki", "knowledge base"}, Action::SiteGet, "/mobile/wiki/pages"},
      {{"machines", "list machines"}, Action::Query, "manufacturing:listMachines"},
      {{"ls ", "files ls ", "dir "}, Action::FileList, {}, "path", {"ls", "files ls", "dir"}},
      {{"chat topics", "topics"}, Action::Query, "dashboard:listChatTopics"},
      {{"certificates", "certs"}, Action::SiteGet, "/mobile/certificates"},
      {{"calibration", "cal overdue"}, Action::SiteGet, "/mobile/calibration/overdue"},
      {{"rates", "currency", "exchange"}, Action::Query, "dashboard:listCurrencyRates"},
      {{"supplier codes", "sup codes"}, Action::Query, "dashboard:listSupplierMaterialCodes"},
      {{"query "}, Action::RawQuery},
      {{"mutation "}, Action::RawMutation},
  };
  return rules;
}

const PhraseRule* match_rule(std::string_view lower_line) {
  for (const auto& rule : phrase_rules()) {
    bool skip = false;
    for (auto ex : rule.excluded) skip = skip || starts_with(lower_line, ex);
    if (skip) continue;
    for (auto phrase : rule.phrases) {
      if (starts_with(lower_line, phrase)) return &rule;
    }
  }
  return nullptr;
}

std::string extractArg(std::string_view line, const std::vector<std::string_view>& keywords) {
  const std::string lower = to_lower(line);
  for (auto kw : keywords) {
    if (starts_with(lower, kw) && lower.size() > kw.size() && lower[kw.size()] == ' ')
      return trim_space(line.substr(kw.size() + 1));
    if (starts_with(lower, kw)) return trim_space(line.substr(kw.size()));
  }
  return std::string(line);
}

RawCall split_raw_call(std::string_view rest) {
  RawCall call;
  const auto blank = rest.find(' ');
  call.fn = std::string(rest.substr(0, blank));
  if (blank != std::string_view::npos) {
    call.has_args_text = true;
    call.args_text = std::string(rest.substr(blank + 1));
  }
  return call;
}

namespace {

struct HelpLine {
  std::string_view form;
  std::string_view text;
};

struct HelpSection {
  std::string_view heading;
  std::vector<HelpLine> lines;
};

constexpr size_t kFormWidth = 28;

}  // namespace

std::string chat_help_text() {
  static const std::vector<HelpSection> sections = {
      {"DATA",
       {{"materials / mat list", "List all materials"},
        {"material <query>", "Search materials"},
        {"recipes / bom", "List recipes (BOM)"},
        {"sales orders / so list", "List sales orders"},
        {"production orders / po list", "List production orders"},
        {"purchase orders / pur list", "List purchase orders"},
        {"invoices / inv list", "List invoices"},
        {"invoice lines <ref>", "Show invoice lines"},
        {"invoice payments <ref>", "Show invoice payments"},
        {"accounts / acc list", "List accounts"},
        {"account <query>", "Search accounts"},
        {"employees / emp list", "List employees"},
        {"rates / currency", "Show exchange rates"},
        {"supplier codes", "List supplier material codes"}}},
      {"ERP SYNC",
       {{"sync / trigger sync", "Trigger ERP sync"},
        {"sync status / health", "Agent health check"},
        {"erp check", "ERP connectivity test"},
        {"sync runs", "List sync runs"},
        {"sync logs", "View sync logs"}}},
      {"QUALITY",
       {{"checklist templates", "List checklist templates"},
        {"checklist runs", "List checklist runs"},
        {"concerns", "List quality concerns"},
        {"calibration", "Overdue calibrations"},
        {"certificates", "List certificates"}}},
      {"LEADS & EMAIL",
       {{"leads / lead companies", "List lead companies"},
        {"contacts", "List lead contacts"},
        {"inbox / emails / mail", "List inbox emails"},
        {"email sync", "Trigger email sync"}}},
      {"COLLABORATION",
       {{"wiki / wiki pages", "List wiki pages"},
        {"chat topics / topics", "List chat topics"},
        {"machines", "List machines"}}},
      {"FILES", {{"ls <path>", "Browse file server"}}},
      {"RAW",
       {{"query <fn> [json-args]", "Run any Convex query"},
        {"mutation <fn> [json-args]", "Run any Convex mutation"}}},
      {"OTHER",
       {{"whoami", "Show current user"},
        {"help / ?", "This help message"},
        {"quit / exit / q", "Exit interactive mode"}}},
  };
  std::string out = "\nAvailable commands:\n";
  for (const auto& section : sections) {
    out += "\n  ";
    out += section.heading;
    out += '\n';
    for (const auto& line : section.lines) {
      std::string form(line.form);
      if (form.size() < kFormWidth) form.append(kFormWidth - form.size(), ' ');
      out += "    " + form;
      out += line.text;
      out += '\n';
    }
  }
  return out;
}

}  // namespace orv::interactive
