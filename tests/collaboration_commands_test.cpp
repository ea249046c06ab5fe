// The files, wiki, chat and surveys commands, run in-process through the root
// command against the sandbox: the request each command line makes, the
// layouts of its output, and file server downloads into the current folder.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "cli/root.h"
#include "command_fixture.h"
#include "commands/fileserver.h"
#include "core/config.h"
#include "core/download_file.h"
#include "core/progress.h"
#include "support.h"

namespace orv {
namespace {

using test::proxy;
using test::proxy_mutation;
using test::Ran;
using test::Request;
using test::ScopedTZ;
using test::site_get;
using test::web_get;

using commands::formatSize;
using Json = nlohmann::json;
using sandbox::Service;

// Makes a folder the current one for the lifetime of the guard.
class ScopedCwd {
 public:
  // The old folder is read before the change, since afterwards it could no longer be asked for.
  // The commands run in this same process, so the change reaches them too: a relative local path
  // in a download lands in dir. A failure is recorded with EXPECT because gtest's ASSERT macros
  // contain a return and don't compile in a constructor.
  explicit ScopedCwd(const std::string& dir) {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf)) m_old = buf;
    EXPECT_EQ(::chdir(dir.c_str()), 0) << dir;
  }
  // Restores the old folder at the end of the test body, before the fixture removes its temporary
  // folders, so the process isn't left standing in a folder that is gone. With no old folder
  // recorded there is nothing to go back to and the step is skipped.
  ~ScopedCwd() {
    if (!m_old.empty()) {
      EXPECT_EQ(::chdir(m_old.c_str()), 0);
    }
  }
  // A copy would change the folder back a second time, at a moment of its own, so a guard can't be
  // copied.
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  // Stays empty when getcwd fails; the destructor reads that as "don't restore".
  std::string m_old;
};

// The names in a folder, "." and ".." left out.
std::vector<std::string> folder_names(const std::string& dir) {
  std::vector<std::string> names;
  // A folder that can't be opened gives an empty list, the same result as an empty folder, and
  // records no failure.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order, so the names are sorted to let tests compare them with a literal
  // list. The order is by bytes: "not.txt" comes before "okuma notu.txt".
  std::sort(names.begin(), names.end());
  return names;
}

// The permission bits of a file, without the file type that st_mode also holds: a regular file
// with mode 0644 has st_mode 0100644, and the mask leaves 0644. If stat fails, the failure is
// recorded and the zeroed struct gives 0, which matches none of the modes expected here.
unsigned file_mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Adds a download folder to the shared command fixture. gtest builds a new fixture object for each
// test, so a test starts with this folder empty and can check its whole listing at the end.
class CollaborationCommands : public test::CommandTest {
 protected:
  test::TempDir downloads;
};

using test::joined;

// ---- sizes -----------------------------------------------------------------------

TEST(FileServerSize, ShortTextsOfByteCounts) {
  // Units step by 1024 and carry one decimal. The unit is chosen before rounding, so 1048575 stays
  // in KB: 1048575 / 1024 is 1023.999, shown as "1024.0 KB" and not "1.0 MB". 5242880000 / 1024^3
  // is 4.88, shown as 4.9 GB. Zero prints a dash, negative counts stay plain bytes down to
  // INT64_MIN, and INT64_MAX, just under 2^63, gives 2^63 / 2^60 = 8.0 EB.
  struct Case {
    std::int64_t bytes;
    std::string text;
  } cases[] = {
      {0, "-"},
      {512, "512 B"},
      {-5, "-5 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741824, "1.0 GB"},
      {5242880000, "4.9 GB"},
      {std::int64_t{1} << 50, "1.0 PB"},
      {INT64_MAX, "8.0 EB"},
      {INT64_MIN, std::to_string(INT64_MIN) + " B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(formatSize(c.bytes), c.text);
  }
}

// ---- every command line and the one request it makes ---------------------------------

enum class CollabOut { Json, Text, Confirmed };

TEST_F(CollaborationCommands, EachCommandLineMakesItsOneRequest) {
  struct Case {
    std::vector<std::string> args;
    Request sent;
    // Says how standard output is judged: Json must parse as a whole, Text must not parse, and
    // Confirmed is JSON followed by the confirmation line.
    CollabOut out;
    // Used by the Confirmed rows alone; the default lets the other rows leave it out.
    std::string confirmation = "";
  } cases[] = {
      {{"files", "ls"}, web_get("/api/file-server/ls?path=%2F"), CollabOut::Text},
      {{"fs", "ls", "/Kalite Belgeleri"},
       web_get("/api/file-server/ls?path=%2FKalite+Belgeleri"),
       CollabOut::Text},
      {{"smb", "ls", "/Drawings", "-o", "json"},
       web_get("/api/file-server/ls?path=%2FDrawings"),
       CollabOut::Json},
      {{"files", "tree"}, web_get("/api/file-server/ls?path=%2F"), CollabOut::Text},
      {{"files", "tree", "/Drawings & Specs"},
       web_get("/api/file-server/ls?path=%2FDrawings+%26+Specs"),
       CollabOut::Text},
      {{"files", "test"}, web_get("/api/file-server/test"), CollabOut::Json},
      {{"files", "test", "ignored"}, web_get("/api/file-server/test"), CollabOut::Json},
      {{"wiki", "categories"}, site_get("/mobile/wiki/categories"), CollabOut::Json},
      {{"wiki", "pages"}, site_get("/mobile/wiki/pages"), CollabOut::Text},
      {{"wiki", "pages", "--category", ""}, site_get("/mobile/wiki/pages"), CollabOut::Text},
      {{"wiki", "pages", "--category", "wc1"},
       site_get("/mobile/wiki/pages?categoryId=wc1"),
       CollabOut::Text},
      {{"wiki", "page", "wp1"}, site_get("/mobile/wiki/page?id=wp1"), CollabOut::Text},
      {{"wiki", "page", "wp1", "-o", "json"},
       site_get("/mobile/wiki/page?id=wp1"),
       CollabOut::Json},
      {{"chat", "topics"}, proxy("dashboard:listChatTopics"), CollabOut::Text},
      {{"chat", "messages", "ct1"},
       proxy("dashboard:listChatMessages", R"({"topicId":"ct1"})"),
       CollabOut::Text},
      {{"chat", "send", "ct1", "Hat 2 durdu, \"acil\""},
       proxy_mutation("dashboard:sendChatMessage",
                      R"({"topicId":"ct1","text":"Hat 2 durdu, \"acil\""})"),
       CollabOut::Confirmed,
       "Message sent."},
      {{"chat", "topic-create", "Kalıp değişimi"},
       proxy_mutation("dashboard:createChatTopic", R"({"title":"Kalıp değişimi"})"),
       CollabOut::Confirmed,
       "Topic created."},
      {{"surveys", "list"}, proxy("surveys:list"), CollabOut::Json},
      {{"surveys", "get", "sv1"}, proxy("surveys:get", R"({"surveyId":"sv1"})"), CollabOut::Json},
      {{"surveys", "responses", "sv1"},
       proxy("surveys:listResponses", R"({"surveyId":"sv1"})"),
       CollabOut::Json},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // The journal is emptied for each row, so the single request found afterwards belongs to this
    // command line and not to an earlier one.
    box.clear_journal();
    Ran r = run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    test::expect_one_request(box, c.sent, token);
    std::string printed = r.out;
    if (c.out == CollabOut::Confirmed) {
      const std::string line = c.confirmation + "\n";
      // The size must be strictly greater: the backend's answer has to come before the
      // confirmation. It also keeps the unsigned subtraction below from wrapping round when the
      // output is short.
      ASSERT_GT(printed.size(), line.size());
      EXPECT_EQ(printed.substr(printed.size() - line.size()), line);
      // With the confirmation cut off, what is left is the answer alone, and it can be judged as
      // JSON like the other rows.
      printed.resize(printed.size() - line.size());
    }
    // One comparison serves all three kinds: parsing must succeed for Json and Confirmed and must
    // fail for Text, so a text layout that slipped into JSON is caught as well.
    EXPECT_EQ(Json::accept(printed), c.out != CollabOut::Text) << printed;
  }
  // What the mutations did, as the backend keeps them.
  Json topics = box.table("chatTopics");
  ASSERT_FALSE(topics.empty());
  EXPECT_EQ(topics.back()["title"], "Kalıp değişimi");
  Json messages = box.table("chatMessages");
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back()["text"], "Hat 2 durdu, \"acil\"");
}

