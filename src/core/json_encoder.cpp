/*
 * Turns a Value or Record tree into JSON text by recursive descent, appending everything to one
 * string. Both types share the same templates, and the public functions only choose the type and
 * the strictness. An unsupported number or too deep a level becomes null and the walk goes on;
 * only the strict functions report the first such error, once the walk is over. Raw JSON texts
 * travel through the tree as tagged binary values and are recognised by that tag when written.
 */
#include "core/json_encoder.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "core/json_lexical.h"
#include "core/json_raw_splicer.h"
#include "util/base64.h"

namespace orv::json {

using namespace detail;

void append_shortest(std::string& out, double d, int exp_min, int exp_limit) {
  // Shortest digits come from the scientific form; the plain form is built
  // from them, so large values print as "12345678901234567000" rather than
  // their exact binary value.
  if (!std::isfinite(d)) {
    // These words are not JSON, so floating() and number() test for finiteness before they call
    // append_number().
    out += std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf");
    return;
  }
  // The longest scientific form takes 24 characters, as in -1.7976931348623157e+308. to_chars
  // writes no terminator, so the length comes from r.ptr.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = sci.find('e');
  int exp = 0;
  // from_chars accepts a minus sign but no plus: "e+03" is read from "03", "e-07" from "-07".
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  // Zero skips the limits, so it stays plain even if they exclude exponent 0.
  if (d != 0 && (exp < exp_min || exp >= exp_limit)) {
    out.append(sci);
    return;
  }
  // The sign goes out first, leaving digits unsigned; negative zero keeps it and ends up as "-0".
  std::size_t i = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  char digits[32];
  std::size_t nd = 0;
  for (; i < e; ++i)
    if (sci[i] != '.') digits[nd++] = sci[i];
  if (d == 0) {
    out.push_back('0');
  } else if (exp >= 0) {
    // 1.2345e+03 has digits 12345 and int_len 4, giving 1234.5; 1e+20 has one digit and int_len
    // 21, so twenty zeros follow it.
    const auto int_len = static_cast<std::size_t>(exp) + 1;
    if (nd <= int_len) {
      out.append(digits, nd);
      out.append(int_len - nd, '0');
    } else {
      out.append(digits, int_len);
      out.push_back('.');
      out.append(digits + int_len, nd - int_len);
    }
  } else {
    out += "0.";
    // 1.5e-03 needs two zeros after the point before its digits: 0.0015.
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out.append(digits, nd);
  }
}

namespace {

template <typename Int>
void append_integer(std::string& out, Int v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void append_base64(std::string& out, const std::vector<std::uint8_t>& bytes) {
  out.push_back('"');
  out +=
      base64::encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  out.push_back('"');
}
template <typename J>
class Encoder {
 public:
  Encoder(std::string& out, bool indent, bool strict)
      : m_out(out), m_indent(indent), m_strict(strict) {}

  bool failed() const { return !m_error.empty(); }
  const std::string& error() const { return m_error; }

  // depth counts the arrays and objects around v; it sets the indentation and is checked against
  // kMaxDepth. Strings and containers are reached through pointers, so nothing is copied on the
  // way down.
  void value(const J& v, int depth) {
    using T = nlohmann::detail::value_t;
    switch (v.type()) {
      case T::null:
      case T::discarded:
        m_out += "null";
        return;
      case T::boolean:
        m_out += v.template get<bool>() ? "true" : "false";
        return;
      case T::number_integer:
        append_integer(m_out, v.template get<std::int64_t>());
        return;
      // Kept apart from the signed case because values above 9223372036854775807 do not fit
      // std::int64_t.
      case T::number_unsigned:
        append_integer(m_out, v.template get<std::uint64_t>());
        return;
      case T::number_float:
        floating(v.template get<double>());
        return;
      case T::string:
        append_quoted(m_out, *v.template get_ptr<const typename J::string_t*>());
        return;
      case T::binary: {
        const auto& bin = *v.template get_ptr<const typename J::binary_t*>();
        if (bin.has_subtype() && bin.subtype() == kRawSubtype) {
          append_raw(m_out, std::string_view(reinterpret_cast<const char*>(bin.data()), bin.size()),
                     m_indent, depth);
        } else {
          append_base64(m_out, bin);
        }
        return;
      }
      case T::array:
        array(*v.template get_ptr<const typename J::array_t*>(), depth);
        return;
      case T::object:
        object(*v.template get_ptr<const typename J::object_t*>(), depth);
        return;
    }
  }

 private:
  void floating(double d) {
    if (std::isfinite(d)) {
      append_number(m_out, d);
      return;
    }
    // A later error does not replace the first. The null below is written in either mode, so the
    // text stays well formed.
    if (m_strict && m_error.empty())
      m_error = std::string("json: unsupported value: ") +
                (std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf"));
    m_out += "null";
  }

  // The outermost container has depth 0, so 1000 nested levels are written and the next one
  // becomes null, even if it is empty. This bounds the recursion. The error is recorded in
  // non-strict mode too, where encode_impl() ignores it.
  bool too_deep(int depth) {
    if (depth < kMaxDepth) return false;
    if (m_error.empty()) m_error = "json: nesting too deep";
    m_out += "null";
    return true;
  }

  template <typename Array>
  void array(const Array& a, int depth) {
    if (too_deep(depth)) return;
    // Returning before any line break keeps an empty array as "[]" in indented output too.
    if (a.empty()) {
      m_out += "[]";
      return;
    }
    m_out.push_back('[');
    bool first = true;
    for (const auto& e : a) {
      if (!first) m_out.push_back(',');
      first = false;
      if (m_indent) newline(m_out, depth + 1);
      value(e, depth + 1);
    }
    if (m_indent) newline(m_out, depth);
    m_out.push_back(']');
  }

  template <typename Object>
  void object(const Object& o, int depth) {
    if (too_deep(depth)) return;
    if (o.empty()) {
      m_out += "{}";
      return;
    }
    m_out.push_back('{');
    bool first = true;
    // Keys come in the container's own order, sorted for Value and as inserted for Record; nothing
    // is sorted here.
    for (const auto& [key, member] : o) {
      if (!first) m_out.push_back(',');
      first = false;
      if (m_indent) newline(m_out, depth + 1);
      append_quoted(m_out, key);
      m_out += m_indent ? ": " : ":";
      value(member, depth + 1);
    }
    if (m_indent) newline(m_out, depth);
    m_out.push_back('}');
  }

  std::string& m_out;
  bool m_indent;
  bool m_strict;
  std::string m_error;
};

template <typename J>
Result<std::string> encode_impl(const J& v, Style style, bool strict) {
  std::string out;
  out.reserve(256);
  Encoder<J> enc(out, style == Style::Indented, strict);
  enc.value(v, 0);
  // Without strict the result always holds a text, which encode() relies on when it calls value()
  // unchecked.
  if (strict && enc.failed()) return make_error(enc.error());
  return out;
}
// Copies the bytes, so text need not outlive the call. They are not parsed here; that is left to
// the time of writing.
template <typename J>
J make_raw_impl(std::string_view text) {
  typename J::binary_t::container_type bytes(text.begin(), text.end());
  return J::binary(std::move(bytes), kRawSubtype);
}

template <typename J>
bool is_raw_impl(const J& v) {
  // Must come first: get_binary() throws on a value of another type.
  if (!v.is_binary()) return false;
  const auto& bin = v.get_binary();
  return bin.has_subtype() && bin.subtype() == kRawSubtype;
}

}  // namespace

std::string encode(const Value& v, Style style) {
  return std::move(encode_impl(v, style, false)).value();
}
std::string encode(const Record& v, Style style) {
  return std::move(encode_impl(v, style, false)).value();
}
Result<std::string> try_encode(const Value& v, Style style) {
  return encode_impl(v, style, true);
}
Result<std::string> try_encode(const Record& v, Style style) {
  return encode_impl(v, style, true);
}

Value make_raw(std::string_view json_text) {
  return make_raw_impl<Value>(json_text);
}
Record make_raw_record(std::string_view json_text) {
  return make_raw_impl<Record>(json_text);
}
bool is_raw(const Value& v) {
  return is_raw_impl(v);
}
bool is_raw(const Record& v) {
  return is_raw_impl(v);
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

std::string number(double d) {
  if (!std::isfinite(d)) return "null";
  std::string out;
  append_number(out, d);
  return out;
}

}  // namespace orv::json
