// documents: internal documents, supplier documents and certificates, and
// downloading a stored file to disk.
#include "cli/context.h"
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"
#include "core/download_file.h"
#include "core/output_file.h"
#include "core/url.h"
#include "util/visible.h"

namespace orv::commands {
namespace {

// The storage id is one path segment of the URL whatever it holds, so no id
// can reach another route; the file is replaced only by a complete download,
// and "-" is standard output.
Status run_download(Context& ctx, const Invocation& inv) {
  if (Status s = ctx.requireAuth(); !s) return s;
  const std::string& path = inv.args[1];
  auto url = url::join(ctx.cfg.BaseURL, "/api/storage/" + url::segment(inv.args[0]));
  if (!url) return url.error();
  auto file =
      download_to_file({*url, ctx.cfg.Token}, path, ProgressDisplay::of(ctx.io), &ctx.io.out);
  if (!file) return file.error();
  // With the file on standard output the summary must not join it.
  (is_standard_output(path) ? ctx.io.err : ctx.io.out)
      << "Downloaded " << file->bytes << " bytes to " << visible(path) << "\n";
  return Ok{};
}

}  // namespace

CommandRows documents_commands() {
  std::vector<DataCommand> rows = {
      {.parent = "documents",
       .use = "internal",
       .short_text = "List internal documents (drawings, BOMs, work instructions)",
       .target = "internal_documents:listDocuments",
       .columns = {{"ID", "_id"},
                   {"NAME", "name", 35},
                   {"TYPE", "documentType"},
                   {"VERSION", "version"},
                   {.header = "UPLOADED", .key = "_creationTime", .kind = Column::Date}}},
      {.parent = "documents",
       .use = "internal-get <id>",
       .short_text = "Get internal document details",
       .target = "internal_documents:listDocuments",
       .params = {positional("documentId")}},
      {.parent = "documents",
       .use = "supplier",
       .short_text = "List supplier documents",
       .target = "supplier_documents:list"},
      {.parent = "documents",
       .use = "certificates",
       .short_text = "List company certificates (ISO, quality)",
       .call = Call::SiteGet,
       .target = "/mobile/certificates",
       .columns = {{"ID", "_id"},
                   {"NAME", "name", 30},
                   {"TYPE", "certificateType"},
                   {.header = "EXPIRY", .key = "expiryDate", .kind = Column::Date}},
       .list_key = "certificates"},
  };

  Command download;
  download.parent = "documents";
  download.use = "download <storageId> <output-path>";
  download.short_text = "Download a document/file by storage ID";
  download.args = ArgsRule::exact(2);
  download.run = run_download;

  CommandRows out = {
      group("", "documents", {"docs"}, "Internal documents, supplier docs, certificates")};
  for (auto& r : rows) out.push_back(to_command(std::move(r)));
  out.push_back(std::move(download));
  return out;
}

}  // namespace orv::commands
