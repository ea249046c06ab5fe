// wiki: the company knowledge base on the deployment's site routes: its
// categories, its pages as a list or one page as Markdown, and writing pages.
#include "cli/context.h"
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"
#include "util/visible.h"

namespace orv::commands {
namespace {

// A page as Markdown: its title as a heading, an empty line, its content.
Status run_page(Context& ctx, const Invocation& inv) {
  if (Status s = ctx.requireAuth(); !s) return s;
  auto answer = ctx.client->SiteGet("/mobile/wiki/page", {{"id", inv.args[0]}});
  if (!answer) return answer.error();
  // JSON output passes on the whole answer, wrapper included; only the Markdown path below takes
  // out the "page" member.
  if (ParseFormat(ctx.cfg.OutputFmt) == Format::Json) {
    PrintRawJSON(ctx.io.out, ctx.io.err, *answer);
    return Ok{};
  }
  json::Value page;
  // An answer of {"page":{"title":"Leave","content":"Ask first"}} prints as "# Leave", an empty
  // line and "Ask first".
  if (auto decoded = json::decode(*answer)) page = Field(*decoded, "page");
  // The page keeps its lines and tabs; nothing else of it may act on the terminal.
  ctx.io.out << "# " << visible(Str(page, "title")) << "\n\n"
             << visible(Str(page, "content"), Breaks::Keep) << "\n";
  return Ok{};
}

}  // namespace

// Puts the group row first, then the commands a DataCommand row can describe, then "page", which
// is built by hand because its output is the Markdown of run_page.
CommandRows wiki_commands() {
  // Designated initialisers must follow the order in which DataCommand declares its fields, so
  // .arg_values comes after .confirmation and a new field goes in at its declared place. The three
  // posting rows each add token_hash_param() to their parameters; the two GET rows do not.
  // page-update takes title and content through flag_if_non_empty, so a call with only a new title
  // sends no content, whereas page-create uses flag_param for its flags.
  std::vector<DataCommand> rows = {
      {.parent = "wiki",
       .use = "categories",
       .short_text = "List wiki categories",
       .call = Call::SiteGet,
       .target = "/mobile/wiki/categories"},
      {.parent = "wiki",
       .use = "pages",
       .short_text = "List wiki pages",
       .flags = {{"category", 0, FlagType::Text, "", "Filter by category ID"}},
       .call = Call::SiteGet,
       .target = "/mobile/wiki/pages",
       .params = {flag_if_non_empty("categoryId", "category")},
       .columns = {{"ID", "_id"},
                   {"TITLE", "title", 35},
                   {"CATEGORY", "categoryName"},
                   {.header = "UPDATED", .key = "updatedAt", .kind = Column::DateTime}},
       .list_key = "pages"},
      {.parent = "wiki",
       .use = "page-create",
       .short_text = "Create a wiki page",
       .flags = {{"title", 0, FlagType::Text, "", "Page title (required)", true},
                 {"content", 0, FlagType::Text, "", "Page content"},
                 {"category", 0, FlagType::Text, "", "Category ID"}},
       .call = Call::SitePost,
       .target = "/mobile/wiki/page/create",
       .params = {flag_param("title", "title"), flag_param("content", "content"),
                  flag_param("categoryId", "category"), token_hash_param()},
       .confirmation = "Page created."},
      {.parent = "wiki",
       .use = "page-update <id>",
       .short_text = "Update a wiki page",
       .flags = {{"title", 0, FlagType::Text, "", "New title"},
                 {"content", 0, FlagType::Text, "", "New content"}},
       .call = Call::SitePost,
       .target = "/mobile/wiki/page/update",
       .params = {positional("pageId"), token_hash_param(), flag_if_non_empty("title", "title"),
                  flag_if_non_empty("content", "content")},
       .arg_values = {ValueKind::WikiPageId}},
      {.parent = "wiki",
       .use = "page-delete <id>",
       .short_text = "Delete a wiki page",
       .call = Call::SitePost,
       .target = "/mobile/wiki/page/delete",
       .params = {positional("pageId"), token_hash_param()},
       .confirmation = "Page deleted.",
       .arg_values = {ValueKind::WikiPageId}},
  };

  Command page;
  page.parent = "wiki";
  page.use = "page <id>";
  page.short_text = "Get wiki page content";
  // run_page reads args[0] without checking the count, so this rule must go on requiring at least
  // one argument.
  page.args = ArgsRule::exact(1);
  page.arg_values = {ValueKind::WikiPageId};
  page.run = run_page;

  // The name "wiki" has to stay equal to the parent given in the rows above and in page, which
  // refer to the group by that text.
  CommandRows out = {group("", "wiki", {}, "Knowledge base: pages and categories")};
  // Each row is moved from here, so rows must not be read after this loop.
  for (auto& r : rows) out.push_back(to_command(std::move(r)));
  out.push_back(std::move(page));
  return out;
}

}  // namespace orv::commands