TEST_F(CollaborationCommands, LoginIsNeededForEveryCommand) {
  // Replaces the config before the first run, so all the lines below start without a login.
  write_config("");
  // These lines have valid argument counts and the required flags, so an argument error can't hide
  // the login error. The download names a local path inside the watched folder, where a file
  // written by mistake would show up.
  const std::vector<std::vector<std::string>> lines = {
      {"files", "ls"},
      {"files", "tree"},
      {"files", "test"},
      {"files", "download", "/Belgeler/okuma notu.txt", downloads.file("x.txt")},
      {"wiki", "categories"},
      {"wiki", "pages"},
      {"wiki", "page", "wp1"},
      {"wiki", "page-create", "--title", "T"},
      {"wiki", "page-update", "wp1"},
      {"wiki", "page-delete", "wp1"},
      {"chat", "topics"},
      {"chat", "messages", "ct1"},
      {"chat", "send", "ct1", "merhaba"},
      {"chat", "topic-create", "T"},
      {"surveys", "list"},
      {"surveys", "get", "sv1"},
      {"surveys", "responses", "sv1"},
  };
  for (const auto& args : lines) {
    SCOPED_TRACE(joined(args));
    box.clear_journal();
    Ran r = run(args);
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 can match at the very start only, which makes this a "starts with"
    // check. Text after the first line is left open.
    EXPECT_EQ(r.err.rfind("Error: not logged in — run: orvcli login\n", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    // The refusal has to come before the network: not one request may have reached the sandbox.
    EXPECT_TRUE(box.journal().empty());
  }
  EXPECT_TRUE(folder_names(downloads.path()).empty());
}

TEST_F(CollaborationCommands, RequiredFlagsAndArgumentCountsAreCheckedBeforeAnyCall) {
  struct Case {
    // The first row is a message typed without quotes: the shell would split "Hat 2 durdu" into
    // three words, which with the topic id makes 4 arguments where 2 are accepted. It must be
    // refused, not sent cut short.
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"chat", "send", "ct1", "Hat", "2", "durdu"}, "Error: accepts 2 arg(s), received 4\n"},
      {{"chat", "send", "ct1", "Hat", "durdu"}, "Error: accepts 2 arg(s), received 3\n"},
      {{"chat", "send", "ct1"}, "Error: accepts 2 arg(s), received 1\n"},
      {{"chat", "messages"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"chat", "topic-create", "Hat", "2"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"wiki", "page-create"}, "Error: required flag(s) \"title\" not set\n"},
      {{"wiki", "page-create", "--content", "x"}, "Error: required flag(s) \"title\" not set\n"},
      {{"wiki", "page"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"wiki", "page-update"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"wiki", "page-delete", "a", "b"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"surveys", "get"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"surveys", "responses"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"files", "download"}, "Error: accepts between 1 and 2 arg(s), received 0\n"},
      {{"files", "download", "/a", "b", "c"},
       "Error: accepts between 1 and 2 arg(s), received 3\n"},
      {{"files", "ls", "/a", "/b"}, "Error: accepts at most 1 arg(s), received 2\n"},
      {{"files", "tree", "/a", "/b"}, "Error: accepts at most 1 arg(s), received 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    box.clear_journal();
    Ran r = run(c.args);
    EXPECT_EQ(r.status, 1);
    // Compares the start of the error output only, so whatever is printed after the error line
    // doesn't matter.
    EXPECT_EQ(r.err.substr(0, c.error.size()), c.error) << r.err;
    EXPECT_EQ(r.out, "");
    // The login is valid in this test, so an empty journal shows that the check on the arguments
    // itself stopped the call.
    EXPECT_TRUE(box.journal().empty());
  }
}

TEST_F(CollaborationCommands, GroupsAloneShowTheirHelp) {
  struct Case {
    std::string group;
    // Texts that must occur somewhere in the help. Their order and the layout around them are not
    // fixed by this test.
    std::vector<std::string> lines;
  } cases[] = {
      {"chat",
       {"List chat topics", "List messages in a chat topic", "Send a chat message",
        "Create a new chat topic"}},
      {"surveys", {"List surveys", "Get survey details", "List survey responses"}},
      {"wiki",
       {"List wiki categories", "List wiki pages", "Get wiki page content", "Create a wiki page",
        "Update a wiki page", "Delete a wiki page"}},
      {"files",
       {"read-only", "List directory contents on file server", "Download a file from file server",
        "Show directory tree (1 level deep)", "Test file server connectivity"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    Ran r = run({c.group});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line;
  }
  // One look after the loop is enough: the journal isn't cleared in between, so a request made by
  // one of the groups would still be in it.
  EXPECT_TRUE(box.journal().empty());
}

// ---- rendered lists ----------------------------------------------------------------

TEST_F(CollaborationCommands, ListsRenderTheirColumnsInTableAndCsv) {
  // One answer is run through three formats. The table and CSV texts are compared byte for byte,
  // including the spaces that pad the last column.
  struct Case {
    std::vector<std::string> args;
    Service service;
    std::string path;
    std::string answer;  // the route's answer (the CLI proxy's value for /api/cli)
    std::string table, csv;
  };
  // The rows hold the edge cases of the columns. An entry without isDir is listed as FILE, and
  // 48213 bytes is 47.1 KB. A 35-character wiki title fits whole, while one of 36 is cut to 32
  // characters plus "...", again 35; chat titles do the same at 30. The cut applies to CSV too.
  // Times are milliseconds since the epoch: 1717243500000 is 2024-06-01 12:05 UTC, and a missing
  // one leaves the cell blank. An answer of the wrong shape counts as an empty list, not as an
  // error.
  const std::vector<Case> cases = {
      {{"files", "ls", "/Drawings"},
       Service::WebApp,
       "/api/file-server/ls",
       R"({"path":"/Drawings","entries":[
           {"name":"Drawings","isDir":true,"size":0},
           {"name":"fiyat listesi 2024.xlsx","isDir":false,"size":48213},
           {"name":"HRN-1002.dwg","isDir":false,"size":5242880000},
           {"name":"notes.txt","size":512}]})",
       "TYPE  NAME                     SIZE   \n"
       "----  -----------------------  -------\n"
       "DIR   Drawings                 -      \n"
       "FILE  fiyat listesi 2024.xlsx  47.1 KB\n"
       "FILE  HRN-1002.dwg             4.9 GB \n"
       "FILE  notes.txt                512 B  \n"
       "\n"
       "(4 rows)\n",
       "TYPE,NAME,SIZE\n"
       "DIR,Drawings,-\n"
       "FILE,fiyat listesi 2024.xlsx,47.1 KB\n"
       "FILE,HRN-1002.dwg,4.9 GB\n"
       "FILE,notes.txt,512 B\n"},
      {{"files", "ls", "/empty"},
       Service::WebApp,
       "/api/file-server/ls",
       R"({"path":"/empty","entries":[]})",
       "No results.\n",
       "TYPE,NAME,SIZE\n"},
      {{"files", "ls"},
       Service::WebApp,
       "/api/file-server/ls",
       "not a listing",
       "No results.\n",
       "TYPE,NAME,SIZE\n"},
      {{"wiki", "pages"},
       Service::Site,
       "/mobile/wiki/pages",
       R"({"pages":[
           {"_id":"w1","title":"Crimp height check for terminal 012","categoryName":"Quality",
            "updatedAt":1717243500000},
           {"_id":"w2","title":"Crimp height check for terminal 0123",
            "categoryName":"Production"}]})",
       "ID  TITLE                                CATEGORY    UPDATED         \n"
       "--  -----------------------------------  ----------  ----------------\n"
       "w1  Crimp height check for terminal 012  Quality     2024-06-01 12:05\n"
       "w2  Crimp height check for terminal ...  Production                  \n"
       "\n"
       "(2 rows)\n",
       "ID,TITLE,CATEGORY,UPDATED\n"
       "w1,Crimp height check for terminal 012,Quality,2024-06-01 12:05\n"
       "w2,Crimp height check for terminal ...,Production,\n"},
      {{"wiki", "pages"},
       Service::Site,
       "/mobile/wiki/pages",
       R"([{"_id":"w1","title":"rows not under their key"}])",
       "No results.\n",
       "ID,TITLE,CATEGORY,UPDATED\n"},
      {{"chat", "topics"},
       Service::WebApp,
       "/api/cli",
       R"([{"_id":"t1","title":"Line 2 stoppages, night shift!","messageCount":14,
            "lastActivityAt":1717243500000},
           {"_id":"t2","title":"Line 2 stoppages, night shift!!","messageCount":0}])",
       "ID  TITLE                           MESSAGES  LAST_ACTIVITY   \n"
       "--  ------------------------------  --------  ----------------\n"
       "t1  Line 2 stoppages, night shift!  14        2024-06-01 12:05\n"
       "t2  Line 2 stoppages, night shi...  0                         \n"
       "\n"
       "(2 rows)\n",
       "ID,TITLE,MESSAGES,LAST_ACTIVITY\n"
       "t1,\"Line 2 stoppages, night shift!\",14,2024-06-01 12:05\n"
       "t2,\"Line 2 stoppages, night shi...\",0,\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args) + " <- " + c.answer);
    // Drops the answer set up by the previous case, so the commands of this one can't meet a
    // leftover route.
    box.clear_faults();
    if (c.path == "/api/cli") {
      proxy_answers(c.answer);
    } else {
      route_answers(c.service, c.path, c.answer);
    }
    // A copy, because the format flag is appended to it while the case itself is const.
    auto args = c.args;
    Ran table = run(args);
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out, c.table);
    // The format comes last in the list; the JSON run below relies on that when it overwrites the
    // last element.
    args.insert(args.end(), {"-o", "csv"});
    Ran csv = run(args);
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, c.csv);
    // Turns "-o csv" into "-o json" by replacing the last element, where adding a second flag
    // would leave both on the line.
    args.back() = "json";
    Ran as_json = run(args);
    ASSERT_EQ(as_json.status, 0) << as_json.err;
    // Valid JSON is compared as parsed values, so spacing and key order don't matter, but fields
    // that the table leaves out must still be there. An answer that isn't JSON can't be parsed and
    // has to come out as it was, with a newline added.
    if (Json::accept(c.answer)) {
      EXPECT_EQ(Json::parse(as_json.out), Json::parse(c.answer)) << "the whole answer";
    } else {
      EXPECT_EQ(as_json.out, c.answer + "\n");
    }
  }
}

