// Label texts from outside data (material names, suppliers, lots come from
// the backend) in both printer languages. In ZPL a field's text cannot end
// the field or start a command: every ^ and ~ in it is escaped, and undoing
// the escapes gives the text back. In CPCL every text stays on the line of
// its own command, so the label has the same commands whatever the texts.
#include "fuzz_support.h"
#include "labels/label_formats.h"

using namespace orv;
using namespace orv::labels;

namespace {

// The text of a field once the printer reads \x as x.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

void check_zpl_escape(std::string_view text) {
  const std::string escaped = zplEscape(text);
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\\') {
      fuzz::check(i + 1 < escaped.size(), "a lone backslash at the end");
      ++i;
      continue;
    }
    fuzz::check(escaped[i] != '^' && escaped[i] != '~', "an unescaped ^ or ~");
  }
  fuzz::check(unescape(escaped) == text, "the escapes do not give the text back");
}

// The first word of each line of a label: its commands, which no text may
// add to. A printer may end a line at CR as well as at LF.
std::vector<std::string> command_words(const std::string& label) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from <= label.size()) {
    size_t end = label.find_first_of("\r\n", from);
    if (end == std::string::npos) end = label.size();
    if (end > from) {
      std::string word = label.substr(from, end - from);
      word = word.substr(0, word.find(' '));
      if (word.rfind("MA,", 0) == 0) word = "MA,";  // the QR code's data follows the comma
      out.push_back(word);
    }
    from = end + 1;
  }
  return out;
}

// The label with every escaped pair (\x) taken out: what is left are the
// label's own commands and the plain parts of texts.
std::string without_escapes(const std::string& label) {
  std::string out;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '\\') {
      ++i;
      continue;
    }
    out += label[i];
  }
  return out;
}

size_t count(const std::string& s, std::string_view part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = fuzz::split_fields(fuzz::as_text(data, size), 7);
  for (const auto& text : f) check_zpl_escape(text);

  // The box label: texts in every field, and once with all of them plain,
  // which must give the same command lines.
  const std::string box = generateCPCL(f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
  const std::string plain =
      generateCPCL(f[0].empty() ? "" : "c", f[1].empty() ? "" : "n", f[2].empty() ? "" : "s",
                   f[3].empty() ? "" : "q", f[4].empty() ? "" : "u", f[5].empty() ? "" : "l",
                   f[6].empty() ? "" : "b");
  fuzz::check(command_words(box) == command_words(plain),
              "a text added or removed a CPCL command: " + box);

  const json::Value raw = {{"materialCode", f[0]},
                           {"seller", f[1]},
                           {"manufacturer", f[2]},
                           {"manufacturerLotId", f[3]}};
  const json::Value product = {{"productId", f[0]}, {"productName", f[1]}, {"lotId", f[3]}};
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const double quantity = static_cast<double>(f[4].size());
  for (const std::string& label : {generateRawMaterialZPL(uuid, raw, f[5], quantity),
                                   generateProductZPL(uuid, product, f[5], quantity)}) {
    // One ^FS per ^FD, and no ~ command at all.
    const std::string bare = without_escapes(label);
    fuzz::check(count(bare, "^FD") == count(bare, "^FS"), "a text ended a ZPL field: " + label);
    fuzz::check(bare.find('~') == std::string::npos, "an unescaped ~ in a ZPL label: " + label);
  }
  for (const std::string& label : {generateRawMaterialCPCL(uuid, raw, f[5], quantity),
                                   generateProductCPCL(uuid, product, f[5], quantity)}) {
    for (const auto& word : command_words(label)) {
      static const std::vector<std::string> kOwn = {"!",        "B",    "MA,",  "ENDQR",
                                                    "ENCODING", "TEXT", "FORM", "PRINT"};
      bool own = false;
      for (const auto& w : kOwn) own = own || word == w || (w == "MA," && word.rfind(w, 0) == 0);
      fuzz::check(own, "a text added a CPCL command \"" + word + "\": " + label);
    }
  }
  return 0;
}
