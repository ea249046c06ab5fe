/*
 * Turns one print request into a batch of labels, each with a fresh UUID, then reports the UUIDs
 * to the web app and hands the label text to lp when a printer is named. handleLabelPrint drives
 * that sequence; the helpers read loosely typed JSON arguments with defaults and choose field
 * names and route by label type. Neither a failed registration nor a failed print stops the run:
 * each ends up as text in the result.
 */
#include "labels/printing.h"

#include <algorithm>
#include <vector>

#include "core/child_process.h"
#include "labels/label_formats.h"
#include "util/strings.h"

namespace orv::labels {
namespace {

constexpr int kMaxReplicas = 100;

double number_or(const json::Value& args, const char* key, double def) {
  if (!args.is_object()) return def;
  auto it = args.find(key);
  return it != args.end() && it->is_number() ? it->get<double>() : def;
}

int replicas_of(const json::Value& args) {
  double r = number_or(args, "replicas", 0);
  // Written as a negated comparison so that NaN also ends up as 1. The cap is tested before the
  // cast, so the conversion to int sees only values between 0 and 100: 2.9 gives 2, 0.5 truncates
  // to 0 and is raised to 1, 250 gives 100.
  if (!(r > 0)) return 1;
  if (r >= kMaxReplicas) return kMaxReplicas;
  return std::max(1, static_cast<int>(r));  // fraction dropped; never fewer than one
}

json::Value registration_request(const json::Value& args, LabelType type,
                                 const std::vector<std::string>& uuids, double quantity,
                                 const std::string& unit) {
  json::Value body = {{"uuids", uuids},
                      {"quantityPerBox", quantity},
                      {"unit", unit},
                      {"dnoteId", strOr(args, "dnoteId", "")}};
  // These field names go with the route from registration_route; both branch on the same type, so
  // a new label type needs a change in both.
  const std::vector<const char*> keys =
      type == LabelType::RawMaterial
          ? std::vector<const char*>{"materialCode", "seller", "manufacturer", "manufacturerLotId"}
          : std::vector<const char*>{"productId", "lotId"};
  for (const char* k : keys) body[k] = strOr(args, k, "");
  return body;
}

const char* registration_route(LabelType type) {
  return type == LabelType::RawMaterial ? "/api/inventory/labels/printed/raw-material"
                                        : "/api/inventory/labels/printed/product";
}

}  // namespace

const char* labelTypeName(LabelType type) {
  return type == LabelType::RawMaterial ? "raw_material" : "product";
}

std::optional<std::string> printerNameProblem(const std::string& printer) {
  if (printer.empty()) return "printer name is empty";
  if (printer[0] == '-') return "printer name " + quote_go(printer) + " must not start with \"-\"";
  for (unsigned char c : printer) {
    if (c < 0x20 || c == 0x7f)
      return "printer name " + quote_go(printer) + " must not contain control characters";
  }
  return std::nullopt;
}

std::string sendToPrinter(const std::string& printer, const std::string& text) {
  // Checked before anything is started, because the name becomes an argument of lp.
  if (auto problem = printerNameProblem(printer)) return "print failed: " + *problem + " — ";
  auto ran = run_child({"lp", "-d", printer, "-o", "raw"}, text);
  if (!ran) return "print failed: " + ran.error().message + " — ";
  if (!ran->failure.empty()) return "print failed: " + ran->failure + " — " + ran->output;
  return "sent to printer '" + printer + "': " + ran->output;
}

json::Value handleLabelPrint(const Client& client, const json::Value& args, LabelType type) {
  const int replicas = replicas_of(args);
  const double quantity = number_or(args, "quantityPerBox", 0);
  const std::string unit = strOr(args, "unit", "pcs");
  const std::string format = strOr(args, "format", "zpl");
  const std::string printer = strOr(args, "printer", "");

  using Generator =
      std::string (*)(const std::string&, const json::Value&, const std::string&, double);
  // Any format other than exactly "cpcl" selects the ZPL generator.
  const bool cpcl = format == "cpcl";
  Generator generate = type == LabelType::RawMaterial
                           ? (cpcl ? generateRawMaterialCPCL : generateRawMaterialZPL)
                           : (cpcl ? generateProductCPCL : generateProductZPL);

  std::vector<std::string> uuids, commands;
  // uuids[i] is the UUID inside commands[i]; the two vectors grow together and keep that pairing
  // in the result.
  for (int i = 0; i < replicas; ++i) {
    uuids.push_back(generateUUID());
    commands.push_back(generate(uuids.back(), args, unit, quantity));
  }

  std::string registration = "registered";
  std::string registration_raw;
  // One request covers the whole batch. It is made before printing, and its outcome does not
  // decide whether printing happens.
  auto answer = client.APIPost(registration_route(type),
                               registration_request(args, type, uuids, quantity, unit));
  if (answer)
    registration_raw = std::move(answer.value());
  else
    registration = "registration failed: " + answer.error().message;

  std::string print_status = "not sent (no printer specified)";
  if (!printer.empty()) {
    // All replicas form a single job, so lp runs once however many labels there are; each label's
    // commands are followed by a newline.
    std::string job;
    for (const auto& c : commands) job += c + "\n";
    print_status = sendToPrinter(printer, job);
  }

  return json::Value{{"commands", commands},
                     {"format", format},
                     {"labelType", labelTypeName(type)},
                     {"ok", true},
                     {"printStatus", print_status},
                     {"registration", registration},
                     {"registrationRaw", registration_raw},
                     {"replicas", replicas},
                     {"uuids", uuids}};
}

}  // namespace orv::labels
