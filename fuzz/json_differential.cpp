// The re-encoder against the slow path: for every text, reencode() gives what
// decode() then encode() gives (but for the digits of long integers), and each
// accepts exactly what the other does.
#include "core/json_encode.h"
#include "fuzz_support.h"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto value = json::decode(text);
  for (auto style : {json::Style::Compact, json::Style::Indented}) {
    const auto fast = json::reencode(text, style);
    fuzz::check(fast.has_value() == value.has_value(),
                std::string("reencode ") + (fast ? "accepted" : "refused") + " what decode " +
                    (value ? "accepted" : "refused"));
    if (!value) continue;
    const std::string slow = json::encode(*value, style);
    if (*fast == slow) continue;
    // Only integers may differ: reencode keeps the digits a double rounds.
    // What it wrote must read back to the same value and encode as slow.
    const auto back = json::decode(*fast);
    fuzz::check(back && *back == *value && json::encode(*back, style) == slow,
                "reencode wrote " + *fast + " where encode wrote " + slow);
  }
  return 0;
}
