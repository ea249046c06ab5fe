#include "commands/value_completion.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <sstream>

#include "core/client.h"
#include "core/config.h"
#include "core/credentials.h"
#include "core/environment.h"
#include "core/json_encode.h"
#include "mcp/catalogue.h"
#include "util/fs.h"
#include "util/strings.h"

namespace orv::commands {
namespace {

using cli::Flag;
using cli::FlagType;
using cli::Node;
using cli::ValueKind;

// Where the backend keeps the values of a kind: a function or a site route,
// the member of each row that holds the value, and for a route the member of
// the answer that holds the rows.
struct Source {
  ValueKind kind;
  const char* name;  // in cache file names
  bool site;         // SiteGet of a route, else AuthQuery of a function
  const char* target;
  const char* field;
  const char* rows_key = "";
};

constexpr Source kSources[] = {
    {ValueKind::MaterialCode, "materials", false, "dashboard:listMaterials", "code"},
    {ValueKind::SalesOrder, "sales-orders", false, "dashboard:listSalesOrders", "orderNo"},
    {ValueKind::ProductionOrder, "production-orders", false, "dashboard:listProductionOrders",
     "ficheno"},
    {ValueKind::PurchaseOrder, "purchase-orders", false, "dashboard:listPurchaseOrders",
     "purchaseId"},
    {ValueKind::SupplierCode, "supplier-codes", false, "dashboard:listSupplierMaterialCodes",
     "_id"},
    {ValueKind::EmployeeId, "employees", false, "dashboard:listEmployees", "code"},
    {ValueKind::TodoId, "todos", false, "manufacturing:listTodos", "_id"},
    {ValueKind::WikiPageId, "wiki-pages", true, "/mobile/wiki/pages", "_id", "pages"},
};

const Source* source_of(ValueKind kind) {
  for (const auto& s : kSources)
    if (s.kind == kind) return &s;
  return nullptr;
}

const Flag* find_flag(const Node& node, const std::string& word) {
  auto match = [&](const Flag& f) {
    return word == "--" + f.name || (f.shorthand && word == std::string("-") + f.shorthand);
  };
  for (const auto& f : node.cmd.flags)
    if (match(f)) return &f;
  for (const auto& f : cli::CommandTree::global_flags())
    if (match(f)) return &f;
  return nullptr;
}

// What is being completed: the kind of value, the part of the word already
// typed, and what goes before each value printed ("--flag=", "a,b,").
struct Target {
  ValueKind kind = ValueKind::None;
  const Node* node = nullptr;
  std::string typed;
  std::string lead;
};

Target target_of(const cli::CommandTree& tree, const std::vector<std::string>& words) {
  Target t;
  const Node* node = &tree.root();
  const Flag* pending = nullptr;
  bool ended = false;
  size_t positionals = 0;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& w = words[i];
    if (pending) {
      pending = nullptr;
      continue;
    }
    if (!ended && w == "--") {
      ended = true;
      continue;
    }
    if (!ended && w.size() > 1 && w[0] == '-') {
      const Flag* f = w.find('=') == std::string::npos ? find_flag(*node, w) : nullptr;
      if (f && f->type != FlagType::Bool) pending = f;
      continue;
    }
    if (positionals == 0) {
      if (const Node* child = node->child(w)) {
        node = child;
        continue;
      }
    }
    ++positionals;
  }
  t.node = node;
  t.typed = words.empty() ? "" : words.back();
  if (pending) {
    t.kind = pending->values;
  } else if (!ended && starts_with(t.typed, "--") && t.typed.find('=') != std::string::npos) {
    const size_t eq = t.typed.find('=');
    if (const Flag* f = find_flag(*node, t.typed.substr(0, eq))) t.kind = f->values;
    t.lead = t.typed.substr(0, eq + 1);
    t.typed = t.typed.substr(eq + 1);
  } else if (!ended && starts_with(t.typed, "-")) {
    t.kind = ValueKind::None;
  } else if (!node->cmd.arg_values.empty()) {
    const auto& kinds = node->cmd.arg_values;
    t.kind = kinds[std::min(positionals, kinds.size() - 1)];
  }
  // A list of names separated by commas completes its last name.
  if (t.kind == ValueKind::Toolset) {
    const size_t comma = t.typed.rfind(',');
    if (comma != std::string::npos) {
      t.lead += t.typed.substr(0, comma + 1);
      t.typed = t.typed.substr(comma + 1);
    }
  }
  return t;
}

// A stable name for the cache file of one deployment, account and kind
// (FNV-1a: the folder is the user's own, the name need not be secret).
std::string cache_name(const Config& cfg, const Source& s) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c :
       cfg.BaseURL + "\n" + cfg.ConvexURL + "\n" + cfg.Email + "\n" + cfg.UserID) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return std::string(s.name) + "-" + hex + ".json";
}

