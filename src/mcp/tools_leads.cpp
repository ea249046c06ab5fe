// Tools 136-163: the lead finder (companies, contacts, search jobs, the bot's
// settings, logs and runs) and requests for quotation (136-154), and the
// company mailbox with the sending of plain and RFQ e-mails (155-163).
#include "mcp/catalogue.h"

namespace orv::mcp {
namespace {

// The shapes of the answers that tools also give as structured content. Only
// the members assistants rely on are typed; others may come along.
constexpr const char* kLeadCompanies =
    R"({"type":"array","items":{"type":"object","properties":{"_id":{"type":"string"},)"
    R"("name":{"type":"string"},"domain":{"type":"string"},"industry":{"type":"string"},)"
    R"("status":{"type":"string"},"contactCount":{"type":"number"}},"required":["_id","name"]}})";
// This is already the schema of the whole list, so it goes to answers() without a further wrapper.
// The adjacent string pieces join into one JSON text: a comma between two members has to stand at
// the end of one piece or the start of the next. Only _id and name are required, so a contact
// without an e-mail address or a company still fits.
constexpr const char* kLeadContacts =
    R"({"type":"array","items":{"type":"object","properties":{"_id":{"type":"string"},)"
    R"("companyId":{"type":"string"},"companyName":{"type":"string"},"name":{"type":"string"},)"
    R"("title":{"type":"string"},"email":{"type":"string"}},"required":["_id","name"]}})";

// A short name for the rows below, where whole numbers such as limit, days and employeeCount use
// it.
constexpr Type Int = Type::Integer;

// Shared by sendEmail and sendRfq. The query string is part of the constant, so both ask for the
// answer in the same format and cannot drift apart.
constexpr const char* kSendRoute = "/api/email/send?format=json";

// Reads an argument that must be present in the outgoing mail whatever the caller gave. The
// optional is dereferenced without a test, which relies on Form::Text yielding a value for an
// absent argument as well: sendRfq reads bodyText and accountName this way, and its row requires
// neither.
json::Value textOf(const json::Value& args, const char* key) {
  return *readArg(args, key, Form::Text);
}

// The value of key in an object, copied as it is; null when missing.
json::Value member(const json::Value& object, const char* key) {
  // Looking the key up with find leaves the const object untouched and lets a missing key be an
  // ordinary case. Null is wrapped in json::Value so that both branches of the conditional have
  // the same type.
  auto it = object.find(key);
  return it == object.end() ? json::Value(nullptr) : *it;
}

// The web app sends mail in batches; one tool call is a batch of one.
mcpToolResult sendEmail(const McpEnv& env, const json::Value& args) {
  // Taken out of its JSON value as a plain string because it is used twice: joined with the
  // paragraph tags for bodyHtml, and unchanged for bodyText. A body of "Hello" gives
  // "<p>Hello</p>" and "Hello".
  const std::string body = textOf(args, "body").get<std::string>();
  // A plain mail names its recipient directly in to, whereas an RFQ mail carries a contacts list
  // instead; the same route takes both forms.
  json::Value mail = {
      {"to", textOf(args, "to")},
      {"subject", textOf(args, "subject")},
      {"bodyHtml", "<p>" + body + "</p>"},
      {"bodyText", body},
  };
  // Copy recipients travel in the mail's own cc field, comma-separated as
  // the user gave them, and only when there are any.
  if (auto cc = readArg(args, "cc", Form::TextIfNonEmpty)) mail["cc"] = *cc;
  // The copy recipients have to be in place before this line, because mail is moved into the batch
  // and must not be used afterwards. array() spells out that emails is a list even with one entry,
  // so the request reads {"emails": [{...}]}.
  json::Value batch = {{"emails", json::Value::array({std::move(mail)})}};
  return commonResult(env.client.APIPost(kSendRoute, batch));
}

// One contact per recipient object: its address and name; anything else in
// the list is skipped. Null when there is no recipient object at all.
json::Value rfqContacts(const json::Value& args) {
  // Created as an array, so that contacts.empty() at the end means "no recipient was added".
  json::Value contacts = json::Value::array();
  auto to = args.find("to");
  // The test for end() guards the dereference after it. A to that is missing, or is a single
  // object and not a list, adds no contact and leads to the null below.
  if (to != args.end() && to->is_array())
    for (const auto& r : *to)
      if (r.is_object())
        contacts.push_back({{"to", member(r, "email")}, {"toName", member(r, "name")}});
  // Null stands for "nobody to send to", so callers never see an empty list. Two recipient objects
  // and one bare string give two contacts; a list of strings alone gives null. An object without a
  // name still counts, with toName set to null by member.
  return contacts.empty() ? json::Value(nullptr) : contacts;
}

// Builds one mail for all recipients: the suppliers share the subject, both bodies, the RFQ number
// and the account name, and differ only in their entry in contacts. Three recipients therefore
// make one element in emails with three contacts, not three elements.
mcpToolResult sendRfq(const McpEnv& env, const json::Value& args) {
  // All six members are written on every call. The optional bodyText and accountName are present
  // even when the caller left them out, with whatever textOf gives for a missing argument.
  json::Value mail = {
      {"contacts", rfqContacts(args)},          {"subject", textOf(args, "subject")},
      {"bodyHtml", textOf(args, "bodyHtml")},   {"bodyText", textOf(args, "bodyText")},
      {"rfqNumber", textOf(args, "rfqNumber")}, {"accountName", textOf(args, "accountName")},
  };
  // The RFQ number appears twice in the request, once inside the mail and once beside emails for
  // the batch as a whole. The second is read from args again and not from mail, which has just
  // been moved away. Both come from the same argument and so agree.
  json::Value batch = {{"emails", json::Value::array({std::move(mail)})},
                       {"rfqNumber", textOf(args, "rfqNumber")}};
  // As with a plain mail, nothing is retried or examined here; commonResult turns the client's
  // answer into the tool result.
  return commonResult(env.client.APIPost(kSendRoute, batch));
}

}  // namespace

// The rows follow the course of a lead. Companies are added or found by a search job, wait as
// pending, and are enriched when the bot runs, either on its own or through
// orvik_leads_trigger_run; contacts hang on a company by companyId. The RFQ rows come after that
// and are tied together by rfqNumber, the value that orvik_email_send_rfq in emailTools takes, so
// one number finds both the mails sent and the responses.
std::vector<ToolRow> leadTools() {
  // The Form of an argument decides what happens when it is left out. Optional filters use
  // TextIfNonEmpty and limits use NumberIfPositive, so an empty or zero value does not narrow the
  // query. The contact fields use Text on purpose: each is written on every call, which is why a
  // field left out is stored empty and the row is marked destroys(). That row also sends a fixed
  // source of "manual", which is not among the tool's own arguments. The passThrough rows only
  // list their properties, so those names are the ones the backend receives.
  return {
      // ---- companies ----
      mapped("orvik_leads_companies", Call::AuthQuery, "leadFinder:listCompanies",
             "List lead companies (potential customers and suppliers found by the lead finder), "
             "optionally only those of one status or one source.",
             {arg("statusFilter", Str, Form::TextIfNonEmpty,
                  "Only companies with this status: pending, enriched or skipped."),
              arg("sourceFilter", Str, Form::TextIfNonEmpty,
                  "Only companies from this source: seed, competitor, search or email_scan.")})
          .answers("companies", kLeadCompanies),
      passThrough("orvik_leads_company_create", Call::AuthMutation, "leadFinder:addSeedCompany",
                  "Add a seed company to the lead finder; the bot enriches it later with contacts "
                  "and details. Use when the user names a company to prospect.",
                  {listed("name", Str, "Company name.").required(),
                   listed("domain", Str, "Web domain, for example nordkabel.de."),
                   listed("industry", Str, "Industry, for example automotive wire harnesses."),
                   listed("country", Str, "Country name or code."),
                   listed("description", Str, "What the company does and why it is of interest.")})
          .writes(),
      passThrough(
          "orvik_leads_company_update", Call::AuthMutation, "leadFinder:upsertCompany",
          "Create or replace a lead company with all its fields. Fields left out are "
          "cleared, so pass every known value; confirm with the user first.",
          {listed("name", Str, "Company name; the company to replace is found by it.").required(),
           listed("domain", Str, "Web domain."), listed("industry", Str, "Industry."),
           listed("country", Str, "Country name or code."), listed("city", Str, "City."),
           listed("description", Str, "What the company does."),
           listed("source", Str, "Where it was found: seed, competitor, search or email_scan.")
               .required(),
           listed("status", Str, "Enrichment status: pending, enriched or skipped.").required(),
           listed("contactType", Str,
                  "Whether we would buy_from or sell_to this company, or unknown."),
           listed("regionStatus", Str, "Whether its region is a target, skip or unknown."),
           listed("employeeCount", Int, "Number of employees.")})
          .destroys(),
      mapped("orvik_leads_company_remove", Call::AuthMutation, "leadFinder:removeCompany",
             "Remove a lead company together with all its contacts. Confirm with the user first.",
             {arg("companyId", Str, Form::Text, "Record id of the lead company.").required()})
          .destroys(),
      mapped("orvik_leads_company_status", Call::AuthMutation, "leadFinder:updateCompanyStatus",
             "Set a lead company's status: pending (to be enriched), enriched or skipped.",
             {arg("companyId", Str, Form::Text, "Record id of the lead company.").required(),
              arg("status", Str, Form::Text, "pending, enriched or skipped.").required()})
          .sets(),

      // ---- contacts ----
      mapped("orvik_leads_contacts", Call::AuthQuery, "leadFinder:listContacts",
             "List lead contacts (people at lead companies), optionally of one company or of one "
             "status.",
             {arg("companyId", Str, Form::TextIfNonEmpty, "Only contacts of this lead company."),
              arg("statusFilter", Str, Form::TextIfNonEmpty,
                  "Only contacts with this status: new, contacted, replied or dead.")})
          .answers("contacts", kLeadContacts),
      mapped("orvik_leads_contact_create", Call::AuthMutation, "leadFinder:upsertContact",
             "Create or update a contact at a lead company. Every field is written: a field left "
             "out is stored empty, so pass all known values when updating.",
             {arg("companyId", Str, Form::Text, "Record id of the lead company.").required(),
              arg("firstName", Str, Form::Text, "First name.").required(),
              arg("lastName", Str, Form::Text, "Last name.").required(),
              arg("email", Str, Form::Text, "E-mail address."),
              arg("title", Str, Form::Text, "Job title, for example Purchasing Manager."),
              arg("phone", Str, Form::Text, "Phone number."),
              arg("linkedinUrl", Str, Form::Text, "LinkedIn profile URL."),
              arg("contactType", Str, Form::Text, "buy_from, sell_to or unknown.")},
             {{"source", "manual"}})
          .destroys(),

      // ---- search jobs, bot ----
      passThrough(
          "orvik_leads_search_create", Call::AuthMutation, "leadFinder:upsertSearchJob",
          "Create a lead search job: the lead finder looks for companies matching the "
          "query, industry and country on its next run.",
          {listed("query", Str, "What to search for, for example \"wire harness manufacturer\".")
               .required(),
           listed("industry", Str, "Industry to limit the search to."),
           listed("country", Str, "Country to limit the search to.")})
          .sets(),
      mapped("orvik_leads_email_scans", Call::AuthQuery, "leadFinder:listEmailScans",
             "List e-mails the lead finder scanned for new companies and contacts.",
             {arg("limit", Int, Form::NumberIfPositive, "How many to list (default 50).")}),
      mapped("orvik_leads_config_get", Call::AuthQuery, "leadFinder:getConfig",
             "The lead finder bot's settings: whether it runs, how often, and whether it scans "
             "e-mails and how many days back."),
      passThrough(
          "orvik_leads_config_save", Call::AuthMutation, "leadFinder:saveConfig",
          "Save the lead finder bot's settings. Confirm the new values with the user first.",
          {listed("enabled", Bool, "Whether the bot runs on its own.").required(),
           listed("pollIntervalMinutes", Int, "Minutes between runs.").required(),
           listed("emailScanEnabled", Bool, "Whether received e-mails are scanned for leads."),
           listed("emailScanDaysBack", Int, "How many days of e-mail a scan covers.")})
          .sets(),
      mapped("orvik_leads_logs", Call::AuthQuery, "leadFinder:listLogs",
             "Log lines of the lead finder bot, optionally of one run.",
             {arg("runId", Str, Form::TextIfNonEmpty, "Only lines of this run."),
              arg("limit", Int, Form::NumberIfPositive, "How many lines to list.")}),
      mapped("orvik_leads_pending", Call::AuthQuery, "leadFinder:getPendingCompanies",
             "Lead companies waiting for enrichment by the bot."),
      mapped("orvik_leads_trigger_run", Call::LeadFinderPost, "/run",
             "Start a run of the lead finder bot now: it searches the web for the pending "
             "companies and search jobs and stores what it finds.")
          .reachesOut(),

      // ---- requests for quotation ----
      mapped("orvik_rfq_responses", Call::AuthQuery, "dashboard:listRfqResponsesCli",
             "Supplier quote responses extracted from RFQ e-mails: prices, supplier, payment and "
             "delivery terms, optionally of one RFQ number.",
             {arg("rfqNumber", Str, Form::TextIfNonEmpty,
                  "Only responses to this RFQ, for example RFQ-20260312-1234."),
              arg("limit", Int, Form::NumberIfPositive, "How many to list (default 50).")}),
      mapped("orvik_rfq_preparations", Call::AuthQuery, "dashboard:listRfqPrepsCli",
             "RFQ preparations: bills of materials extracted from customer drawings, ready to be "
             "priced and sent to suppliers.",
             {arg("limit", Int, Form::NumberIfPositive, "How many to list (default 20).")}),
      mapped("orvik_rfq_preparation_get", Call::AuthQuery, "dashboard:getRfqPrepCli",
             "One RFQ preparation in full: its BOM, the price matches found, the suggested "
             "suppliers and the items that still need quotes.",
             {arg("prepId", Str, Form::Text, "Record id of the RFQ preparation.").required()}),
      mapped("orvik_rfq_email_logs", Call::AuthQuery, "dashboard:listRfqEmailLogsCli",
             "Sent RFQ e-mails (the audit trail), optionally of one RFQ number.",
             {arg("rfqNumber", Str, Form::TextIfNonEmpty, "Only e-mails of this RFQ."),
              arg("limit", Int, Form::NumberIfPositive, "How many to list (default 50).")}),
      mapped("orvik_price_compare", Call::AuthQuery, "dashboard:comparePricesCli",
             "Compare the prices of one material across all supplier quotes and the purchase "
             "order history. Use for \"en ucuz kim veriyor?\" or \"who quoted best for "
             "KBL-0001?\".",
             {arg("materialCode", Str, Form::Text, "Material code.").required()}),

  };
}

// Reading and sending meet here. Mapped rows query the mailbox the platform has stored, and
// orvik_email_sync refreshes it in the background, so a mail that has just arrived shows up only
// after a sync has finished. The two sending tools go through sendEmail and sendRfq, which read
// their arguments themselves: a property renamed in such a row has to be renamed in its function
// as well.
std::vector<ToolRow> emailTools() {
  // orvik_email_inbox and orvik_email_search are two views of the same query,
  // dashboard:listInboxEmails. The search tool requires its keyword, sends it under the name
  // search and fixes the limit: a query of "copper" goes out as search "copper" with limit 100,
  // plus folder when one is given. A change to what that backend query accepts therefore touches
  // both rows. The sending rows carry both sends() and reachesOut(), while orvik_email_sync
  // carries reachesOut() alone, as it contacts the mail service without sending a message.
  return {
      mapped("orvik_email_inbox", Call::AuthQuery, "dashboard:listInboxEmails",
             "List received or sent e-mails of the company mailbox, newest first.",
             {arg("folder", Str, Form::TextIfNonEmpty, "inbox, sent or all (default all).")
                  .oneOf({"inbox", "sent", "all"}),
              arg("search", Str, Form::TextIfNonEmpty,
                  "Only mails whose subject, sender or preview hold this text."),
              arg("limit", Int, Form::NumberIfPositive, "How many to list (default 50).")}),
      mapped("orvik_email_search", Call::AuthQuery, "dashboard:listInboxEmails",
             "Search e-mails whose subject, sender or body preview match a keyword; gives at "
             "most 100 mails.",
             {arg("query", Str, Form::Text, "The keyword.").required().to("search"),
              arg("folder", Str, Form::TextIfNonEmpty, "inbox, sent or all (default all).")
                  .oneOf({"inbox", "sent", "all"})},
             {{"limit", 100}}),
      mapped("orvik_email_get", Call::AuthQuery, "dashboard:getInboxEmail",
             "One e-mail in full: headers, body and attachments list.",
             {arg("emailId", Str, Form::Text, "Record id of the e-mail.").required()}),
      mapped("orvik_email_sync", Call::SitePost, "/mobile/email/sync",
             "Start a synchronisation with the company's Office 365 mailbox, fetching new "
             "received and sent mails. It runs in the background; list the mails again after a "
             "minute.")
          .reachesOut(),
      mapped("orvik_email_tasks", Call::AuthQuery, "dashboard:listEmailTasks",
             "Action items the platform extracted from e-mails: quotations awaiting a reply, "
             "documents to review, follow-ups and approvals."),
      ownLogic("orvik_email_send",
               "Send a plain e-mail from the company's Office 365 account. The body is plain "
               "text; it is sent as one HTML paragraph and as text. Show the user the recipient, "
               "subject and body and get a confirmation before sending.",
               {listed("to", Str, "Recipient address.").required(),
                listed("subject", Str, "Subject line.").required(),
                listed("body", Str, "Message text.").required(),
                listed("cc", Str, "Copy recipients, comma-separated.")},
               sendEmail)
          .sends()
          .reachesOut(),
      ownLogic("orvik_email_send_rfq",
               "Send a request for quotation by e-mail, with an HTML body and tracking by RFQ "
               "number, to one or more suppliers. Show the user the recipients, subject and body "
               "and get a confirmation before sending.",
               {listed("to", List, "Recipients: objects with email, name and accountName.")
                    .of(Type::Object)
                    .required(),
                listed("subject", Str, "Subject line.").required(),
                listed("bodyHtml", Str, "Message as HTML.").required(),
                listed("bodyText", Str, "Message as plain text."),
                listed("rfqNumber", Str, "RFQ number the replies are tracked by.").required(),
                listed("accountName", Str, "Supplier account the RFQ is for.")},
               sendRfq)
          .sends()
          .reachesOut(),
      mapped("orvik_rfq_pending", Call::AuthQuery, "dashboard:listPendingRfqs",
             "Sent RFQs that have no supplier response yet."),
      mapped("orvik_email_awaiting_reply", Call::AuthQuery, "dashboard:listEmailsAwaitingReply",
             "Important e-mails not yet answered (marketing and notifications are filtered "
             "out), oldest first.",
             {arg("days", Int, Form::NumberIfPositive, "How many days to look back (default 14)."),
              arg("folder", Str, Form::TextIfNonEmpty,
                  "inbox (default): received mails we have not answered; sent: our mails nobody "
                  "has answered.")}),
  };
}

}  // namespace orv::mcp
