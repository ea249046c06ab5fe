/*
 * Pins down the JSON layer from both sides: values are encoded compactly or indented, and JSON
 * text is read, scanned or rewritten, mostly from tables of inputs with exact expected output.
 * Many results are also given to a second reader, either the JSON library's own syntax check or
 * decode(), so that a matching string must be valid JSON as well. Later tests run one text through
 * decode, reencode, object_members and scan_object_array, because these must agree on what is
 * valid. The tests share no state and can run in any order.
 */
#include "core/json_encode.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

namespace orv::json {
namespace {

using namespace std::string_literals;

// Only asks the library whether it can parse the text. The answer comes from a parser other than
// the encoder under test, and bad text gives false instead of an exception.
bool valid_json(const std::string& text) {
  return nlohmann::json::accept(text);
}

// One input string with its encoding, quotes included.
struct StringCase {
  std::string in;
  std::string want;  // compact encoding
};

TEST(JsonEncode, StringEscaping) {
  const std::vector<StringCase> cases = {
      {"plain text", R"("plain text")"},
      {R"(<a href="x">&</a>)", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"a/b", R"("a/b")"},
      {"quote \" and backslash \\", R"("quote \" and backslash \\")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\b\f", R"("\u0008\u000c")"},
      {"\x01\x1f"s + "\0"s, R"("\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\""},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xc3", R"("\ufffd")"},                                // cut-off sequence
      {"\xe2\x82", R"("\ufffd\ufffd")"},                      // each byte on its own
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate half
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"ok\xc3\xa9\xc3", "\"ok\xc3\xa9\\ufffd\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // quote() and encode() must give the same text for a string, so either can be used when an
    // answer is put together.
    EXPECT_EQ(quote(c.in), c.want);
    EXPECT_EQ(encode(Value(c.in)), c.want);
    EXPECT_TRUE(valid_json(encode(Value(c.in))));
  }
}

TEST(JsonEncode, KeysAreEscapedLikeValues) {
  // The key has characters to escape and the value is an invalid byte, so one object shows both
  // rules at work, on either side of the colon.
  Value v = {{"<k>", "\xff"}};
  EXPECT_EQ(encode(v), R"({"\u003ck\u003e":"\ufffd"})");
}

// A double and the exact text expected for it.
struct NumberCase {
  double in;
  std::string want;
};

// Plain digits are used from 1e-6 up to, but not including, 1e21; outside that range an exponent
// appears. So 1e20 is written with all its zeros while 1e21 becomes 1e+21, and 1e-7 has no padding
// zero in its exponent. Whole doubles lose the fraction: 1.0 is written as 1.
TEST(JsonEncode, FloatingNumbers) {
  const std::vector<NumberCase> cases = {
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1e20, "100000000000000000000"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {0.1, "0.1"},
      {0.000001234, "0.000001234"},
      {123456789012.0, "123456789012"},
      {123456.5, "123456.5"},
      {1.0, "1"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {2.5e-300, "2.5e-300"},
      {1.0 / 3.0, "0.3333333333333333"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(number(c.in), c.want);
    EXPECT_EQ(encode(Value(c.in)), c.want);
    const std::string text = encode(Value(c.in));
    // Starts at zero, so a failed parse would show up as a mismatch for the nonzero cases.
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, c.in);  // reads back exactly
    // 0.0 and -0.0 compare equal, so the check above cannot see a lost minus sign; the sign bit
    // can.
    EXPECT_EQ(std::signbit(back), std::signbit(c.in));
  }
}

TEST(JsonEncode, IntegersStayIntegers) {
  EXPECT_EQ(encode(Value(42)), "42");
  EXPECT_EQ(encode(Value(-7)), "-7");
  // The largest unsigned value fits neither a signed 64-bit integer nor a double exactly: through
  // a double it would round up to 18446744073709551616. Integers therefore need a path of their
  // own in the encoder.
  EXPECT_EQ(encode(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(encode(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(encode(Value(1000000000000000000LL)), "1000000000000000000");
}

// JSON has no NaN or infinity. encode() and number() replace them with null and carry on, while
// try_encode() returns an error naming the value.
TEST(JsonEncode, NonFiniteNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Value v = {{"a", Value::array({1, nan})}, {"b", inf}, {"c", -inf}};
  EXPECT_EQ(encode(v), R"({"a":[1,null],"b":null,"c":null})");
  EXPECT_EQ(number(nan), "null");

  struct Case {
    double d;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{{nan, "json: unsupported value: NaN"},
                                         {inf, "json: unsupported value: +Inf"},
                                         {-inf, "json: unsupported value: -Inf"}}) {
    // The bad number sits inside an object inside an array, so the error has to travel up from a
    // nested value. The Record below repeats this for the type that keeps insertion order.
    auto r = try_encode(Value::array({1, Value::object({{"x", c.d}})}), Style::Indented);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.message);
    Record rec;
    rec["x"] = c.d;
    auto rr = try_encode(rec);
    ASSERT_FALSE(rr.ok());
    EXPECT_EQ(rr.error().message, c.message);
  }
  // Finite input goes through try_encode() with the same text as encode() would give, so the
  // errors above come from the numbers alone.
  auto fine = try_encode(Value::array({1.5, "x"}));
  ASSERT_TRUE(fine.ok());
  EXPECT_EQ(*fine, R"([1.5,"x"])");
}

TEST(JsonEncode, KeyOrder) {
  Value v;
  v["b"] = 1;
  v["a"] = 2;
  v["B"] = 3;
  v["_x"] = 4;
  v["\xc3\xa9"] = 5;
  v["a0"] = 6;
  // Value keys are sorted by byte, not by alphabet: B (0x42), _ (0x5f), a (0x61), then a0 after
  // its prefix a, then b, and the two-byte é last because it starts with 0xc3.
  EXPECT_EQ(encode(v), "{\"B\":3,\"_x\":4,\"a\":2,\"a0\":6,\"b\":1,\"\xc3\xa9\":5}");

  // A Record keeps the order in which fields were set, in nested objects too: z stays before a,
  // and y before b.
  Record r;
  r["z"] = 1;
  r["a"] = Record::object({{"y", 1}, {"b", 2}});
  r["m"] = true;
  EXPECT_EQ(encode(r), R"({"z":1,"a":{"y":1,"b":2},"m":true})");
}

// Indentation is two spaces a level, and empty objects and arrays stay on one line as {} and [].
// Escaping is the same in both styles.
TEST(JsonEncode, IndentedLayout) {
  Value v;
  v["a"] = Value::array({1, Value::object({{"b", nullptr}})});
  v["c"] = Value::object();
  v["d"] = Value::array();
  v["e"] = "x<y";
  EXPECT_EQ(encode(v, Style::Indented),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"b\": null\n"
            "    }\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": [],\n"
            "  \"e\": \"x\\u003cy\"\n"
            "}");
  EXPECT_EQ(encode(Value::object(), Style::Indented), "{}");
  EXPECT_EQ(encode(Value::array(), Style::Indented), "[]");
  EXPECT_EQ(encode(Value(true), Style::Indented), "true");
  EXPECT_EQ(encode(Value(nullptr), Style::Indented), "null");
  EXPECT_EQ(encode(Value(v), Style::Compact),
            R"({"a":[1,{"b":null}],"c":{},"d":[],"e":"x\u003cy"})");
}

// Raw text and what it should turn into inside a compact document.
struct RawCase {
  std::string raw;
  std::string compact;
};

// Valid raw text is copied token by token, not decoded: keys stay unsorted, 2.50 keeps its zero
// and \/ its backslash. Only blanks between tokens go, while < and invalid UTF-8 are still escaped
// as in any other string.
TEST(JsonEncode, RawTextIsSplicedWhenValid) {
  const std::vector<RawCase> cases = {
      {R"({"b":[1,2.50,{}],"a":"<"})", R"({"b":[1,2.50,{}],"a":"\u003c"})"},
      {" { \"b\" : [ 1 , 2.50 , { } ] ,\n\t\"a\" : \"<\" } \n",
       R"({"b":[1,2.50,{}],"a":"\u003c"})"},
      {"null", "null"},
      {" true ", "true"},
      {"-0.0e+5", "-0.0e+5"},                  // numbers as written
      {R"("\u00e9\/\n")", R"("\u00e9\/\n")"},  // escapes as written
      {"\"a\xff\"", R"("a\ufffd")"},
      {"[]", "[]"},
      {"[ ]", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    Value v = {{"result", make_raw(c.raw)}};
    // The raw mark must survive being stored as a member, since encode() needs it to tell raw text
    // from an ordinary value.
    EXPECT_TRUE(is_raw(v["result"]));
    const std::string out = encode(v);
    EXPECT_EQ(out, R"({"result":)" + c.compact + "}");
    EXPECT_TRUE(valid_json(out));
    EXPECT_TRUE(valid_json(encode(v, Style::Indented)));
  }
}

TEST(JsonEncode, RawTextIsReindented) {
  // The raw text starts one level down, so its own members must be indented by four spaces, not
  // two. Its order, b before a, and the 2.50 are kept even though the layout changes.
  Value v;
  v["id"] = 1;
  v["result"] = make_raw(R"({"b":[1,2.50,{}],"a":{"c":[]}})");
  EXPECT_EQ(encode(v, Style::Indented),
            "{\n"
            "  \"id\": 1,\n"
            "  \"result\": {\n"
            "    \"b\": [\n"
            "      1,\n"
            "      2.50,\n"
            "      {}\n"
            "    ],\n"
            "    \"a\": {\n"
            "      \"c\": []\n"
            "    }\n"
            "  }\n"
            "}");
}

// Text that is not exactly one JSON value is sent as a quoted string, so the document around it
// stays valid. This covers empty and blank text, two values in a row (1 2), a leading zero (01)
// and a stray closing brace. Blanks are kept here, as they are now part of the string.
TEST(JsonEncode, InvalidRawTextBecomesAString) {
  const std::vector<RawCase> cases = {
      {"<html>oops</html>", R"("\u003chtml\u003eoops\u003c/html\u003e")"},
      {"", R"("")"},
      {"   ", R"("   ")"},
      {"[1,2", R"("[1,2")"},
      {"[1,]", R"("[1,]")"},
      {"01", R"("01")"},
      {"1 2", R"("1 2")"},
      {"{\"a\" 1}", R"("{\"a\" 1}")"},
      {"\"a\nb\"", R"("\"a\nb\"")"},
      {R"("\x")", R"("\"\\x\"")"},
      {"nul", R"("nul")"},
      {"NaN", R"("NaN")"},
      {"{\"a\":1}}", R"("{\"a\":1}}")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    // The 1 after the raw text shows that encoding goes on normally once the fallback has been
    // used.
    Value v = Value::array({make_raw(c.raw), 1});
    const std::string out = encode(v);
    EXPECT_EQ(out, "[" + c.compact + ",1]");
    EXPECT_TRUE(valid_json(out));
    EXPECT_TRUE(valid_json(encode(v, Style::Indented)));
  }
}

TEST(JsonEncode, RawRecordsKeepFieldOrder) {
  Record r;
  r["jsonrpc"] = "2.0";
  // make_raw_record() is the counterpart of make_raw() for a Record, and is_raw() answers for both
  // types.
  r["result"] = make_raw_record("[{\"x\":1}]");
  r["id"] = 7;
  EXPECT_TRUE(is_raw(r["result"]));
  EXPECT_FALSE(is_raw(r["id"]));
  EXPECT_EQ(encode(r), R"({"jsonrpc":"2.0","result":[{"x":1}],"id":7})");
}

TEST(JsonEncode, PlainBinaryIsBase64) {
  // Bytes without the raw mark must not be spliced in as JSON. The lengths cover each kind of
  // base64 padding: four bytes end in ==, two in =, three in none.
  EXPECT_FALSE(is_raw(Value::binary({1, 2, 3})));
  EXPECT_EQ(encode(Value::binary({'a', 'b', 'c', 'd'})), R"("YWJjZA==")");
  EXPECT_EQ(encode(Value::binary({'a', 'b'})), R"("YWI=")");
  EXPECT_EQ(encode(Value::binary({'a', 'b', 'c'})), R"("YWJj")");
}

TEST(JsonEncode, DeepNestingDoesNotCrash) {
  // 5000 levels are far beyond the nesting limit. The readers must refuse such text instead of
  // exhausting the stack, and the encoder then falls back to a string, which begins with a bracket
  // and a quote.
  std::string deep(5000, '[');
  deep += std::string(5000, ']');
  const std::string out = encode(Value::array({make_raw(deep)}));
  EXPECT_EQ(out.substr(0, 2), "[\"");  // refused as JSON, kept as text
  EXPECT_FALSE(reencode(deep, Style::Compact).has_value());
  EXPECT_FALSE(decode(deep).has_value());

  std::string ok(100, '[');
  ok += std::string(100, ']');
  EXPECT_EQ(encode(Value::array({make_raw(ok)})), "[" + ok + "]");
}

// Gives arrays inside each other with the innermost empty: 2 levels make [[]].
std::string nested_arrays(size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// One nesting limit for every reader and for raw texts spliced into a
// document: what one accepts, the others accept too, and the encoder never
// writes a document the reader refuses.
TEST(JsonNesting, OneLimitEverywhere) {
  // 1000 levels are the most a reader takes; one more is refused.
  EXPECT_TRUE(decode(nested_arrays(1000)).has_value());
  EXPECT_FALSE(decode(nested_arrays(1001)).has_value());

  // An array of one object whose member holds n levels: n + 2 in all.
  for (size_t n : {998u, 999u}) {
    SCOPED_TRACE(n);
    const std::string text = R"([{"code":)" + nested_arrays(n) + "}]";
    const bool whole = decode(text).has_value();
    EXPECT_EQ(whole, n == 998);
    // Asking for code makes the scan keep the deep value, while asking for name makes it skip that
    // value. Both ways must count levels alike, or validity would depend on the keys asked for.
    EXPECT_EQ(scan_object_array(text, {"code"}, [](const std::vector<Value>&) {}), whole);
    EXPECT_EQ(scan_object_array(text, {"name"}, [](const std::vector<Value>&) {}), whole);
    EXPECT_EQ(reencode(text, Style::Compact).has_value(), whole);
  }

  // A raw text one level inside a document: written as it is only while the
  // document stays readable, else as a string.
  for (size_t n : {999u, 1000u}) {
    SCOPED_TRACE(n);
    // The enclosing array uses up one level: 999 + 1 is 1000 and is spliced, 1000 + 1 is 1001 and
    // becomes a string. Either way the finished document can be decoded.
    const std::string doc = encode(Value::array({make_raw(nested_arrays(n))}));
    EXPECT_TRUE(decode(doc).has_value());
    EXPECT_EQ(doc.substr(0, 2), n == 999 ? "[[" : "[\"");
  }
}

// decode() turns every number into a double, even 42, and the last of two equal keys wins. A
// surrogate pair becomes one character, and a lone half becomes U+FFFD without failing the text.
TEST(JsonDecode, ReadsLikeBackendClients) {
  auto v = decode(R"({"n":42,"f":1.5,"big":12345678901234567890,"s":"\u0041\/",
                      "dup":1,"dup":2,"pair":"\ud83d\ude00","lone":"\ud800x"})");
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE((*v)["n"].is_number_float());
  EXPECT_EQ((*v)["n"].get<double>(), 42.0);
  EXPECT_EQ((*v)["big"].get<double>(), 12345678901234567890.0);
  EXPECT_EQ((*v)["s"], "A/");
  EXPECT_EQ((*v)["dup"].get<double>(), 2.0);
  EXPECT_EQ((*v)["pair"], "\xf0\x9f\x98\x80");
  EXPECT_EQ((*v)["lone"], "\xef\xbf\xbdx");

  auto bad_utf8 = decode("[\"a\xff\"]");
  ASSERT_TRUE(bad_utf8.has_value());
  EXPECT_EQ((*bad_utf8)[0], "a\xef\xbf\xbd");

  // Refused texts include 1e400, which is well formed but too large for a double, and a complete
  // value followed by something else, such as [1] x. reencode() must refuse the same ones.
  for (const std::string bad :
       {"", " ", "nul", "[1,]", "{\"a\" 1}", "1e400", "\"\x01\"", "[1] x", "{'a':1}", "+1", ".5",
        "1.", "[1 2]", "{\"a\":1,}", "\"\\u12\"", "tru"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decode(bad).has_value());
    EXPECT_FALSE(reencode(bad, Style::Indented).has_value());
  }
}

TEST(JsonObjectMembers, RawValuesOfAWholeValidObject) {
  auto m = object_members(" {\"a\":1, \"b\" : [1,{\"c\":\"d\"}],\"\\u0041\":\"x\xff\"} ");
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->size(), 3u);
  EXPECT_EQ((*m)[0].name, "a");
  EXPECT_EQ((*m)[0].raw, "1");
  EXPECT_EQ((*m)[1].name, "b");
  EXPECT_EQ((*m)[1].raw, "[1,{\"c\":\"d\"}]");
  EXPECT_EQ((*m)[2].name, "A") << "names are decoded";
  EXPECT_EQ((*m)[2].raw, "\"x\xff\"") << "invalid UTF-8 is left to the encoder";

  // null counts as an object with no members, which differs from the failure returned for an
  // array, a string or a number.
  for (const std::string empty : {"null", " {} "}) {
    auto e = object_members(empty);
    ASSERT_TRUE(e.has_value()) << empty;
    EXPECT_TRUE(e->empty()) << empty;
  }
  // The whole text is checked, not just the top level: a number too large for a double fails the
  // object even inside a nested array, and so do 2000 nested levels.
  for (const std::string& bad : std::vector<std::string>{
           "", "[1]", "\"s\"", "1", "{\"a\":1,}", "{\"a\":1} x", "{\"a\":[1}", "{\"a\":\"\x01\"}",
           "{\"a\" 1}", "{a:1}", "{\"a\":1e}", "nul", "{\"a\":[1,17e346]}",
           "{\"a\":-" + std::string(400, '9') + "}",
           "{\"a\":" + std::string(2000, '[') + std::string(2000, ']') + "}"}) {
    SCOPED_TRACE(bad.substr(0, 20));
    EXPECT_FALSE(object_members(bad).has_value());
  }
}

// Members the caller does not ask for are only checked, never kept; they must
// still hold numbers decode() can read.
TEST(JsonScanObjectArray, SkippedMembersAreCheckedLikeDecode) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The largest double is about 1.8e308, so 320 nines overflow and are refused while 300 nines
  // pass. A number too small, like 1e-400, is accepted because it can be read as zero.
  const std::vector<Case> cases = {
      {R"([{"code":"A1","extra":{"x":[17e346,2]}}])", false},
      {R"([{"code":"A1","extra":-1E+309}])", false},
      {"[{\"code\":\"A1\",\"extra\":" + std::string(320, '9') + "}]", false},
      {R"([{"code":"A1","extra":[1e-400,1.7e308]}])", true},
      {"[{\"code\":\"A1\",\"extra\":" + std::string(300, '9') + "}]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(decode(c.text).has_value(), c.valid);
    int objects = 0;
    EXPECT_EQ(scan_object_array(c.text, {"code"}, [&](const std::vector<Value>&) { ++objects; }),
              c.valid);
    // Each text is an array of one object, so cutting the first and last character leaves the
    // object alone for object_members().
    const std::string object = c.text.substr(1, c.text.size() - 2);
    EXPECT_EQ(object_members(object).has_value(), c.valid);
  }
}

// Strings are scanned many bytes at a time: a byte that needs attention must
// be found wherever it sits in a long run, including across block edges.
TEST(JsonStrings, SpecialBytesAnywhereInALongString) {
  struct Special {
    std::string in;       // as written inside the JSON string
    std::string decoded;  // the text it stands for
    std::string encoded;  // as the encoder writes it back
    std::string spliced;  // as raw text spliced into an answer (escapes kept)
  };
  const std::vector<Special> specials = {
      {"\\\"", "\"", "\\\"", "\\\""},
      {"\\n", "\n", "\\n", "\\n"},
      {"\\u00e9", "\xc3\xa9", "\xc3\xa9", "\\u00e9"},
      {"<", "<", "\\u003c", "\\u003c"},
      {"&", "&", "\\u0026", "\\u0026"},
      {"\xc3\xa7", "\xc3\xa7", "\xc3\xa7", "\xc3\xa7"},
      {"\xe2\x80\xa8", "\xe2\x80\xa8", "\\u2028", "\\u2028"},
      {"\xff", "\xef\xbf\xbd", "\xef\xbf\xbd", "\\ufffd"},
      {"\x80", "\xef\xbf\xbd", "\xef\xbf\xbd", "\\ufffd"},
  };
  for (const auto& sp : specials) {
    // Head and tail always add up to 40 letters while the special bytes move through every
    // position, the first and the last included.
    for (std::size_t before = 0; before <= 40; ++before) {
      const std::string head(before, 'a'), tail(40 - before, 'z');
      const std::string text = "\"" + head + sp.in + tail + "\"";
      SCOPED_TRACE(text);
      const std::string want = "\"" + head + sp.encoded + tail + "\"";
      EXPECT_EQ(reencode(text, Style::Compact), want);
      auto v = decode(text);
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(*v, head + sp.decoded + tail);
      EXPECT_EQ(encode(Value::array({make_raw(text)})), "[\"" + head + sp.spliced + tail + "\"]");
      const std::string object = "{\"k\":" + text + "}";  // the members point into it
      auto m = object_members(object);
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ((*m)[0].raw, text);
      std::string scanned;
      // The callback gets values in the order of the requested keys, so f[0] is the value of k.
      EXPECT_TRUE(scan_object_array("[{\"k\":" + text + "}]", {"k"},
                                    [&](const std::vector<Value>& f) { scanned = f[0]; }));
      EXPECT_EQ(scanned, head + sp.decoded + tail);
    }
  }
  // A raw control character or a string cut short is refused wherever it is.
  for (std::size_t before = 0; before <= 40; ++before) {
    const std::string head(before, 'a'), tail(40 - before, 'z');
    // The second text has no closing quote. Inside the object below, the closing brace then
    // becomes part of the string, and the text still ends too early.
    for (const std::string& bad : {"\"" + head + "\x01" + tail + "\"", "\"" + head}) {
      SCOPED_TRACE(bad);
      EXPECT_FALSE(reencode(bad, Style::Compact).has_value());
      EXPECT_FALSE(decode(bad).has_value());
      EXPECT_FALSE(object_members("{\"k\":" + bad + "}").has_value());
      // Falling back must give exactly what encoding the same bytes as a plain string gives.
      EXPECT_EQ(encode(Value::array({make_raw(bad)})), encode(Value::array({Value(bad)})))
          << "invalid raw text is sent as a string";
    }
  }
}

struct ReencodeCase {
  std::string in;
  std::string compact;
};

TEST(JsonReencode, MatchesDecodeThenEncode) {
  const std::vector<ReencodeCase> cases = {
      {R"({"b":1,"a":{"d":1,"c":2},"a":3})", R"({"a":3,"b":1})"},
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"a":1,"b":2})", R"({"a":1,"b":2})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"a\u0062":1,"ab":2,"aa":3})", R"({"aa":3,"ab":2})"},
      // Escaped keys at several depths, each object put in order.
      {R"({"b\u0041":{"z\u0031":1,"a":2},"a\u0042":[{"y":1,"x\u0032":2}],"c":{"\u0041":0}})",
       R"({"aB":[{"x2":2,"y":1}],"bA":{"a":2,"z1":1},"c":{"A":0}})"},
      {"[1.0, -0, 1E2, 12345678901234567890, 1e-400, 1e21, 0.0000001, 12345678901234567890.0]",
       "[1,-0,100,12345678901234567890,0,1e+21,1e-7,12345678901234567000]"},
      // Integers keep the digits they were sent with, whatever their length;
      // a fraction or an exponent goes through a double.
      {"[0, -7, 100000000000000000000, 123456789012345, -123456789012345, 9007199254740993, "
       "1000000000000000000000, -98765432109876543210987654321, 9007199254740993e0]",
       "[0,-7,100000000000000000000,123456789012345,-123456789012345,9007199254740993,"
       "1000000000000000000000,-98765432109876543210987654321,9007199254740992]"},
      {R"(["\u0041\/", "<&>", "\u2028"])", R"(["A/","\u003c\u0026\u003e","\u2028"])"},
      {"\"a\xff"
       "b\"",
       "\"a\xef\xbf\xbd"
       "b\""},
      {R"("\ud800")", "\"\xef\xbf\xbd\""},
      {" [ ] ", "[]"},
      {"{ }", "{}"},
      {"null", "null"},
      {R"([{"z":[{"y":1,"x":2}],"_id":"k1","_creationTime":1.7e12}])",
       R"([{"_creationTime":1700000000000,"_id":"k1","z":[{"x":2,"y":1}]}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto compact = reencode(c.in, Style::Compact);
    ASSERT_TRUE(compact.has_value());
    EXPECT_EQ(*compact, c.compact);
    // The same value as decode() reads, in the form encode() writes, but for
    // the digits of long integers.
    auto decoded = decode(c.in);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decode(*compact), decoded);
    // Both sides are decoded before encoding, so a long integer loses the same digits on each:
    // 12345678901234567890 becomes 12345678901234567000 twice.
    EXPECT_EQ(encode(*decode(*compact)), encode(*decoded));
    auto indented = reencode(c.in, Style::Indented);
    ASSERT_TRUE(indented.has_value());
    EXPECT_EQ(decode(*indented), decoded);
    // The layout must not change the content: going through the indented form and back gives the
    // same compact text.
    EXPECT_EQ(reencode(*indented, Style::Compact), *compact);
    EXPECT_TRUE(valid_json(*indented));
  }
}

// CPU time of this thread, so that a busy machine does not fail the test.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  // Seconds and nanoseconds are combined into milliseconds; only the difference between two calls
  // on the same thread is of use.
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A list answer of the size the backend sends for big tables.
std::string big_answer(int rows) {
  std::string s = "[";
  for (int i = 0; i < rows; ++i) {
    if (i) s += ",";
    // The rows are made to need real work: keys arrive unsorted (_id before _creationTime), the
    // time has a fraction and so goes through a double, and the name holds both characters to
    // escape and an escape to resolve.
    s += R"({"_id":"k)" + std::to_string(i) + R"(","_creationTime":)" +
         std::to_string(1700000000000LL + i) + R"(.5,"code":"MAT-)" + std::to_string(i) +
         R"(","name":"Cable <FLRY> & wire, 0.35 mm\u00b2 black and long description text here",)"
         R"("unit":"m","stock":{"qty":)" +
         std::to_string(i * 3) + R"(,"locations":["A1","B2"]},"active":true,"note":null})";
  }
  return s + "]";
}

TEST(JsonReencode, BigAnswerIsFast) {
  const std::string text = big_answer(12000);
  // Keeps the time limit meaningful: if the rows were made shorter, the test would fail here
  // instead of passing on a small input.
  ASSERT_GT(text.size(), 2'500'000u);
  const double start = cpu_ms();
  auto out = reencode(text, Style::Indented);
  // Taken before any check, so that only reencode() is timed.
  const double took = cpu_ms() - start;
  ASSERT_TRUE(out.has_value());
  EXPECT_LT(took, 1000.0);
  auto decoded = decode(text);
  ASSERT_TRUE(decoded.has_value());
  // Byte equality can be asked for here because the rows hold no integer too long for a double;
  // the largest quantity is 35997.
  EXPECT_EQ(*out, encode(*decoded, Style::Indented));

  // Times encode() alone on the decoded value, so a slow encoder is told apart from a slow
  // reencode().
  const double start2 = cpu_ms();
  const std::string again = encode(*decoded, Style::Indented);
  EXPECT_LT(cpu_ms() - start2, 1000.0);
  EXPECT_EQ(again, *out);
}

}  // namespace
}  // namespace orv::json
