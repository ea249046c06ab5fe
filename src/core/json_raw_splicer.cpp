#include "core/json_raw_splicer.h"

#include <cstring>

#include "core/json_lexical.h"

namespace orv::json::detail {
namespace {

// Copies an already-encoded JSON text into the output, checking it on the
// way: whitespace between tokens is dropped (and line breaks and indentation
// put in when indenting), numbers and escape sequences are kept as written,
// unescaped characters in strings get the usual escaping. Returns false on
// anything that is not a single valid JSON value; the caller then discards
// what was written.
class RawSplicer {
 public:
  RawSplicer(std::string& out, std::string_view text, bool indent)
      : m_out(out), m_s(text.data()), m_n(text.size()), m_indent(indent) {}

  bool run(int depth) {
    skip_ws();
    // Nesting counts from where the text sits in the document, so that the
    // whole document stays within the reader's limit.
    if (!value(depth, depth)) return false;
    skip_ws();
    return m_i == m_n;
  }

 private:
  void skip_ws() {
    while (m_i < m_n &&
           (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' || m_s[m_i] == '\r'))
      ++m_i;
  }

  bool literal(std::string_view word) {
    if (m_n - m_i < word.size() || std::memcmp(m_s + m_i, word.data(), word.size()) != 0)
      return false;
    m_out.append(word);
    m_i += word.size();
    return true;
  }

  bool number() {
    const std::size_t end = number_end(m_s, m_n, m_i);
    if (end == std::string_view::npos) return false;
    m_out.append(m_s + m_i, end - m_i);
    m_i = end;
    return true;
  }

  bool string() {
    ++m_i;  // opening quote
    m_out.push_back('"');
    std::size_t start = m_i;
    while (true) {
      // Find the end of the run of plain characters first, then escape it.
      m_i = plain_run_end<false, false>(reinterpret_cast<const unsigned char*>(m_s), m_i, m_n);
      if (m_i >= m_n) return false;
      append_string_body(m_out, std::string_view(m_s + start, m_i - start));
      const char c = m_s[m_i];
      if (c == '"') {
        ++m_i;
        m_out.push_back('"');
        return true;
      }
      if (c != '\\') return false;  // raw control character
      const std::size_t end = escape_end(m_s, m_n, m_i);
      if (end == std::string_view::npos) return false;
      m_out.append(m_s + m_i, end - m_i);
      m_i = end;
      start = m_i;
    }
  }

  bool value(int depth, int nesting) {
    if (m_i >= m_n) return false;
    switch (m_s[m_i]) {
      case '{':
        return container(depth, nesting, '}', true);
      case '[':
        return container(depth, nesting, ']', false);
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool container(int depth, int nesting, char close, bool is_object) {
    if (nesting >= kMaxDepth) return false;
    m_out.push_back(m_s[m_i++]);
    skip_ws();
    if (m_i < m_n && m_s[m_i] == close) {
      m_out.push_back(close);
      ++m_i;
      return true;
    }
    while (true) {
      if (m_indent) newline(m_out, depth + 1);
      if (is_object) {
        if (m_i >= m_n || m_s[m_i] != '"' || !string()) return false;
        skip_ws();
        if (m_i >= m_n || m_s[m_i] != ':') return false;
        ++m_i;
        m_out += m_indent ? ": " : ":";
        skip_ws();
      }
      if (!value(depth + 1, nesting + 1)) return false;
      skip_ws();
      if (m_i >= m_n) return false;
      if (m_s[m_i] == ',') {
        ++m_i;
        m_out.push_back(',');
        skip_ws();
        continue;
      }
      if (m_s[m_i] != close) return false;
      ++m_i;
      if (m_indent) newline(m_out, depth);
      m_out.push_back(close);
      return true;
    }
  }

  std::string& m_out;
  const char* m_s;
  std::size_t m_n;
  std::size_t m_i = 0;
  bool m_indent;
};

}  // namespace

void append_raw(std::string& out, std::string_view text, bool indent, int depth) {
  const std::size_t mark = out.size();
  RawSplicer splicer(out, text, indent);
  if (splicer.run(depth)) return;
  out.resize(mark);
  append_quoted(out, text);
}

}  // namespace orv::json::detail