TEST_F(CollaborationCommands, TreeShowsOneLevelWhateverTheFormat) {
  struct Case {
    std::vector<std::string> args;
    std::string answer;
    // The whole output: the path asked for, "/" when none is given, then one line per entry. The
    // last entry gets the closing corner, also when it is the only one. Folders end in a slash and
    // show no size; an empty file shows "(-)". As for rounding, 1843200 / 1048576 is 1.76, shown
    // as 1.8 MB.
    std::string lines;
  } cases[] = {
      {{"files", "tree", "/Drawings"},
       R"({"entries":[{"name":"Archive","isDir":true,"size":0},
                      {"name":"HRN-1001_revC.pdf","isDir":false,"size":1843200},
                      {"name":"empty.txt","isDir":false,"size":0},
                      {"name":"HRN-1002.dwg","isDir":false,"size":5242880000}]})",
       "/Drawings\n"
       "├── Archive/\n"
       "├── HRN-1001_revC.pdf (1.8 MB)\n"
       "├── empty.txt (-)\n"
       "└── HRN-1002.dwg (4.9 GB)\n"},
      {{"files", "tree", "/Kalite"},
       R"({"entries":[{"name":"IATF.pdf","isDir":false,"size":312004}]})",
       "/Kalite\n"
       "└── IATF.pdf (304.7 KB)\n"},
      {{"files", "tree", "/Kalite"},
       R"({"entries":[{"name":"2024","isDir":true}]})",
       "/Kalite\n"
       "└── 2024/\n"},
      {{"files", "tree"}, R"({"entries":[]})", "/\n"},
      {{"files", "tree"}, "<html>", "/\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args) + " <- " + c.answer);
    route_answers(Service::WebApp, "/api/file-server/ls", c.answer);
    // The same lines are expected for all three formats: unlike ls, tree doesn't turn into JSON or
    // CSV when asked to.
    for (const char* fmt : {"table", "json", "csv"}) {
      SCOPED_TRACE(fmt);
      auto args = c.args;
      args.insert(args.end(), {"-o", fmt});
      Ran r = run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.lines);
    }
  }
}

