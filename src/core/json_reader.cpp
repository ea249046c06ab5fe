/*
 * Each entry point drives its own Reader over one complete JSON text and yields a value tree, raw
 * member slices or one callback per array element. The Reader keeps a single position that peek,
 * eat, string, skip and value move forward, so the calls must follow the grammar's order. Success
 * always requires at_end(), so bytes left after the value fail the text.
 */
#include "core/json_reader.h"

#include "core/json_reader_detail.h"

namespace orv::json {

using detail::Reader;

std::optional<Value> decode(std::string_view text) {
  Reader r(text);
  Value v;
  if (!r.value(v, 0) || !r.at_end()) return std::nullopt;
  return v;
}

std::optional<Value> decode_keeping_integers(std::string_view text) {
  // 9007199254740993 stays exact here, where decode() rounds it to 9007199254740992.
  Reader r(text, true);
  Value v;
  if (!r.value(v, 0) || !r.at_end()) return std::nullopt;
  return v;
}

std::optional<std::vector<Member>> object_members(std::string_view text) {
  Reader r(text);
  std::vector<Member> out;
  if (r.peek() == 'n') {
    if (r.literal("null") && r.at_end()) return out;
    return std::nullopt;
  }
  if (!r.eat('{')) return std::nullopt;
  if (!r.eat('}')) {
    std::string scratch;
    do {
      std::string_view key;
      if (r.peek() != '"' || !r.string(key, scratch) || !r.eat(':')) return std::nullopt;
      Member m{std::string(key), {}};
      // Moves to the value's first byte so that raw has no leading blanks: {"a": 12 } gives "12".
      r.ws();
      const std::size_t start = r.pos();
      if (!r.skip(1)) return std::nullopt;
      // A view into the caller's text, which must outlive the returned members.
      m.raw = text.substr(start, r.pos() - start);
      out.push_back(std::move(m));
    } while (r.eat(','));
    if (!r.eat('}')) return std::nullopt;
  }
  if (!r.at_end()) return std::nullopt;
  return out;
}

bool scan_object_array(std::string_view text, const std::vector<std::string>& keys,
                       const std::function<void(const std::vector<Value>& fields)>& on_object) {
  Reader r(text);
  if (r.peek() == 'n') return r.literal("null") && r.at_end();
  if (!r.eat('[')) return false;
  std::vector<Value> fields(keys.size());
  std::string scratch;
  if (!r.eat(']')) {
    do {
      // The slots are reused, so without this an absent key would show the previous element's
      // value.
      for (auto& f : fields) f = nullptr;
      const char c = r.peek();
      if (c == 'n') {
        if (!r.literal("null")) return false;
      } else if (c == '{') {
        r.eat('{');
        if (!r.eat('}')) {
          do {
            std::string_view key;
            if (r.peek() != '"' || !r.string(key, scratch) || !r.eat(':')) return false;
            std::size_t k = 0;
            while (k < keys.size() && keys[k] != key) ++k;
            if (k < keys.size()) {
              // The last of duplicate keys wins; the same key may feed
              // several slots.
              // Members of the array's objects sit two levels down, as in decode().
              if (!r.value(fields[k], 2)) return false;
              // With keys a, b, a the search stops at slot 0, and slot 2 gets its copy here.
              for (std::size_t j = k + 1; j < keys.size(); ++j)
                if (keys[j] == keys[k]) fields[j] = fields[k];
            } else if (!r.skip(2)) {
              return false;
            }
          } while (r.eat(','));
          if (!r.eat('}')) return false;
        }
      } else {
        return false;
      }
      on_object(fields);
    } while (r.eat(','));
    if (!r.eat(']')) return false;
  }
  return r.at_end();
}

}  // namespace orv::json
