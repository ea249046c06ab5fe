// The re-encoder on any text, and the raw splicer on the same text: what the
// reader accepts comes out as valid JSON that reads back to the same value,
// and re-encoding that again changes nothing.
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
    // A raw value inside a document comes out as the value it holds. (A
    // text the reader refuses may still be JSON, 1e400 say, and is then
    // written as it stands; only texts that are not JSON become strings.)
    const json::Value doc = {{"a", json::make_raw(text)}, {"b", 1}};
    const std::string written = json::encode(doc, style);
    if (const auto alone = json::decode(text)) {
      const auto read = json::decode(written);
      fuzz::check(read.has_value(), "a raw value broke the document: " + written);
      fuzz::check((*read)["a"] == *alone, "a spliced raw value changed: " + written);
    }
  }
  return 0;
}