TEST_F(CollaborationCommands, FileServerFailuresReachTheUserUnchanged) {
  // The fault is set on the common start of the paths, so one call covers both the ls route, which
  // files ls and files tree share, and the test route.
  box.set_fault(Service::WebApp, "/api/file-server/", {sandbox::Fault::Kind::Status, 502, "down"});
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"files", "ls"}, {"files", "tree"}, {"files", "test"}}) {
    SCOPED_TRACE(joined(args));
    Ran r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The status and the body of the answer both have to appear in the error line, with the body's
    // own wording.
    EXPECT_EQ(r.err.rfind("Error: HTTP 502: down\n", 0), 0u) << r.err;
  }
}

// ---- downloads -------------------------------------------------------------------------

const std::string kNote = "Kalite el kitabı: sıkma yüksekliği ±0,05 mm.\n";

TEST_F(CollaborationCommands, DownloadWritesTheFileWhereTheUserSaid) {
  // Needed by the rows that give no local path or a bare name: both are resolved against the
  // current folder.
  ScopedCwd cwd(downloads.path());
  struct Case {
    std::vector<std::string> args;
    std::string written;  // the path the file is expected at
    // The remote path as it must be encoded: "/" becomes %2F, a space becomes "+", and letters
    // outside ASCII go byte by byte in UTF-8, so "ü" is %C3%BC.
    std::string query;
    std::string summary;
  };
  // An absolute path outside the download folder. It shows that the file goes where the argument
  // says, and that the summary repeats the local path as typed and not just its last part.
  const std::string drawing_copy = home.file("drawing copy.dwg");
  const std::vector<Case> cases = {
      {{"files", "download", "/Belgeler/okuma notu.txt"},
       downloads.file("okuma notu.txt"),
       "path=%2FBelgeler%2Fokuma+notu.txt",
       "Downloaded /Belgeler/okuma notu.txt → okuma notu.txt (" + std::to_string(kNote.size()) +
           " B)\n"},
      {{"files", "download", "/Belgeler/okuma notu.txt", "not.txt"},
       downloads.file("not.txt"),
       "path=%2FBelgeler%2Fokuma+notu.txt",
       "Downloaded /Belgeler/okuma notu.txt → not.txt (" + std::to_string(kNote.size()) + " B)\n"},
      {{"fs", "download", "/Drawings/HRN-1002 ana güç.dwg", drawing_copy},
       drawing_copy,
       "path=%2FDrawings%2FHRN-1002+ana+g%C3%BC%C3%A7.dwg",
       "Downloaded /Drawings/HRN-1002 ana güç.dwg → " + drawing_copy + " (300.0 KB)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    box.clear_journal();
    Ran r = run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.summary);
    EXPECT_EQ(r.err, "") << "no progress line off a terminal";
    // The mode expected of a newly made file. A file that was there before keeps its own mode,
    // which the next test checks.
    EXPECT_EQ(file_mode(c.written), 0644u);
    auto j = box.journal();
    // An assertion and not an expectation, because j[0] below must exist. One request also means
    // that the file isn't asked for twice or looked up first.
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].service, Service::WebApp);
    EXPECT_EQ(j[0].method, "GET");
    EXPECT_EQ(j[0].path, "/api/file-server/download?" + c.query);
    EXPECT_EQ(j[0].headers["authorization"], "Bearer " + token);
  }
  // The loop checked the requests and the summaries; the contents are compared here, once all the
  // files are in place.
  EXPECT_EQ(test::read_file(downloads.file("okuma notu.txt")), kNote);
  const std::string drawing = test::read_file(drawing_copy);
  // The drawing is a 6-byte mark followed by 300 KB, 307206 bytes in all. Divided by 1024 that is
  // 300.006, which is why the summary says 300.0 KB.
  ASSERT_EQ(drawing.size(), 6u + 300 * 1024);
  EXPECT_EQ(drawing.substr(0, 6), "AC1032");
  // The full listing is compared, so a stray file of whatever name would fail the test. The
  // drawing isn't listed, as it went to another folder. The extra parentheses keep the comma in
  // the braces from splitting the macro's arguments.
  EXPECT_EQ(folder_names(downloads.path()), (std::vector<std::string>{"not.txt", "okuma notu.txt"}))
      << "no temporary file left";
}

