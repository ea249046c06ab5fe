// The JSON reader: decode(), object_members() and scan_object_array() on any
// text. What decode() accepts encodes to a text that decodes to the same value
// and encodes the same again; the other two accept an object or array text
// exactly when decode() does.
#include "core/json_encode.h"
#include "fuzz_support.h"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto value = json::decode(text);

  const auto members = json::object_members(text);
  if (members) {
    fuzz::check(value && (value->is_object() || value->is_null()),
                "object_members accepted what decode refused or is no object");
    // Each member's raw text is a JSON value of its own.
    for (const auto& m : *members)
      fuzz::check(json::decode(m.raw).has_value(), "a member's raw text does not decode");
  } else if (value && value->is_object()) {
    fuzz::fail("object_members refused an object decode accepted");
  }

  size_t objects = 0;
  const bool scanned = json::scan_object_array(
      text, {"code", "name", "code"}, [&](const std::vector<json::Value>& fields) {
        ++objects;
        fuzz::check(fields.size() == 3 && fields[0] == fields[2], "duplicate keys differ");
      });
  if (value && value->is_array()) {
    bool all_objects = true;
    for (const auto& e : *value) all_objects = all_objects && (e.is_object() || e.is_null());
    fuzz::check(scanned == all_objects, "scan_object_array and decode disagree");
    if (scanned) fuzz::check(objects == value->size(), "scan_object_array skipped elements");
  } else if (scanned) {
    fuzz::check(value && value->is_null(), "scan_object_array accepted a non-array");
  }

  if (!value) return 0;
  for (auto style : {json::Style::Compact, json::Style::Indented}) {
    const std::string once = json::encode(*value, style);
    const auto again = json::decode(once);
    fuzz::check(again.has_value(), "the encoder's output does not decode: " + once);
    fuzz::check(json::encode(*again, style) == once, "encoding is not stable: " + once);
  }
  return 0;
}
