// Files of the file server as MCP resources: the link a tool gives for a
// file too large to embed, and resources/read of it, whole and byte exact.
#include <gtest/gtest.h>

#include <string>

#include "internal.h"
#include "mcp/file_resources.h"
#include "mcp_fixture.h"
#include "util/base64.h"

namespace orv::mcp::testing {
namespace {

using Json = nlohmann::json;

// Tests here hand request text straight to the MCP handler, with no transport between. The
// download tool returns a link, and the uri in that link is what resources/read takes, so the two
// halves are checked against each other.
class McpFileResources : public McpFixture {
 protected:
  // Goes through JSON text both ways, so a test sees what a client would parse. The method and
  // params must form a decodable request, because the optional is dereferenced after a check that
  // does not stop the test.
  Json ask(const McpEnv& e, const std::string& method, const Json& params) {
    auto req = decodeMCPRequest(rpcRequest(7, method, params));
    EXPECT_TRUE(req.has_value());
    return Json::parse(json::encode(toRecord(handleMCPRequest(e, *req))));
  }
};

TEST(McpFileUris, PathsRoundTripAndOnlyFileUrisNameAPath) {
  // Paths with spaces, non-ASCII letters, percent signs and URI delimiters must come back byte for
  // byte. "/x/../y" keeps its dots: the conversion does not normalise a path.
  for (const char* path : {"/Drawings/HRN-1001_revC.pdf", "/Drawings/HRN-1002 ana güç.dwg",
                           "/a%b/100% ?#&+.pdf", "/x/../y"}) {
    const std::string uri = fileURI(path);
    EXPECT_EQ(uri.rfind("orvik-files:///", 0), 0u) << uri;
    EXPECT_EQ(pathOfFileURI(uri), std::optional<std::string>(path)) << uri;
  }
  // Another scheme, a slash or NUL hidden in one element, a broken escape.
  for (const char* uri :
       {"file:///etc/passwd", "orvik-files:///a%2Fb", "orvik-files:///a%00b", "orvik-files:///a%zz",
        "orvik-files:///a%2", "orvik-files://", "orvik-files:///a?x=1"})
    EXPECT_EQ(pathOfFileURI(uri), std::nullopt) << uri;
}

TEST_F(McpFileResources, ALargeDrawingIsLinkedAndReadBackWhole) {
  login();
  const std::string path = "/Drawings/HRN-1003 montaj çizimi.pdf";
  const std::string& bytes = sandbox::file_share().at(path).second;
  // Guards the premise: a smaller file might be embedded in the tool's answer, and then there
  // would be no link to follow.
  ASSERT_GT(bytes.size(), 3'000'000u);

  Json linked =
      ask(env(), "tools/call", {{"name", "orvik_files_download"}, {"arguments", {{"path", path}}}});
  const Json& link = linked["result"]["content"][1];
  ASSERT_EQ(link["type"], "resource_link") << linked;
  EXPECT_EQ(link["mimeType"], "application/pdf");
  EXPECT_EQ(link["size"], bytes.size());
  EXPECT_EQ(link["name"], "HRN-1003 montaj çizimi.pdf");

  Json read = ask(env(), "resources/read", {{"uri", link["uri"]}});
  ASSERT_TRUE(read.contains("result")) << read.dump().substr(0, 300);
  const Json& item = read["result"]["contents"][0];
  EXPECT_EQ(item["uri"], link["uri"]);
  EXPECT_EQ(item["mimeType"], "application/pdf");
  // The blob is base64 because JSON strings cannot carry arbitrary bytes.
  auto decoded = base64::decode(item["blob"].get<std::string>());
  ASSERT_TRUE(decoded.has_value());
  // Compared inside EXPECT_TRUE so that a mismatch prints a size and not megabytes of binary.
  EXPECT_TRUE(*decoded == bytes) << "read back " << decoded->size() << " bytes";
}

TEST_F(McpFileResources, RefusalsAreClearErrors) {
  // Built before login() and kept: the later 404 case gets past the login check only because this
  // environment sees the token set in cfg afterwards.
  McpEnv e = env();
  const std::string drawing = fileURI("/Drawings/HRN-1003 montaj çizimi.pdf");
  // Logged out: nothing is fetched.
  Json out = ask(e, "resources/read", {{"uri", drawing}});
  EXPECT_EQ(out["error"]["message"], "Not authenticated. Run `orvcli login` first.") << out;

  login();
  struct Case {
    std::string uri;
    int code;
    std::string message_start;
  };
  // The first two uris are refused as bad parameters (-32602). The third is well formed, so the
  // request goes ahead and the file server's 404 comes back as an internal error (-32603).
  const std::vector<Case> cases = {
      {"file:///etc/passwd", -32602, "not a file uri: \"file:///etc/passwd\""},
      {"orvik-files:///a%2F..%2Fb", -32602, "not a file uri"},
      {fileURI("/yok.pdf"), -32603, "HTTP 404"},
  };
  for (const auto& c : cases) {
    Json r = ask(e, "resources/read", {{"uri", c.uri}});
    EXPECT_EQ(r["error"]["code"], c.code) << r;
    EXPECT_EQ(r["error"]["message"].get<std::string>().rfind(c.message_start, 0), 0u) << r;
  }

  // Over the limit: refused with what to do instead, and no part of it kept.
  e.maxResourceBytes = std::uint64_t{1} << 20;
  // The limit is now 1 << 20 = 1,048,576 bytes, well below the drawing's 3,000,000 and more.
  Json big = ask(e, "resources/read", {{"uri", drawing}});
  const std::string message = big["error"]["message"];
  EXPECT_EQ(message.rfind("request failed: Get ", 0), 0u) << message;
  // Only the two ends of the message are compared, since the URL between them holds a port that
  // differs from run to run.
  EXPECT_TRUE(
      message.ends_with(": answer larger than 1 MiB (resources/read returns files up to 1 MiB; "
                        "`orvcli files download` copies bigger ones)"))
      << message;
}

TEST_F(McpFileResources, CapabilityListAndTemplate) {
  McpEnv e = env();
  Json init = ask(e, "initialize", {{"protocolVersion", "2025-06-18"}});
  EXPECT_EQ(init["result"]["capabilities"]["resources"], Json::object());
  // The list stays empty because files are not enumerated; a client learns how to name one from
  // the template below.
  EXPECT_EQ(ask(e, "resources/list", Json::object())["result"],
            (Json{{"resources", Json::array()}}));
  const Json templates = ask(e, "resources/templates/list", Json::object())["result"];
  ASSERT_EQ(templates["resourceTemplates"].size(), 1u);
  // The plus sign is RFC 6570's reserved expansion, which leaves the slashes of a path unescaped.
  EXPECT_EQ(templates["resourceTemplates"][0]["uriTemplate"], "orvik-files:///{+path}");
}

}  // namespace
}  // namespace orv::mcp::testing