TEST_F(CollaborationCommands, DownloadReplacesAnExistingFileKeepingItsMode) {
  ScopedCwd cwd(downloads.path());
  const std::string path = downloads.file("okuma notu.txt");
  // The old text is longer than the new one on purpose: if the new bytes were written over it
  // without cutting the file, the old tail would remain and the comparison with kNote would fail.
  test::write_file(path, "an older and much longer text than the new one, so it must be cut off");
  // 0600 differs from the 0644 that new files get, so a replacement that lost the old mode would
  // be noticed.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  Ran r = run({"files", "download", "/Belgeler/okuma notu.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::read_file(path), kNote);
  EXPECT_EQ(file_mode(path), 0600u);
  EXPECT_EQ(folder_names(downloads.path()), std::vector<std::string>{"okuma notu.txt"});
}

TEST_F(CollaborationCommands, DownloadNeedsALocalPathWhenTheRemoteOneNamesNoFile) {
  ScopedCwd cwd(downloads.path());
  struct Case {
    // Paths with no usable last element: ".", "..", separators only, or nothing at all. A trailing
    // slash doesn't help, as "/Drawings/../" still ends in "..", and a backslash counts as a
    // separator too.
    std::string remote;
    // The path as the error shows it, in quotes and with a backslash doubled: the remote
    // Drawings\\.. in C++ source holds one backslash, while the raw string here holds two.
    std::string quoted;
  } cases[] = {
      {"..", R"("..")"},
      {".", R"(".")"},
      {"/Drawings/..", R"("/Drawings/..")"},
      {"/Drawings/../", R"("/Drawings/../")"},
      {"//", R"("//")"},
      {"/Drawings/.", R"("/Drawings/.")"},
      {"/", R"("/")"},
      {"", R"("")"},
      {"Drawings\\..", R"("Drawings\\..")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    box.clear_journal();
    Ran r = run({"files", "download", c.remote});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string error = "Error: remote path " + c.quoted +
                              " does not end in a file name: give the local path as the second "
                              "argument\n";
    EXPECT_EQ(r.err.substr(0, error.size()), error) << r.err;
    EXPECT_TRUE(box.journal().empty()) << "refused before anything is fetched";
  }
  EXPECT_TRUE(folder_names(downloads.path()).empty());

  // With a local path the same remote path is fetched as given.
  box.clear_journal();
  // "/Drawings/" goes out with its last slash kept, as %2FDrawings%2F: trimming serves to find a
  // local name and doesn't alter the request. The sandbox has no such file, so the call ends in a
  // 404 and listing.bin must not appear.
  Ran named = run({"files", "download", "/Drawings/", "listing.bin"});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.err.rfind("Error: HTTP 404: ", 0), 0u) << named.err;
  ASSERT_EQ(box.journal().size(), 1u);
  EXPECT_EQ(box.journal()[0].path, "/api/file-server/download?path=%2FDrawings%2F");
  EXPECT_TRUE(folder_names(downloads.path()).empty());
}

TEST_F(CollaborationCommands, ARemotePathEndingInASeparatorIsNamedByItsLastElement) {
  ScopedCwd cwd(downloads.path());
  // A fixed answer for the route, so these remote paths needn't exist in the sandbox and the test
  // is about the local name alone.
  route_answers(Service::WebApp, "/api/file-server/download", "the folder's bytes");
  struct Case {
    std::string remote;
    // Trailing separators are dropped, however many there are, and the last element of the rest is
    // the name: "/Drawings/HRN-1002//" gives "HRN-1002". Backslashes separate in the same way.
    std::string local;
  } cases[] = {
      {"/Drawings/HRN-1001/", "HRN-1001"},
      {"/Drawings/HRN-1002//", "HRN-1002"},
      {"Belgeler\\Arşiv\\", "Arşiv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    Ran r = run({"files", "download", c.remote});
    ASSERT_EQ(r.status, 0) << r.err;
    // The remote path is shown as typed, with its trailing separators, while the local one is the
    // name derived from it. "the folder's bytes" is 18 bytes long.
    EXPECT_EQ(r.out, "Downloaded " + c.remote + " → " + c.local + " (18 B)\n");
    EXPECT_EQ(test::read_file(downloads.file(c.local)), "the folder's bytes");
  }
  EXPECT_EQ(folder_names(downloads.path()),
            (std::vector<std::string>{"Arşiv", "HRN-1001", "HRN-1002"}));
}

TEST_F(CollaborationCommands, FailedDownloadsWriteNothing) {
  ScopedCwd cwd(downloads.path());
  const std::string kept = downloads.file("kept.pdf");
  // A file already in place, the target of the first run in each case. A failed download must
  // leave it as it is, neither emptied nor half replaced.
  test::write_file(kept, "a good file");
  struct Case {
    std::string name;
    // With no fault set, the sandbox itself answers, and its own 404 is the failure.
    std::optional<sandbox::Fault> fault;
    std::string remote;
    std::string error;  // the error line, or its start when it ends in "..."
  } cases[] = {
      {"no such file", std::nullopt, "/Drawings/yok.pdf",
       "Error: HTTP 404: {\"error\":\"file not found: /Drawings/yok.pdf\"}\n"},
      {"server error", sandbox::Fault{sandbox::Fault::Kind::Status, 500, "SMB share offline"},
       "/Drawings/HRN-1001_revC.pdf", "Error: HTTP 500: SMB share offline\n"},
      {"cut off half-way", sandbox::Fault{sandbox::Fault::Kind::Truncate},
       "/Drawings/HRN-1001_revC.pdf", "Error: ..."},
      {"connection dropped", sandbox::Fault{sandbox::Fault::Kind::Drop},
       "/Drawings/HRN-1001_revC.pdf", "Error: request failed: ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the fault of the previous case would still be active in the next one.
    box.clear_faults();
    if (c.fault) box.set_fault(Service::WebApp, "/api/file-server/download", *c.fault);
    // Each failure is met twice: once with an existing file as the target and once with a name
    // taken from the remote path, where no file exists yet. The first must not damage a file, the
    // second must not create one.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"files", "download", c.remote, kept}, {"files", "download", c.remote}}) {
      SCOPED_TRACE(joined(args));
      Ran r = run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      // A trailing "..." marks an error of which the start alone is fixed. "Error: request failed:
      // ..." is compared up to the dots, leaving the rest of the message open.
      if (c.error.size() > 3 && c.error.substr(c.error.size() - 3) == "...") {
        const std::string start = c.error.substr(0, c.error.size() - 3);
        EXPECT_EQ(r.err.substr(0, start.size()), start) << r.err;
      } else {
        EXPECT_EQ(r.err.substr(0, c.error.size()), c.error) << r.err;
      }
    }
    // Checked after both runs. The truncated answer is the hard case, since part of the content
    // may have arrived before the failure shows.
    EXPECT_EQ(test::read_file(kept), "a good file");
    EXPECT_EQ(folder_names(downloads.path()), std::vector<std::string>{"kept.pdf"})
        << "no new file and no temporary file";
  }
}

TEST_F(CollaborationCommands, DownloadIntoAMissingFolderSaysTheWriteFailed) {
  ScopedCwd cwd(downloads.path());
  // The file exists on the server and the login is valid, so the missing local folder is what
  // makes this run fail. The command must not create the folder.
  Ran r = run({"files", "download", "/Belgeler/okuma notu.txt", "no-such-folder/okuma.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: failed to write file: ", 0), 0u) << r.err;
  // The message has to name the place that couldn't be written; the system's own reason isn't
  // compared.
  EXPECT_NE(r.err.find("no-such-folder"), std::string::npos) << r.err;
  EXPECT_TRUE(folder_names(downloads.path()).empty());
}

TEST_F(CollaborationCommands, ClientWordedDownloadsShowTheSameProgressLine) {
  // Each look at the clock is a second later: every report after the
  // first comes after the delay.
  auto ticking = [] {
    // The time sits behind a shared pointer so that copies of the clock function go on counting
    // together; a time held by value would split into separate clocks when copied. It starts at
    // the epoch, and each call moves it on by one second. Each call of ticking makes a new clock.
    auto t = std::make_shared<std::chrono::system_clock::time_point>();
    return [t] { return *t += std::chrono::seconds(1); };
  };
  const std::string route = box.url(Service::WebApp) + "/api/file-server/download?path=";
  // The function is called directly here, without the command that would build the address, so the
  // path is already encoded in the text.
  const DownloadSource big{route + "%2FDrawings%2FHRN-1002+ana+g%C3%BC%C3%A7.dwg", token,
                           Client::kTimeout, DownloadErrors::AsClient};
  const std::string path = downloads.file("big.dwg");
  std::ostringstream shown;
  // The progress goes to a string stream, where it can be read back. The command runs above show
  // no such line, as they don't write to a terminal.
  auto file = download_to_file(big, path, {shown, true, ticking()});
  // Stops the test on failure, because file-> below needs a result to be there.
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_EQ(file->bytes, 6u + 300 * 1024);
  EXPECT_EQ(file_mode(path), 0644u);
  const std::string err = shown.str();
  // The total is known and shown after a slash. It is the same 307206 bytes, worded by
  // format_bytes and not by the formatSize of the listings.
  EXPECT_NE(err.find(" / " + format_bytes(6.0 + 300 * 1024)), std::string::npos) << err;
  // Four bytes: a carriage return, then the three-byte terminal sequence that erases to the end of
  // the line. Ending with them leaves an empty line for whatever is printed next.
  EXPECT_EQ(err.substr(err.size() - 4), "\r\x1b[K") << "the line is cleared";

  // The same refusal reads as the client's on the one road and as a
  // download's on the other; neither writes a file.
  const std::string missing = route + "%2Fyok.pdf";
  struct Case {
    DownloadErrors errors;
    std::string error;
  } cases[] = {
      {DownloadErrors::AsClient, R"(HTTP 404: {"error":"file not found: /yok.pdf"})"},
      {DownloadErrors::AsDownload, R"(download failed 404: {"error":"file not found: /yok.pdf"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::ostringstream quiet;
    // The two runs differ in the errors field alone, so a difference in the message can come from
    // nothing else.
    auto failed = download_to_file({missing, token, Client::kTimeout, c.errors},
                                   downloads.file("yok.pdf"), {quiet, true, ticking()});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, c.error);
  }
  EXPECT_EQ(folder_names(downloads.path()), std::vector<std::string>{"big.dwg"});
}

// ---- wiki ----------------------------------------------------------------------------

TEST_F(CollaborationCommands, WikiWritesPostTheirBodies) {
  // The bodies carry this hash of the token, while the Authorization header carries the token
  // itself; both are checked below.
  const std::string hash = box.token_hash(token);
  Ran created = run({"wiki", "page-create", "--title", "Sıkma yüksekliği"});
  ASSERT_EQ(created.status, 0) << created.err;
  const std::string confirmed = "Page created.\n";
  ASSERT_GT(created.out.size(), confirmed.size());
  EXPECT_EQ(created.out.substr(created.out.size() - confirmed.size()), confirmed);
  // The output is the answer followed by the confirmation. Cutting the confirmation off leaves
  // JSON, from which the id of the new page is read. The update rows, the page view and the delete
  // below all work on this page.
  const std::string id =
      Json::parse(created.out.substr(0, created.out.size() - confirmed.size()))["id"];
  box.clear_journal();

  struct Case {
    std::vector<std::string> args;
    std::string path;
    // Create and update treat unset flags differently. Create sends all its fields, with "" for
    // those not given. Update sends just the fields that have a value: with --title "" the title
    // is left out of the body, so an empty flag can't wipe the stored title.
    Json body;
    std::string confirmation;  // "" when the answer stands alone
  } cases[] = {
      {{"wiki", "page-create", "--title", "Kesim"},
       "/mobile/wiki/page/create",
       {{"title", "Kesim"}, {"content", ""}, {"categoryId", ""}, {"tokenHash", hash}},
       "Page created."},
      {{"wiki", "page-create", "--title", "Kesim <2>", "--content", "# Boylar & toleranslar",
        "--category", "wc1"},
       "/mobile/wiki/page/create",
       {{"title", "Kesim <2>"},
        {"content", "# Boylar & toleranslar"},
        {"categoryId", "wc1"},
        {"tokenHash", hash}},
       "Page created."},
      {{"wiki", "page-update", id},
       "/mobile/wiki/page/update",
       {{"pageId", id}, {"tokenHash", hash}},
       ""},
      {{"wiki", "page-update", id, "--title", "", "--content", "0,05 mm"},
       "/mobile/wiki/page/update",
       {{"pageId", id}, {"tokenHash", hash}, {"content", "0,05 mm"}},
       ""},
      {{"wiki", "page-update", id, "--title", "Sıkma"},
       "/mobile/wiki/page/update",
       {{"pageId", id}, {"tokenHash", hash}, {"title", "Sıkma"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    box.clear_journal();
    Ran r = run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = box.journal();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].service, Service::Site);
    EXPECT_EQ(j[0].method, "POST");
    EXPECT_EQ(j[0].path, c.path);
    EXPECT_EQ(j[0].headers["authorization"], "Bearer " + token);
    // Compared as parsed JSON, so key order is free, but a missing or an additional field fails.
    // For the updates this is what shows that unset fields are really absent.
    EXPECT_EQ(Json::parse(j[0].body), c.body) << j[0].body;
    std::string printed = r.out;
    if (!c.confirmation.empty()) {
      const std::string line = c.confirmation + "\n";
      ASSERT_GT(printed.size(), line.size());
      EXPECT_EQ(printed.substr(printed.size() - line.size()), line);
      printed.resize(printed.size() - line.size());
    }
    EXPECT_EQ(Json::parse(printed)["ok"], true) << printed;
  }

  // The updated page as Markdown, then gone.
  Ran page = run({"wiki", "page", id});
  ASSERT_EQ(page.status, 0) << page.err;
  // Two separate updates made this page: the fourth row set the content, the fifth the title. Both
  // show, so the title update, which sent no content, left the stored content alone.
  EXPECT_EQ(page.out, "# Sıkma\n\n0,05 mm\n");
  box.clear_journal();
  Ran deleted = run({"wiki", "page-delete", id});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  // "Page deleted." and its newline are 14 characters.
  EXPECT_EQ(deleted.out.substr(deleted.out.size() - 14), "Page deleted.\n");
  auto j = box.journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].path, "/mobile/wiki/page/delete");
  // The braces hold a comma that the macro would take as the start of another argument; the outer
  // parentheses prevent that.
  EXPECT_EQ(Json::parse(j[0].body), (Json{{"pageId", id}, {"tokenHash", hash}}));
  // Reading the page again shows that the delete took effect on the backend and wasn't merely
  // confirmed.
  Ran gone = run({"wiki", "page", id});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err.rfind("Error: HTTP 404: ", 0), 0u) << gone.err;
  Ran again = run({"wiki", "page-delete", id});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "") << "no confirmation for a failed call";
}

