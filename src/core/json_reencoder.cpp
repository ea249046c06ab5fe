#include "core/json_reencoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/json_lexical.h"
#include "core/json_reader_detail.h"

namespace orv::json {
namespace {

using namespace detail;

// Appends to a string through a cursor: the string is grown ahead in large
// steps and cut to the written length by finish(), so that most writes are
// plain stores rather than a size and capacity update per character.
class Sink {
 public:
  explicit Sink(std::string& s) : m_s(s), m_len(s.size()) {}

  // Room for k more bytes at at().
  [[gnu::always_inline]] char* room(std::size_t k) {
    if (m_len + k > m_s.size()) m_s.resize(std::max(m_len + k, m_s.size() + kStep));
    return m_s.data() + m_len;
  }
  void wrote(std::size_t k) { m_len += k; }
  [[gnu::always_inline]] void put(char c) {
    *room(1) = c;
    ++m_len;
  }
  [[gnu::always_inline]] void put(std::string_view v) {
    std::memcpy(room(v.size()), v.data(), v.size());
    m_len += v.size();
  }
  // A line break and the indentation of `depth`. The usual depths copy a
  // fixed block (cheaper than a copy of variable length) and keep its start.
  [[gnu::always_inline]] void newline(int depth) {
    const std::size_t width = 1 + static_cast<std::size_t>(depth) * 2;
    char* p = room(std::max(width, kLineBreak.size()));
    if (width <= kLineBreak.size()) {
      std::memcpy(p, kLineBreak.data(), kLineBreak.size());
    } else {
      p[0] = '\n';
      std::memset(p + 1, ' ', width - 1);
    }
    m_len += width;
  }
  std::size_t size() const { return m_len; }
  std::string_view written(std::size_t from, std::size_t n) const {
    return std::string_view(m_s).substr(from, n);
  }
  void cut(std::size_t n) { m_len = n; }
  void finish() { m_s.resize(m_len); }

 private:
  static constexpr std::size_t kStep = 64 * 1024;
  std::string& m_s;
  std::size_t m_len;
};

// Writes what decode() then encode() would, straight from the text.
class Reencoder {
 public:
  Reencoder(std::string& out, std::string_view text, bool indent)
      : m_out(out), m_r(text), m_indent(indent) {}

  bool run() {
    const bool ok = value(0) && m_r.at_end();
    m_out.finish();
    return ok;
  }

 private:
  // A member written to the output: where its "key": value text is (without
  // the comma), and its key, in the input or (when it had escapes) decoded
  // in m_keys.
  struct Member {
    const char* key = nullptr;  // null: at key_at in m_keys
    std::size_t key_at = 0;
    std::size_t key_size = 0;
    std::size_t start = 0;
    std::size_t end = 0;
  };
  std::string_view name(const Member& m) const {
    return m.key ? std::string_view(m.key, m.key_size)
                 : std::string_view(m_keys).substr(m.key_at, m.key_size);
  }
  // Key order; most keys differ in their first byte.
  static bool key_less(std::string_view a, std::string_view b) {
    if (!a.empty() && !b.empty() && a[0] != b[0])
      return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
    return a < b;
  }

  bool value(int depth) {
    switch (m_r.peek()) {
      case '"': {
        std::string_view text;
        if (m_r.plain_string(text)) {
          // The quotes around it in the input come along.
          m_out.put(std::string_view(text.data() - 1, text.size() + 2));
          return true;
        }
        if (!m_r.string(text, m_scratch)) return false;
        m_text.clear();
        append_quoted(m_text, text);
        m_out.put(m_text);
        return true;
      }
      case 't':
        m_out.put("true");
        return m_r.literal("true");
      case 'f':
        m_out.put("false");
        return m_r.literal("false");
      case 'n':
        m_out.put("null");
        return m_r.literal("null");
      case '[':
        return array(depth);
      case '{':
        return object(depth);
      default: {
        double d = 0;
        std::string_view integer;
        if (!m_r.number_or_integer_text(d, integer)) return false;
        if (integer.empty()) {
          m_text.clear();
          append_number(m_text, d);
          m_out.put(m_text);
        } else {
          m_out.put(integer);
        }
        return true;
      }
    }
  }

