// Tools 122-127 and 164-177: projects and the materials assigned to them,
// internal and supplier documents, certificates, the company file server,
// the wiki, the dashboard chat, supplier codes and ratings, and company hints.

#include <string_view>

#include "core/json_lexical.h"
#include "core/url.h"
#include "mcp/catalogue.h"
#include "mcp/file_resources.h"
#include "util/base64.h"
#include "util/strings.h"

namespace orv::mcp {
namespace {

// Binary files up to this size come back whole, as an embedded resource;
// larger ones only as a note of their type and size.
constexpr size_t kMaxEmbeddedBytes = 256 * 1024;

// The shape of the supplier code mappings, also given as structured content.
constexpr const char* kSupplierCode =
    R"({"type":"object","properties":{"_id":{"type":"string"},)"
    R"("ourMaterialCode":{"type":"string"},"supplierCode":{"type":"string"},)"
    R"("supplierName":{"type":"string"},"manufacturerPartNumber":{"type":"string"}},)"
    R"("required":["ourMaterialCode","supplierCode"]})";

// The query takes no arguments, so an empty JSON object is sent and whatever the caller passed is
// ignored.
mcpToolResult listProjects(const McpEnv& env, const json::Value&) {
  return commonResult(env.client.AuthQuery("projects:listProjects", json::Value::object()));
}

// Sends the strings among materialCodes, in their order and with any duplicates, as one query. For
// example ["KBL-0001", 7] goes out as ["KBL-0001"]. A missing argument, or one that is not an
// array, is not refused here: the query still runs, with [] as its list.
mcpToolResult materialProjects(const McpEnv& env, const json::Value& args) {
  json::Value codes = json::Value::array();
  auto it = args.find("materialCodes");
  // The end() test has to come first, because an end iterator must not be dereferenced. Elements
  // of another type are dropped one by one, so a single bad entry does not cost the caller the
  // whole list.
  if (it != args.end() && it->is_array())
    for (const auto& e : *it)
      if (e.is_string()) codes.push_back(e);
  return commonResult(env.client.AuthQuery("projects:listAssignmentsByMaterials",
                                           json::Value{{"materialCodes", codes}}));
}

mcpToolResult listFiles(const McpEnv& env, const json::Value& args) {
  // Form::TextIfNonEmpty gives no value for a missing or empty path; value_or then asks for the
  // root, so the request carries a path in either case.
  auto path = readQueryArg(args, "path", Form::TextIfNonEmpty);
  return commonResult(env.client.APIGet("/api/file-server/ls", {{"path", path.value_or("/")}}));
}

// Text an assistant can read as it is: well-formed UTF-8 without NUL bytes.
bool isText(std::string_view bytes) {
  // The bytes are compared as unsigned. Where char is signed, a byte such as 0xC3 would be
  // negative, pass the "below 0x80" test and be taken for ASCII.
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  // The loop header has no step because the step varies: one byte for ASCII, the length of the
  // whole sequence otherwise. Empty input skips the loop and counts as text.
  for (size_t i = 0; i < n;) {
    // This test must stay ahead of the ASCII branch, which would accept a NUL byte because 0 is
    // below 0x80.
    if (s[i] == 0) return false;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    // For "é" (bytes C3 A9) the length is 2, so i moves past both bytes at once. A length of 0
    // marks a malformed sequence and has to end the function here: added to i it would leave the
    // loop on the same byte forever.
    size_t len = json::detail::utf8_len(s, n, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Text files come back as text. Anything else would be mangled on its way
// into a JSON string (every invalid byte becomes U+FFFD), so a binary file
// is described instead: a small one attached in base64, a larger one as a
// link that resources/read returns whole.
mcpToolResult downloadFile(const McpEnv& env, const json::Value& args) {
  // The optional is dereferenced without a test, so this line relies on Form::Text yielding a
  // value even when path is absent. Switching to Form::TextIfNonEmpty would need a check first.
  const std::string path = *readQueryArg(args, "path", Form::Text);
  // The body is fetched before anything is known about its kind or size, so the choice between
  // text, attachment and link below is made on bytes already in memory. The client's own answer
  // limit bounds this fetch; kMaxEmbeddedBytes and env.maxResourceBytes play no part in it.
  auto answer = env.client.APIFile("/api/file-server/download", {{"path", path}},
                                   env.client.answer_limit(), "ORVIK_MAX_ANSWER_MB sets the limit");
  if (!answer) return commonResult(answer.error());
  // A reference into answer, not a copy: answer must stay alive and unmoved for as long as bytes
  // is used below.
  const std::string& bytes = answer->body;
  // The content decides, not the file extension or the type the server sent. An empty file passes
  // isText and comes back as empty text.
  if (isText(bytes)) return textResult(bytes);
  std::string note = "Binary file " + path + " (" + mimeTypeOf(path) + ", " +
                     std::to_string(bytes.size()) +
                     " bytes): its content is not text and is not shown as text.";
  // The limit itself still counts as small: a file of 262144 bytes is attached, one of 262145
  // bytes becomes a link.
  if (bytes.size() > kMaxEmbeddedBytes) {
    note += " It is larger than " + std::to_string(kMaxEmbeddedBytes) +
            " bytes and is not attached; read it whole through the resource link (resources/read, "
            "up to " +
            std::to_string(env.maxResourceBytes) + " bytes).";
    // The note is the first content item and the link the second, so a client that shows only text
    // still learns what the file is and how to get it.
    mcpToolResult r = textResult(std::move(note));
    mcpContent link;
    link.Type = "resource_link";
    link.URI = fileURI(path);
    link.Name = last_path_element(path);
    // The server's word on the type when it gives one.
    const std::string sent = trim(answer->content_type.substr(0, answer->content_type.find(';')));
    // The header is cut at its first ';', so "application/pdf; charset=binary" gives
    // application/pdf. Without a ';' find returns npos and substr keeps the whole header. An empty
    // result falls back to the type derived from the path.
    link.MimeType = sent.empty() ? mimeTypeOf(path) : sent;
    // The size is that of the bytes actually received, the same number the note gives.
    link.Size = bytes.size();
    r.Content.push_back(std::move(link));
    return r;
  }
  note += " It is attached as an embedded resource (base64).";
  mcpToolResult r = textResult(std::move(note));
  // The attachment carries the URI that the link branch would have used, so a file is named the
  // same way whichever branch it takes. Its type comes from the path and therefore agrees with the
  // one in the note.
  mcpContent file;
  file.Type = "resource";
  file.URI = fileURI(path);
  file.MimeType = mimeTypeOf(path);
  // Base64 turns 3 bytes into 4 characters, so a file at the limit of 262144 bytes adds about
  // 350000 characters to the answer. Keep this growth in mind when raising kMaxEmbeddedBytes.
  file.Blob = base64::encode(bytes);
  r.Content.push_back(std::move(file));
  return r;
}

}  // namespace

// Rows come in two kinds here. A mapped row names the backend call and, through arg and its Form,
// how each argument is read. An ownLogic row points to a function above, which reads the arguments
// itself; its listed entries only describe them. Renaming materialCodes in the row therefore means
// renaming it in materialProjects too.
std::vector<ToolRow> projectTools() {
  return {
      ownLogic("orvik_projects_list",
               "List all projects and subprojects with their parent-child links. Project ids "
               "from here are what orvik_project_materials takes.",
               {}, listProjects)
          .reads(),
      mapped(
          "orvik_project_materials", Call::AuthQuery, "projects:listMaterialCodesByProject",
          "Material codes assigned to a project, its subprojects included.",
          {arg("projectId", Str, Form::Text, "Project id from orvik_projects_list.").required()}),
      ownLogic(
          "orvik_material_projects", "The projects that the given material codes are assigned to.",
          {listed("materialCodes", List, "Material codes.").of(Str).required()}, materialProjects)
          .reads(),
      mapped("orvik_documents_internal", Call::AuthQuery, "internal_documents:listDocuments",
             "Internal documents: drawings, bills of materials, work instructions."),
      mapped("orvik_documents_supplier", Call::AuthQuery, "supplier_documents:listDocuments",
             "Supplier documents: catalogues, data sheets, specifications."),
      mapped("orvik_certificates", Call::SiteGet, "/mobile/certificates",
             "The company's certificates (ISO, IATF, quality) with their expiry dates."),
  };
}

// The chains after a row adjust it. In orvik_wiki_page_get, to("id") sends the tool's pageId under
// the name id. The supplier codes wrap kSupplierCode with schemaListOf because that constant
// describes one mapping, while the answer is a list. Setting a hint is marked destroys() like
// deleting one, since it replaces the text stored under the same key.
std::vector<ToolRow> knowledgeTools() {
  return {
      // ---- file server ----
      ownLogic("orvik_files_ls",
               "List a directory of the company file server (read only): folders and files with "
               "their sizes. Start at / and go down.",
               {listed("path", Str, "Directory path, for example /Drawings (default /).")},
               listFiles)
          .reads(),
      ownLogic("orvik_files_download",
               "Fetch one file from the company file server. Text files come back as text; a "
               "binary file (PDF, spreadsheet, drawing) is described by its type and size and "
               "attached as an embedded resource when small, else given as a resource link whose "
               "uri resources/read returns whole.",
               {listed("path", Str, "File path as listed by orvik_files_ls.").required()},
               downloadFile)
          .reads(),

      // ---- wiki ----
      mapped("orvik_wiki_pages", Call::SiteGet, "/mobile/wiki/pages",
             "List the wiki (knowledge base) pages, optionally of one category.",
             {arg("categoryId", Str, Form::TextIfNonEmpty, "Only pages of this category.")}),
      mapped(
          "orvik_wiki_page_get", Call::SiteGet, "/mobile/wiki/page",
          "One wiki page with its full content.",
          {arg("pageId", Str, Form::Text, "Page id from orvik_wiki_pages.").required().to("id")}),
      ownLogic("orvik_wiki_page_create",
               "Create a wiki page. Show the user the title and content before creating it.",
               {listed("title", Str, "Page title.").required(),
                listed("content", Str, "Page content (markdown)."),
                listed("categoryId", Str, "Category the page belongs to.")},
               [](const McpEnv& env, const json::Value& args) {
                 // The arguments are posted exactly as they came, so the property names listed in
                 // this row are also the names the route receives. Renaming one changes the
                 // request.
                 return commonResult(env.client.SitePost("/mobile/wiki/page/create", args));
               })
          .writes(),

      // ---- chat ----
      mapped("orvik_chat_topics", Call::AuthQuery, "dashboard:listChatTopics",
             "The dashboard's chat topics."),
      mapped("orvik_chat_messages", Call::AuthQuery, "dashboard:listChatMessages",
             "The messages of one chat topic.",
             {arg("topicId", Str, Form::Text, "Topic id from orvik_chat_topics.").required()}),
      mapped("orvik_chat_send", Call::AuthMutation, "dashboard:sendChatMessage",
             "Post a message to a chat topic, as the logged-in user.",
             {arg("topicId", Str, Form::Text, "Topic id from orvik_chat_topics.").required(),
              arg("text", Str, Form::Text, "The message.").required()})
          .sends(),

      // ---- suppliers ----
      mapped("orvik_supplier_codes", Call::AuthQuery, "dashboard:listSupplierMaterialCodes",
             "Supplier material code mappings: our material code, the supplier's code and the "
             "manufacturer part number.")
          .answers("codes", schemaListOf(kSupplierCode)),
      mapped("orvik_supplier_ratings", Call::AuthQuery, "manufacturing:listSupplierRatings",
             "Supplier ratings: scores for quality, delivery and price, with notes."),

      // ---- company hints ----
      mapped("orvik_company_hints", Call::AuthQuery, "dashboard:listCompanyHints",
             "Company-specific hints for the assistant: how this company quotes, plans, buys "
             "and manages cash. Read the relevant hint before answering such questions."),
      mapped("orvik_company_hint_get", Call::AuthQuery, "dashboard:getCompanyHint",
             "One company hint by its key.",
             {arg("key", Str, Form::Text,
                  "Hint key, for example rfq_wire_harness, manufacturing_planning, "
                  "purchasing_planning or cashflow_guidance.")
                  .required()}),
      passThrough(
          "orvik_company_hint_set", Call::AuthMutation, "dashboard:upsertCompanyHint",
          "Create or replace a company hint. Admin only; show the user the text first.",
          {listed("key", Str, "Hint key in snake_case.").required(),
           listed("title", Str, "Short title.").required(),
           listed("hint", Str, "The hint text (markdown).").required(),
           listed("category", Str, "planning, quotation, finance, quality, system or documents.")})
          .destroys(),
      mapped("orvik_company_hint_delete", Call::AuthMutation, "dashboard:deleteCompanyHint",
             "Delete a company hint by its key. Admin only; confirm with the user first.",
             {arg("key", Str, Form::Text, "Hint key.").required()})
          .destroys(),
  };
}

}  // namespace orv::mcp