TEST_F(CollaborationCommands, WikiPageIsMarkdown) {
  struct Case {
    std::string answer;
    // The layout is "# ", the title, an empty line, the content and a newline. Missing parts count
    // as empty text and the frame stays: without content, "# Boş" is followed by three newlines. A
    // null page or an answer that isn't JSON gives the bare frame and still exits with 0.
    std::string text;
  } cases[] = {
      {R"({"page":{"title":"Crimping","content":"# Sıkma yüksekliği\n\n- 0,05 mm"}})",
       "# Crimping\n\n# Sıkma yüksekliği\n\n- 0,05 mm\n"},
      {R"({"page":{"title":"Boş"}})", "# Boş\n\n\n"},
      {R"({"page":null})", "# \n\n\n"},
      {"not json", "# \n\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    route_answers(Service::Site, "/mobile/wiki/page", c.answer);
    for (const char* fmt : {"table", "csv"}) {
      Ran r = run({"wiki", "page", "wp1", "-o", fmt});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.text);
    }
  }
  // Removes the fixed answer, so the runs below read the sandbox's own page wp1 again.
  box.clear_faults();
  Ran sample = run({"wiki", "page", "wp1"});
  ASSERT_EQ(sample.status, 0) << sample.err;
  EXPECT_EQ(sample.out, "# Crimping\n\n# Sıkma yüksekliği\n");
  Ran as_json = run({"wiki", "page", "wp1", "-o", "json"});
  EXPECT_EQ(Json::parse(as_json.out)["page"]["title"], "Crimping");
}

