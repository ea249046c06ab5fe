// A small ERPNext: /api/resource/<DocType>[/<name>] with list fields, filters
// and paging, document CRUD, and the logged-user method. Every request needs
// "Authorization: token KEY:SECRET".
#include <cstdio>

#include "internal.h"

namespace orv::sandbox {

namespace {

const std::string kResource = "/api/resource/";

// Builds the error body shared by the handlers here. The type appears alone and again as a prefix:
// DoesNotExistError with message "x" gives the exception text
// "frappe.exceptions.DoesNotExistError: x".
void frappe_error(httplib::Response& res, int status, const char* type,
                  const std::string& message) {
  reply_json(res, status,
             {{"exc_type", type},
              {"exception", std::string("frappe.exceptions.") + type + ": " + message},
              {"message", message}});
}

// The field a new document takes its name from, or empty for numbered names.
const char* name_field(const std::string& doctype) {
  if (doctype == "Item") return "item_code";
  if (doctype == "Customer") return "customer_name";
  if (doctype == "Supplier") return "supplier_name";
  if (doctype == "Company") return "company_name";
  return "";
}

// The one field a create request must fill in. Doctypes without a rule of their own fall back to
// their naming field, and an empty result means nothing is required.
const char* mandatory_field(const std::string& doctype) {
  if (doctype == "Sales Order") return "customer";
  if (doctype == "Purchase Order") return "supplier";
  if (doctype == "Work Order") return "production_item";
  if (doctype == "BOM") return "item";
  if (doctype == "Employee") return "first_name";
  return name_field(doctype);
}

// Formats n as a zero-padded document name: 7 for a Sales Order gives SAL-ORD-2024-00007, and 3
// for a BOM of item BOLT gives BOM-BOLT-003. The %.40s limits keep request-supplied text within
// buf. The name may already be in use, so the caller checks that.
std::string numbered_name(long n, const std::string& doctype, const json& doc) {
  char buf[96];
  if (doctype == "Sales Order")
    std::snprintf(buf, sizeof buf, "SAL-ORD-2024-%05ld", n);
  else if (doctype == "Purchase Order")
    std::snprintf(buf, sizeof buf, "PUR-ORD-2024-%05ld", n);
  else if (doctype == "Work Order")
    std::snprintf(buf, sizeof buf, "MFG-WO-2024-%05ld", n);
  else if (doctype == "Employee")
    std::snprintf(buf, sizeof buf, "HR-EMP-%05ld", n);
  else if (doctype == "BOM")
    std::snprintf(buf, sizeof buf, "BOM-%.40s-%03ld", doc.value("item", "X").c_str(), n);
  else
    std::snprintf(buf, sizeof buf, "%.40s-%05ld", doctype.c_str(), n);
  return buf;
}

// Case-insensitive LIKE in which % is a wildcard only at either end; elsewhere it is an ordinary
// character. "%bolt%" searches inside the text, "%bolt" tests the ending, "bolt%" the beginning,
// and "bolt" needs equality.
bool like(const std::string& text, std::string pattern) {
  bool lead = !pattern.empty() && pattern.front() == '%';
  // The size test keeps a lone "%" from being stripped twice. It counts as leading only, leaving
  // an empty suffix that every text ends with.
  bool trail = pattern.size() > 1 && pattern.back() == '%';
  if (lead) pattern.erase(0, 1);
  if (trail) pattern.pop_back();
  std::string t = to_lower(text), p = to_lower(pattern);
  if (lead && trail) return t.find(p) != std::string::npos;
  if (lead) return t.size() >= p.size() && t.compare(t.size() - p.size(), p.size(), p) == 0;
  if (trail) return starts_with(t, p);
  return t == p;
}

// Tests one condition against one document. An operator not handled below, or an ordering between
// values that aren't both numbers, matches nothing.
bool matches(const json& doc, const std::string& field, const std::string& op, const json& value) {
  auto it = doc.find(field);
  // A missing field is compared as null, so "=" null finds documents without the field and "!="
  // "x" accepts them too.
  json v = it == doc.end() ? json(nullptr) : *it;
  if (op == "=") return v == value;
  if (op == "!=") return v != value;
  if (op == "like") return v.is_string() && value.is_string() && like(v, value);
  if (v.is_number() && value.is_number()) {
    double a = v.get<double>(), b = value.get<double>();
    if (op == ">") return a > b;
    if (op == "<") return a < b;
    if (op == ">=") return a >= b;
    if (op == "<=") return a <= b;
  }
  if (op == "in" && value.is_array())
    for (const auto& x : value)
      if (x == v) return true;
  return false;
}

// One parsed filter; op is stored in lower case, the form matches() compares with.
struct Condition {
  std::string field, op;
  json value;
};

// Filters as ERPNext takes them: [[field, op, value], ...] (optionally with
// the doctype first) or {field: value | [op, value]}.
std::optional<std::vector<Condition>> parse_filters(const std::string& text) {
  std::vector<Condition> out;
  // No filter text gives an empty list, which lets every document through; nullopt is kept for
  // input that can't be read.
  if (text.empty()) return out;
  auto f = parse_json(text);
  if (!f) return std::nullopt;
  if (f->is_object()) {
    for (auto& [k, v] : f->items()) {
      // A two-element array starting with a string is taken as operator and value, so {"qty":
      // [">", 5]} means qty > 5. Other values are tested for equality.
      if (v.is_array() && v.size() == 2 && v[0].is_string())
        out.push_back({k, to_lower(v[0].get<std::string>()), v[1]});
      else
        out.push_back({k, "=", v});
    }
    return out;
  }
  if (!f->is_array()) return std::nullopt;
  for (const auto& c : *f) {
    if (!c.is_array() || c.size() < 3) return std::nullopt;
    // With four or more elements the first is the doctype and is skipped: ["Item", "item_code",
    // "=", "A"] is read from index 1, ["item_code", "=", "A"] from index 0.
    size_t at = c.size() >= 4 ? 1 : 0;
    if (!c[at].is_string() || !c[at + 1].is_string()) return std::nullopt;
    out.push_back({c[at].get<std::string>(), to_lower(c[at + 1].get<std::string>()), c[at + 2]});
  }
  return out;
}

// Cuts a document down to the requested fields. Absent ones come back as null, entries that aren't
// strings are ignored, and "*" returns the whole document.
json pick(const json& doc, const json& fields) {
  json out = json::object();
  for (const auto& f : fields) {
    if (!f.is_string()) continue;
    if (f == "*") return doc;
    auto it = doc.find(f.get<std::string>());
    out[f.get<std::string>()] = it == doc.end() ? json(nullptr) : *it;
  }
  return out;
}

// Parses and checks all parameters first, then filters, skips and limits in one pass under the
// lock. It takes st.mu itself, so the caller must not be holding it.
void list_docs(State& st, const std::string& doctype, const httplib::Request& req,
               httplib::Response& res) {
  auto params = query_params(req);
  auto param = [&](const char* key) {
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
  };
  json fields = json::array({"name"});
  if (params.count("fields")) {
    auto f = parse_json(param("fields"));
    if (!f || !f->is_array())
      return frappe_error(res, 417, "ValidationError", "fields must be a JSON list");
    fields = *f;
  }
  auto conditions = parse_filters(param("filters"));
  if (!conditions) return frappe_error(res, 417, "ValidationError", "invalid filters");
  long limit = 20, start = 0;
  // std::stol throws both on text that isn't a number and on one too large for long; either is
  // reported as a 417.
  try {
    if (params.count("limit_page_length")) limit = std::stol(param("limit_page_length"));
    if (params.count("limit_start")) start = std::stol(param("limit_start"));
  } catch (const std::exception&) {
    return frappe_error(res, 417, "ValidationError", "limits must be numbers");
  }
  json data = json::array();
  std::lock_guard<std::mutex> lock(st.mu);
  long seen = 0;
  for (const auto& doc : st.data.erpnext[doctype]) {
    bool ok = true;
    for (const auto& c : *conditions) ok = ok && matches(doc, c.field, c.op, c.value);
    // The short circuit means only matching documents advance seen, so limit_start counts matches,
    // not stored rows. With five matches A to E, start 2 and limit 2, A and B are skipped and C
    // and D returned.
    if (!ok || seen++ < start) continue;
    // A limit of zero or less turns the cap off.
    if (limit > 0 && static_cast<long>(data.size()) >= limit) break;
    data.push_back(pick(doc, fields));
  }
  reply_json(res, 200, {{"data", data}});
}

// Splits the path into doctype and name, then dispatches on the method: without a name it lists or
// creates, with one it reads, updates or deletes that document.
void resource(State& st, const httplib::Request& req, httplib::Response& res) {
  std::string rest = req.path.substr(kResource.size());
  size_t slash = rest.find('/');
  std::string doctype = rest.substr(0, slash);
  // Only the first slash separates, so a name may contain further ones.
  std::string name = slash == std::string::npos ? "" : rest.substr(slash + 1);
  {
    // The lock is confined to this block because list_docs and the branches below lock the same
    // mutex again. Using count() avoids adding an unknown doctype, which operator[] would do.
    std::lock_guard<std::mutex> lock(st.mu);
    if (!st.data.erpnext.count(doctype))
      return frappe_error(res, 404, "DoesNotExistError", "DocType " + doctype + " not found");
  }
  if (name.empty()) {
    if (req.method == "GET") return list_docs(st, doctype, req, res);
    if (req.method != "POST") return reply_text(res, 405, "405 method not allowed");
    auto body = parse_json(req.body);
    if (!body || !body->is_object())
      return frappe_error(res, 417, "ValidationError", "the body must be a JSON object");
    json doc = *body;
    normalize_numbers(doc);
    std::string required = mandatory_field(doctype);
    // contains() is tested first because operator[] on a non-const object would insert the missing
    // key.
    if (!required.empty() &&
        (!doc.contains(required) || doc[required] == "" || doc[required].is_null()))
      return frappe_error(res, 417, "MandatoryError", "[" + doctype + ", new]: " + required);
    // Held from the name check through push_back, so two simultaneous creates can't both claim one
    // name.
    std::lock_guard<std::mutex> lock(st.mu);
    json& docs = st.data.erpnext[doctype];
    auto taken = [&docs](const std::string& name) {
      for (const auto& d : docs)
        if (d.value("name", "") == name) return true;
      return false;
    };
    std::string field = name_field(doctype);
    std::string new_name;
    // A naming field that isn't a string, such as a numeric item_code, falls through to a numbered
    // name.
    if (!field.empty() && doc[field].is_string()) {
      new_name = doc[field].get<std::string>();
      if (taken(new_name))
        return frappe_error(res, 409, "DuplicateEntryError",
                            doctype + " " + new_name + " already exists");
    } else {
      // Starting from the count alone isn't enough after a delete: with 00001 and 00003 left, the
      // first try is 3, which is taken, so 4 is used. The empty test forces the first pass.
      for (long n = static_cast<long>(docs.size()) + 1; new_name.empty() || taken(new_name); ++n)
        new_name = numbered_name(n, doctype, doc);
    }
    // Set after the body is copied, so these values replace any the client sent under the same
    // keys.
    doc["name"] = new_name;
    doc["doctype"] = doctype;
    doc["docstatus"] = 0;
    doc["owner"] = "Administrator";
    doc["creation"] = doc["modified"] = "2024-06-01 10:00:00.000000";
    docs.push_back(doc);
    return reply_json(res, 200, {{"data", doc}});
  }

  // From here the lock covers both the search and the change, keeping index i valid throughout.
  std::lock_guard<std::mutex> lock(st.mu);
  json& docs = st.data.erpnext[doctype];
  for (size_t i = 0; i < docs.size(); ++i) {
    if (docs[i].value("name", "") != name) continue;
    if (req.method == "GET") return reply_json(res, 200, {{"data", docs[i]}});
    if (req.method == "PUT") {
      auto body = parse_json(req.body);
      if (!body || !body->is_object())
        return frappe_error(res, 417, "ValidationError", "the body must be a JSON object");
      normalize_numbers(*body);
      // Merges the body into the stored document: fields not sent keep their values, and name is
      // left alone so the document stays reachable at the same path.
      for (auto& [k, v] : body->items())
        if (k != "name") docs[i][k] = v;
      docs[i]["modified"] = "2024-06-01 11:00:00.000000";
      return reply_json(res, 200, {{"data", docs[i]}});
    }
    if (req.method == "DELETE") {
      // Erasing shifts the later elements, which is harmless as the loop is left at once.
      docs.erase(docs.begin() + static_cast<long>(i));
      return reply_json(res, 202, {{"message", "ok"}});
    }
    // Reached only once the name has matched; an unknown name gets the 404 below whatever the
    // method.
    return reply_text(res, 405, "405 method not allowed");
  }
  frappe_error(res, 404, "DoesNotExistError", doctype + " " + name + " not found");
}

}  // namespace

// Wraps both routes in the same credential check. The expected header is built once here, so later
// changes to the options don't affect it.
void add_erpnext_routes(Router& r, State& st) {
  std::string expected =
      "token " + st.options.erpnext_api_key + ":" + st.options.erpnext_api_secret;
  auto auth = [expected](Handler h) -> Handler {
    // Captures copies of the header and handler, since the returned function outlives this call; a
    // mismatch is answered with 401 and h never runs.
    return [expected, h = std::move(h)](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") != expected)
        return frappe_error(res, 401, "AuthenticationError", "Invalid API key or secret");
      h(req, res);
    };
  };
  r.add_prefix("*", kResource, auth([&st](const auto& req, auto& res) { resource(st, req, res); }));
  r.add("GET", "/api/method/frappe.auth.get_logged_user", auth([](const auto&, auto& res) {
          reply_json(res, 200, {{"message", "Administrator"}});
        }));
}

}  // namespace orv::sandbox
