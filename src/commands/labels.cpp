// labels: box labels without the wizard, and the list of printed labels.
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"
#include "core/output.h"
#include "core/output_file.h"
#include "labels/label_formats.h"
#include "labels/wizard_terminal.h"
#include "util/fs.h"
#include "util/strings.h"

namespace orv::commands {
namespace {

Status run_quick(Context& ctx, const Invocation& inv) {
  if (Status s = ctx.requireAuth(); !s) return s;
  const auto& f = inv.flags;
  const std::string& file = f.text("file");
  if (!file.empty()) {
    if (Status s = check_output(file); !s) return s;
  }
  auto answer = ctx.client->AuthQuery("dashboard:getMaterialByCode",
                                      json::Value{{"code", f.text("material")}});
  if (!answer) return wrap_error("material not found", answer.error());

  // The backend answers null for a code it does not know: a label without a
  // code or QR code is no label, and nothing reaches the printer.
  std::optional<json::Value> material = json::decode(answer.value());
  if (!material || !material->is_object() || Str(*material, "code").empty())
    return make_error("material not found: " + quote_go(f.text("material")));
  const json::Value& m = *material;
  std::string label =
      labels::generateCPCL(Str(m, "code"), Str(m, "name"), f.text("supplier"), f.text("qty"),
                           Str(m, "unit"), f.text("lot"), f.text("box"));
  ctx.io.out << label << "\n";

  if (!file.empty()) {
    if (Status s = write_output(file, label, ctx.io.out); !s) return s;
    ctx.io.err << "Label saved to " << file << "\n";
  }
  return Ok{};
}

constexpr const char* kPrintLong =
    "Opens an interactive terminal UI to:\n"
    "1. Select material (search + browse)\n"
    "2. Select supplier / manufacturer\n"
    "3. Enter quantity, lot number, box number\n"
    "4. Preview label (CPCL/ZPL)\n"
    "5. Print or save label";

Status run_print(Context& ctx, const Invocation&) {
  if (Status s = ctx.requireAuth(); !s) return s;
  // The wizard owns the whole screen: a spinner would draw over it.
  ctx.client->show_waiting(nullptr);
  auto done = labels::wizard::runOnTerminal(
      *ctx.client, {.term = ctx.io.env_or("TERM"), .colour = ctx.io.env_or("NO_COLOR").empty()});
  if (!done) return done.error();
  const labels::wizard::LabelModel& m = done.value();
  if (m.cancelled) {
    // Standard output may be the printer's pipe: a word there would print.
    (ctx.io.out_is_terminal ? ctx.io.out : ctx.io.err) << "Cancelled.\n";
    return Ok{};
  }
  // Left from a list with "q", or ended before a label was built.
  if (m.quit || m.labelOutput.empty()) return Ok{};
  // The label reaches standard output even when saving it failed.
  Status saved = m.saveToFile ? write_output_file("label.cpcl", m.labelOutput) : Status{};
  ctx.io.out << m.labelOutput << "\n";
  return saved;
}

}  // namespace

CommandRows labels_commands() {
  Command quick;
  quick.parent = "labels";
  quick.use = "quick";
  quick.short_text = "Quick label print (non-interactive)";
  quick.args = ArgsRule::any();
  quick.flags = {{"material", 0, FlagType::Text, "", "Material code (required)", true,
                  ValueKind::MaterialCode},
                 {"supplier", 0, FlagType::Text, "", "Supplier name"},
                 {"qty", 0, FlagType::Text, "", "Quantity"},
                 {"lot", 0, FlagType::Text, "", "Lot number"},
                 {"box", 0, FlagType::Text, "", "Box number"},
                 {"file", 0, FlagType::Text, "", "Save label to file"}};
  quick.run = run_quick;

  Command print;
  print.parent = "labels";
  print.use = "print";
  print.short_text = "Interactive label printing wizard (TUI)";
  print.long_text = kPrintLong;
  print.args = ArgsRule::any();
  print.run = run_print;
  print.paged = false;  // a full-screen wizard

  return {
      group("", "labels", {"label", "print"},
            "Label printing: interactive TUI for creating and printing labels"),
      std::move(print),
      std::move(quick),
      to_command({"labels",
                  "list",
                  "List recent printed labels",
                  {},
                  Call::AuthQuery,
                  "inventory:listLabels"}),
  };
}

}  // namespace orv::commands