// ---- chat and surveys ------------------------------------------------------------------

TEST_F(CollaborationCommands, ChatMessagesAreLinesInTableAndCsv) {
  // The second message is sixty seconds after the first, hence 12:06 after 12:05. It has a comma
  // and quotes to show that CSV adds no quoting here. The third has neither time nor author, and
  // both places stay empty in its line.
  proxy_answers(R"([
      {"_creationTime":1717243500000,"userName":"Ayşe Yılmaz","text":"Hat 2 durdu"},
      {"_creationTime":1717243560000,"userName":"Jana","text":"a, \"b\""},
      {"text":"no author"}])");
  const std::string lines =
      "[2024-06-01 12:05] Ayşe Yılmaz: Hat 2 durdu\n"
      "[2024-06-01 12:06] Jana: a, \"b\"\n"
      "[] : no author\n";
  for (const char* fmt : {"table", "csv"}) {
    SCOPED_TRACE(fmt);
    Ran r = run({"chat", "messages", "ct1", "-o", fmt});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lines);
  }
  Ran as_json = run({"chat", "messages", "ct1", "-o", "json"});
  ASSERT_EQ(as_json.status, 0) << as_json.err;
  // JSON output is the list itself, including the message that lacks fields.
  EXPECT_EQ(Json::parse(as_json.out).size(), 3u);

  // An answer that isn't a list prints nothing at all and still succeeds; there is no "No
  // results." line as in the tables.
  proxy_answers(R"({"not":"a list"})");
  Ran odd = run({"chat", "messages", "ct1"});
  ASSERT_EQ(odd.status, 0) << odd.err;
  EXPECT_EQ(odd.out, "");
}

