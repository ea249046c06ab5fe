// The interactive mode's line handling on any typed line: trimming, the
// first matching phrase rule, the argument taken from the line, the raw call
// split and the quoted echo of an unknown line.
#include "fuzz_support.h"
#include "interactive/phrases.h"
#include "util/strings.h"

using namespace orv;
using namespace orv::interactive;

namespace {

bool begins(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool rule_matches(const PhraseRule& rule, std::string_view lower) {
  for (auto ex : rule.excluded)
    if (begins(lower, ex)) return false;
  for (auto phrase : rule.phrases)
    if (begins(lower, phrase)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view typed = fuzz::as_text(data, size);
  const std::string line = trim_space(typed);
  fuzz::check(typed.find(line) != std::string_view::npos, "trimming made a new text");
  fuzz::check(trim_space(line) == line, "trimming twice trims more");
  const std::string lower = to_lower(line);
  fuzz::check(lower.size() == line.size(), "lower-casing changed the length");

  const PhraseRule* rule = match_rule(lower);
  const auto& rules = phrase_rules();
  for (const auto& r : rules) {
    if (&r == rule) break;
    fuzz::check(!rule_matches(r, lower), "an earlier rule also matches");
  }
  if (rule) {
    fuzz::check(rule_matches(*rule, lower), "the chosen rule does not match");
    if (!rule->keywords.empty()) {
      const std::string arg = extractArg(line, rule->keywords);
      fuzz::check(line.find(arg) != std::string::npos, "the argument is not part of the line");
    }
  }

  for (std::string_view word : {"query ", "mutation "}) {
    if (!begins(lower, word)) continue;
    const std::string_view rest = std::string_view(line).substr(word.size());
    const RawCall call = split_raw_call(rest);
    fuzz::check(call.fn.find(' ') == std::string::npos, "the function name holds a blank");
    const std::string joined = call.fn + (call.has_args_text ? " " + call.args_text : "");
    fuzz::check(joined == rest, "the split lost or added text");
  }

  // The echo of an unknown line reaches the terminal: no control character
  // may pass through unescaped.
  for (unsigned char c : quote_go(line))
    fuzz::check(c >= 0x20 && c != 0x7f, "a control character in the quoted line");
  return 0;
}