std::optional<std::vector<std::string>> read_cache(const std::string& path, const Io& io) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto written = std::chrono::system_clock::from_time_t(st.st_mtime);
  const auto age = io.now() - written;
  if (age < std::chrono::seconds(0) || age >= std::chrono::seconds(kCompletionCacheSeconds))
    return std::nullopt;
  auto text = read_small_file(path, kSettingsFileLimit, "completion cache");
  if (!text || !*text) return std::nullopt;
  auto v = json::decode(**text);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

std::optional<std::vector<std::string>> fetch(const Client& client, const Source& s) {
  auto answer = s.site ? client.SiteGet(s.target) : client.AuthQuery(s.target);
  if (!answer) return std::nullopt;
  auto v = json::decode(*answer);
  if (!v) return std::nullopt;
  const json::Value* rows = &*v;
  if (*s.rows_key) {
    if (!v->is_object() || !v->contains(s.rows_key)) return std::nullopt;
    rows = &(*v)[s.rows_key];
  }
  if (!rows->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& row : *rows) {
    if (!row.is_object()) continue;
    auto it = row.find(s.field);
    if (it != row.end() && it->is_string() && !it->get<std::string>().empty())
      out.push_back(it->get<std::string>());
  }
  return out;
}

// The backend's values of a kind, from the cache while it is fresh. Logged
// out, or when the backend does not answer in time, there are none.
std::vector<std::string> backend_values(const Source& s, Io& io, const BuildInfo& build) {
  auto cfg = load_config(io.env);
  if (!cfg || cfg->Token.empty()) return {};
  if (auto token = io.env ? io.env(environment::kToken) : std::nullopt; token && !token->empty()) {
    cfg->Token = *token;
    cfg->TokenHash.clear();
  }
  const std::string home = io.env_or("HOME");
  const std::string dir = home.empty() ? "" : home + "/.cache/orvcli";
  const std::string path = dir.empty() ? "" : dir + "/" + cache_name(*cfg, s);
  if (!path.empty()) {
    if (auto cached = read_cache(path, io)) return *cached;
  }
  std::ostringstream quiet;
  Credentials creds(io.env, dir_name(build.program_path), &quiet);
  // The proxy, then the deployment when the proxy is away: half the wait
  // each, so that a Tab gives up within the second.
  Client client(*cfg, creds, std::chrono::milliseconds(kCompletionWaitMillis / 2));
  auto values = fetch(client, s);
  if (!values) return {};
  if (!path.empty() && make_dirs(dir, 0700).ok()) {
    json::Value list = json::Value::array();
    for (const auto& v : *values) list.push_back(v);
    (void)write_file_atomic(path, json::encode(list), 0600);
  }
  return *values;
}

std::vector<std::string> values_of(const Target& t, Io& io, const BuildInfo& build) {
  switch (t.kind) {
    case ValueKind::None:
      return {};
    case ValueKind::ConfigKey:
      return t.node->cmd.arg_words;
    case ValueKind::Toolset: {
      std::vector<std::string> out;
      for (auto d : mcp::allDomains()) out.emplace_back(mcp::domainName(d));
      return out;
    }
    default:
      break;
  }
  const Source* s = source_of(t.kind);
  return s ? backend_values(*s, io, build) : std::vector<std::string>{};
}

}  // namespace

int complete_values(const cli::CommandTree& tree, const std::vector<std::string>& words, Io& io,
                    const BuildInfo& build) {
  if (words.empty()) return 1;
  const Target t = target_of(tree, words);
  if (t.kind == ValueKind::None) return 1;
  for (const auto& v : values_of(t, io, build))
    if (starts_with(v, t.typed) && v.find('\n') == std::string::npos) io.out << t.lead << v << "\n";
  return 0;
}

}  // namespace orv::commands