TEST_F(CollaborationCommands, NewTopicsShowInTheTopicsTable) {
  Ran created = run({"chat", "topic-create", "Kalıp değişimi"});
  ASSERT_EQ(created.status, 0) << created.err;
  Ran csv = run({"chat", "topics", "-o", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  // The first line of the output is the answer, a JSON string with the new id, and the
  // confirmation follows on the next line. Parsing takes the quotes off the id.
  const std::string id = Json::parse(created.out.substr(0, created.out.find('\n')));
  // The leading newline ties the match to the start of a row and the final one to its end, so the
  // row must match in full: a new topic has 0 messages and already shows a time. That time is a
  // literal, so the test counts on the sandbox giving new topics a fixed one.
  EXPECT_NE(csv.out.find("\n" + id + ",Kalıp değişimi,0,2024-06-01 00:00\n"), std::string::npos)
      << csv.out;
  EXPECT_EQ(csv.out.rfind("ID,TITLE,MESSAGES,LAST_ACTIVITY\n", 0), 0u) << csv.out;
}

TEST_F(CollaborationCommands, SurveysPrintTheBackendsAnswer) {
  struct Case {
    std::vector<std::string> args;
    // Gets the parsed output. An ASSERT inside such a check leaves the check alone and not the
    // test body, so the remaining rows still run.
    std::function<void(const Json&)> check;
  } cases[] = {
      {{"surveys", "list"},
       [](const Json& v) {
         // The size is asserted before the elements are read, because operator[] on a const Json
         // array doesn't check its index.
         ASSERT_EQ(v.size(), 2u);
         EXPECT_EQ(v[0]["title"], "Vardiya memnuniyeti");
       }},
      {{"surveys", "get", "sv1", "-o", "csv"},
       [](const Json& v) { EXPECT_EQ(v["questions"].size(), 2u); }},
      {{"surveys", "get", "sv9"}, [](const Json& v) { EXPECT_TRUE(v.is_null()); }},
      {{"surveys", "responses", "sv1"},
       [](const Json& v) {
         ASSERT_EQ(v.size(), 2u);
         EXPECT_EQ(v[1]["answers"][0], "orta");
       }},
      {{"surveys", "responses", "sv2"}, [](const Json& v) { EXPECT_TRUE(v.empty()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    Ran r = run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Checked first, since Json::parse throws on text that isn't JSON. The row with "-o csv" has
    // to pass as well, so survey answers are JSON in that format too.
    ASSERT_TRUE(Json::accept(r.out)) << r.out;
    c.check(Json::parse(r.out));
  }
}

TEST_F(CollaborationCommands, FailedCallsPrintNoConfirmation) {
  struct Case {
    std::vector<std::string> args;
    Service service;
    std::string path;
  } cases[] = {
      {{"chat", "send", "ct1", "merhaba"}, Service::WebApp, "/api/cli"},
      {{"chat", "topic-create", "Yeni"}, Service::WebApp, "/api/cli"},
      {{"wiki", "page-create", "--title", "T"}, Service::Site, "/mobile/wiki/page/create"},
      {{"wiki", "page-delete", "wp1"}, Service::Site, "/mobile/wiki/page/delete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // Clears the faults of the previous row, so a row fails through its own route and not through
    // one left behind.
    box.clear_faults();
    box.set_fault(c.service, c.path, {sandbox::Fault::Kind::Status, 503, "busy"});
    // The chat commands get a second fault, on the deployment, so that neither service can answer
    // them and the call has to fail.
    if (c.path == "/api/cli")
      box.set_fault(Service::Deployment, "/api", {sandbox::Fault::Kind::Status, 400, "gone"});
    Ran r = run(c.args);
    EXPECT_EQ(r.status, 1);
    // Nothing may be printed, neither a confirmation nor part of an answer: a script that reads
    // standard output must not take a failed call for a success.
    EXPECT_EQ(r.out, "");
    // The start alone is compared, because the rows fail on different services and needn't share
    // one wording.
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  }
}

}  // namespace
}  // namespace orv