  bool array(int depth) {
    if (depth >= kMaxDepth) return false;
    m_r.eat('[');
    if (m_r.eat(']')) {
      m_out.put("[]");
      return true;
    }
    m_out.put('[');
    bool first = true;
    do {
      if (!first) m_out.put(',');
      first = false;
      if (m_indent) m_out.newline(depth + 1);
      if (!value(depth + 1)) return false;
    } while (m_r.eat(','));
    if (!m_r.eat(']')) return false;
    if (m_indent) m_out.newline(depth);
    m_out.put(']');
    return true;
  }

  bool object(int depth) {
    if (depth >= kMaxDepth) return false;
    m_r.eat('{');
    if (m_r.eat('}')) {
      m_out.put("{}");
      return true;
    }
    const std::size_t mark = m_out.size();
    m_out.put('{');
    // This object's members sit on top of the shared stack; nested objects
    // push theirs above and take them off again before this one goes on.
    const std::size_t base = m_members.size();
    bool sorted = true;
    do {
      if (m_members.size() > base) m_out.put(',');
      Member m;
      std::string_view key;
      if (m_r.peek() != '"') return false;
      const bool plain = m_r.plain_string(key);
      if (!plain && !m_r.string(key, m_scratch)) return false;
      m.key_size = key.size();
      if (key.data() == m_scratch.data()) {
        m.key_at = m_keys.size();
        m_keys += key;
      } else {
        m.key = key.data();
      }
      if (!m_r.eat(':')) return false;
      m.start = m_out.size();
      if (m_indent) m_out.newline(depth + 1);
      if (plain) {
        m_out.put(std::string_view(key.data() - 1, key.size() + 2));
      } else {
        m_text.clear();
        append_quoted(m_text, name(m));
        m_out.put(m_text);
      }
      m_out.put(m_indent ? std::string_view(": ") : std::string_view(":"));
      if (!value(depth + 1)) return false;
      m.end = m_out.size();
      if (m_members.size() > base && !key_less(name(m_members.back()), name(m))) sorted = false;
      m_members.push_back(m);
    } while (m_r.eat(','));
    if (!m_r.eat('}')) return false;
    if (!sorted) reorder(mark, base);
    m_members.resize(base);
    if (m_indent) m_out.newline(depth);
    m_out.put('}');
    return true;
  }

  // Rewrites the members after mark (those on the stack from base) in key
  // order, the last of equal keys kept.
  void reorder(std::size_t mark, std::size_t base) {
    const Member* members = m_members.data() + base;
    std::vector<std::size_t> order(m_members.size() - base);
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return name(members[a]) < name(members[b]);
    });
    std::string tmp;
    tmp.reserve(m_out.size() - mark);
    tmp.push_back('{');
    bool first = true;
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (k + 1 < order.size() && name(members[order[k]]) == name(members[order[k + 1]])) continue;
      if (!first) tmp.push_back(',');
      first = false;
      const Member& m = members[order[k]];
      tmp.append(m_out.written(m.start, m.end - m.start));
    }
    m_out.cut(mark);
    m_out.put(tmp);
  }

  Sink m_out;
  Reader m_r;
  bool m_indent;
  std::string m_scratch;
  std::string m_text;  // a value's text on the slow paths
  std::vector<Member> m_members;
  std::string m_keys;  // decoded keys of escaped member names, for this run
};

}  // namespace

std::optional<std::string> reencode(std::string_view text, Style style) {
  std::string out;
  out.reserve(style == Style::Indented ? text.size() + text.size() / 2 : text.size() + 16);
  Reencoder re(out, text, style == Style::Indented);
  if (!re.run()) return std::nullopt;
  return out;
}

}  // namespace orv::json
