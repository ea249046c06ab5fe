// The argument forms every tool reads its arguments with: for each form and
// argument value, whether the key is sent and with which value.
#include <gtest/gtest.h>

#include "mcp/arg_forms.h"

namespace orv::mcp {
namespace {

// What the argument object holds under the key "k".
enum class Given {
  // The enumerator's position is the number describe() prints on a failure: "given #0" is Absent
  // and "given #11" is Object, so inserting a value shifts the numbers after it.
  Absent,
  Null,
  EmptyText,
  Text,
  Zero,
  Negative,
  Fraction,
  True,
  False,
  EmptyList,
  MixedList,
  Object
};

// Builds the argument object around a second key that no case asks for. With Absent the object is
// therefore not empty, and a form that looked at anything but "k" would show up.
json::Value argsWith(Given g) {
  json::Value args = {{"other", "unrelated"}};
  switch (g) {
    case Given::Absent:
      break;
    case Given::Null:
      args["k"] = nullptr;
      break;
    case Given::EmptyText:
      args["k"] = "";
      break;
    case Given::Text:
      args["k"] = "KBL-0001";
      break;
    case Given::Zero:
      // The numbers are stored as doubles, yet the cases expect 0.0 to be encoded as 0 and -2.0 as
      // -2, without a fraction.
      args["k"] = 0.0;
      break;
    case Given::Negative:
      args["k"] = -2.0;
      break;
    case Given::Fraction:
      args["k"] = 3.5;
      break;
    case Given::True:
      args["k"] = true;
      break;
    case Given::False:
      args["k"] = false;
      break;
    case Given::EmptyList:
      args["k"] = json::Value::array();
      break;
    case Given::MixedList:
      // Strings are mixed with a number, a null and an object, so the list forms can be told
      // apart: TextList sends only "a" and "b", in order, while Raw sends all five elements.
      args["k"] = json::Value::parse(R"(["a", 1, null, "b", {"c": 1}])");
      break;
    case Given::Object:
      args["k"] = {{"x", 1.0}};
      break;
  }
  return args;
}

// One row of the table. The expectation is compared as encoded text, so spacing and number format
// count. Mind the difference between nullptr and "null": Raw with an absent key sends a JSON null,
// RawIfPresent with an absent key sends nothing.
struct Case {
  Form form;
  Given given;
  const char* sent;  // JSON of the value sent, or nullptr for "not sent"
};

std::string describe(const Case& c) {
  return std::string(formName(c.form)) + " / given #" + std::to_string(static_cast<int>(c.given));
}

// The table is a choice of telling pairs, not every form with every value. A value of the wrong
// type is not converted: Number turns true into 0, not 1, and Flag turns text into false. The "if
// given" forms ask about presence before type, so NumberIfGiven sends 0 for a text but nothing for
// a null.
const Case kCases[] = {
    // text: always; the string, else ""
    {Form::Text, Given::Absent, R"("")"},
    {Form::Text, Given::Null, R"("")"},
    {Form::Text, Given::EmptyText, R"("")"},
    {Form::Text, Given::Text, R"("KBL-0001")"},
    {Form::Text, Given::Fraction, R"("")"},
    {Form::Text, Given::True, R"("")"},
    {Form::Text, Given::MixedList, R"("")"},
    // text if non-empty
    {Form::TextIfNonEmpty, Given::Absent, nullptr},
    {Form::TextIfNonEmpty, Given::Null, nullptr},
    {Form::TextIfNonEmpty, Given::EmptyText, nullptr},
    {Form::TextIfNonEmpty, Given::Text, R"("KBL-0001")"},
    {Form::TextIfNonEmpty, Given::Fraction, nullptr},
    {Form::TextIfNonEmpty, Given::Object, nullptr},
    // text if given: present and not null; the string, else ""
    {Form::TextIfGiven, Given::Absent, nullptr},
    {Form::TextIfGiven, Given::Null, nullptr},
    {Form::TextIfGiven, Given::EmptyText, R"("")"},
    {Form::TextIfGiven, Given::Text, R"("KBL-0001")"},
    {Form::TextIfGiven, Given::Fraction, R"("")"},
    {Form::TextIfGiven, Given::False, R"("")"},
    // number: always; the number, else 0
    {Form::Number, Given::Absent, "0"},
    {Form::Number, Given::Null, "0"},
    {Form::Number, Given::Text, "0"},
    {Form::Number, Given::Negative, "-2"},
    {Form::Number, Given::Fraction, "3.5"},
    {Form::Number, Given::True, "0"},
    // number if > 0
    {Form::NumberIfPositive, Given::Absent, nullptr},
    {Form::NumberIfPositive, Given::Zero, nullptr},
    {Form::NumberIfPositive, Given::Negative, nullptr},
    {Form::NumberIfPositive, Given::Fraction, "3.5"},
    {Form::NumberIfPositive, Given::Text, nullptr},
    {Form::NumberIfPositive, Given::True, nullptr},
    // number if given
    {Form::NumberIfGiven, Given::Absent, nullptr},
    {Form::NumberIfGiven, Given::Null, nullptr},
    {Form::NumberIfGiven, Given::Zero, "0"},
    {Form::NumberIfGiven, Given::Negative, "-2"},
    {Form::NumberIfGiven, Given::Text, "0"},
    {Form::NumberIfGiven, Given::EmptyList, "0"},
    // flag: always; the boolean, else false
    {Form::Flag, Given::Absent, "false"},
    {Form::Flag, Given::Null, "false"},
    {Form::Flag, Given::True, "true"},
    {Form::Flag, Given::False, "false"},
    {Form::Flag, Given::Text, "false"},
    {Form::Flag, Given::Fraction, "false"},
    // true only
    {Form::TrueOnly, Given::Absent, nullptr},
    {Form::TrueOnly, Given::True, "true"},
    {Form::TrueOnly, Given::False, nullptr},
    {Form::TrueOnly, Given::Text, nullptr},
    {Form::TrueOnly, Given::Fraction, nullptr},
    // raw: always; unchanged, null when absent
    {Form::Raw, Given::Absent, "null"},
    {Form::Raw, Given::Null, "null"},
    {Form::Raw, Given::Text, R"("KBL-0001")"},
    {Form::Raw, Given::Fraction, "3.5"},
    {Form::Raw, Given::MixedList, R"(["a",1,null,"b",{"c":1}])"},
    {Form::Raw, Given::Object, R"({"x":1})"},
    // raw if present: even null
    {Form::RawIfPresent, Given::Absent, nullptr},
    {Form::RawIfPresent, Given::Null, "null"},
    {Form::RawIfPresent, Given::EmptyText, R"("")"},
    {Form::RawIfPresent, Given::False, "false"},
    {Form::RawIfPresent, Given::Object, R"({"x":1})"},
    // raw if set: present and not null
    {Form::RawIfSet, Given::Absent, nullptr},
    {Form::RawIfSet, Given::Null, nullptr},
    {Form::RawIfSet, Given::EmptyText, R"("")"},
    {Form::RawIfSet, Given::Zero, "0"},
    {Form::RawIfSet, Given::False, "false"},
    {Form::RawIfSet, Given::EmptyList, "[]"},
    // text list: a non-empty list; its strings, possibly none
    {Form::TextList, Given::Absent, nullptr},
    {Form::TextList, Given::Null, nullptr},
    {Form::TextList, Given::EmptyList, nullptr},
    {Form::TextList, Given::MixedList, R"(["a","b"])"},
    {Form::TextList, Given::Text, nullptr},
    {Form::TextList, Given::Object, nullptr},
};

TEST(McpArgForms, SentAndValueByFormAndArgument) {
  for (const Case& c : kCases) {
    auto got = readArg(argsWith(c.given), "k", c.form);
    if (!c.sent) {
      // The message after << is built only when the expectation fails, which is when got does hold
      // a value, so dereferencing it there is fine.
      EXPECT_FALSE(got.has_value()) << describe(c) << " sent " << json::encode(*got);
      continue;
    }
    // ASSERT rather than EXPECT, because the next line dereferences got. It ends the whole test,
    // so later rows are not tried after a missing value.
    ASSERT_TRUE(got.has_value()) << describe(c) << " not sent";
    EXPECT_EQ(json::encode(*got), c.sent) << describe(c);
  }
}

TEST(McpArgForms, NumbersKeepTheirKindSoTheBackendSeesNumbers) {
  // A whole number arrives as a double and must leave as a JSON number.
  json::Value args = {{"k", 5.0}};
  // These forms pass a positive number through, so one argument serves them all. Flag and the text
  // forms would replace it by their default or drop it.
  for (Form f : {Form::Number, Form::NumberIfPositive, Form::NumberIfGiven, Form::Raw}) {
    auto got = readArg(args, "k", f);
    ASSERT_TRUE(got) << formName(f);
    EXPECT_TRUE(got->is_number()) << formName(f);
    // The encoded text must be 5, not 5.0 and not the string "5", which would carry its quotes.
    EXPECT_EQ(json::encode(*got), "5") << formName(f);
  }
}

// Integers beyond a double's 53 bits keep every digit, in a body and in a
// query, whatever the form.
TEST(McpArgForms, LargeIntegersKeepTheirDigits) {
  // The first value is 2^53 + 1, which a double would round to 9007199254740992, and the second is
  // its negative. The third is 2^64 - 1, which fits an unsigned 64-bit integer but not a signed
  // one.
  for (const char* digits : {"9007199254740993", "-9007199254740993", "18446744073709551615"}) {
    // The digits are pasted in without quotes, so the parser sees a number such as {"k":
    // 9007199254740993} and no C++ conversion can round it beforehand.
    const json::Value args = json::Value::parse(std::string(R"({"k": )") + digits + "}");
    for (Form f : {Form::Number, Form::NumberIfGiven, Form::Raw}) {
      auto got = readArg(args, "k", f);
      ASSERT_TRUE(got) << formName(f);
      EXPECT_EQ(json::encode(*got), digits) << formName(f);
      EXPECT_EQ(readQueryArg(args, "k", f), digits) << formName(f);
    }
    // NumberIfPositive sends nothing for the negative value, so there would be no result to
    // dereference.
    if (digits[0] != '-') {
      EXPECT_EQ(json::encode(*readArg(args, "k", Form::NumberIfPositive)), digits);
    }
  }
}

TEST(McpArgForms, ArgumentsThatAreNoObjectCountAsEmpty) {
  // A null, a list, a string and a number. The string is the key's own name, which must not pass
  // for the key being present.
  for (const char* text : {"null", "[1,2]", "\"k\"", "7"}) {
    json::Value args = json::Value::parse(text);
    // The forms that send in every case still send their default, here "" and null, while
    // RawIfPresent stays silent, just as for an object without the key.
    EXPECT_EQ(json::encode(*readArg(args, "k", Form::Text)), R"("")") << text;
    EXPECT_EQ(json::encode(*readArg(args, "k", Form::Raw)), "null") << text;
    EXPECT_FALSE(readArg(args, "k", Form::RawIfPresent)) << text;
  }
}

TEST(McpArgForms, QueryParametersTravelAsText) {
  // The expected text is the bare value: no JSON quotes around it and no percent-encoding, as
  // "Öztürk & Co" shows. A text list becomes one string joined by commas with the other elements
  // left out, so ["a", 2, "b"] gives a,b.
  struct QueryCase {
    Form form;
    const char* args;
    const char* sent;  // nullptr: not sent
  } cases[] = {
      {Form::Text, R"({"k": "Öztürk & Co"})", "Öztürk & Co"},
      {Form::Text, R"({})", ""},
      {Form::TextIfNonEmpty, R"({"k": ""})", nullptr},
      {Form::Number, R"({"k": 25})", "25"},
      {Form::Number, R"({"k": 2.5})", "2.5"},
      {Form::NumberIfPositive, R"({"k": -1})", nullptr},
      {Form::Flag, R"({"k": true})", "true"},
      {Form::Flag, R"({})", "false"},
      {Form::TrueOnly, R"({"k": false})", nullptr},
      {Form::TextList, R"({"k": ["a", 2, "b"]})", "a,b"},
  };
  // An empty string and "not sent" are different results here: Text without the key yields "",
  // TextIfNonEmpty with "" yields nothing.
  for (const auto& c : cases) {
    auto got = readQueryArg(json::Value::parse(c.args), "k", c.form);
    if (!c.sent) {
      EXPECT_FALSE(got) << formName(c.form) << " " << c.args;
    } else {
      ASSERT_TRUE(got) << formName(c.form) << " " << c.args;
      EXPECT_EQ(*got, c.sent) << formName(c.form) << " " << c.args;
    }
  }
}

}  // namespace
}  // namespace orv::mcp
