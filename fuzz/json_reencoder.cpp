// The re-encoder on any text, and the raw splicer on the same text: both
// write valid JSON that reads back to what the text held, and writing that
// again changes nothing.
#include "core/json_encode.h"
#include "fuzz_support.h"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  for (auto style : {json::Style::Compact, json::Style::Indented}) {
    if (const auto out = json::reencode(text, style)) {
      const auto back = json::decode(*out);
      fuzz::check(back.has_value(), "re-encoded text does not decode: " + *out);
      const auto twice = json::reencode(*out, style);
      fuzz::check(twice && *twice == *out, "re-encoding is not stable: " + *out);
    }
    // A raw value inside a document: whatever the text, the document stays
    // valid JSON, and a valid text comes out as the same value.
    json::Value doc = {{"a", json::make_raw(text)}, {"b", 1}};
    const std::string written = json::encode(doc, style);
    const auto read = json::decode(written);
    fuzz::check(read.has_value(), "a raw value broke the document: " + written);
    if (const auto alone = json::decode(text)) {
      fuzz::check((*read)["a"] == *alone, "a spliced raw value changed: " + written);
    } else {
      fuzz::check((*read)["a"].is_string(), "an invalid raw text was not written as a string");
    }
  }
  return 0;
}
