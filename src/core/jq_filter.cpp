/*
 * Runs jq expressions over JSON text through a libjq loaded at run time. compile loads the library
 * on first use, reports a failed load as an error, and otherwise keeps the compiled program in a
 * State. apply then parses the text one document at a time, runs the program on each and writes
 * each result on its own line. The function table is shared by the whole process, and its pointers
 * may be used only once load_error is known to be empty, which compile checks before it makes a
 * filter.
 */
#include "core/jq_filter.h"

#include <dlfcn.h>
#include <jq.h>

#include <mutex>

#include "core/json_reencoder.h"
#include "util/strings.h"

namespace orv {
namespace {

// The library's entry points, looked up once. Only the declarations of
// <jq.h> are used: nothing links against libjq.
struct JqApi {
  decltype(&::jq_init) init = nullptr;
  decltype(&::jq_set_error_cb) set_error_cb = nullptr;
  decltype(&::jq_compile) compile = nullptr;
  decltype(&::jq_start) start = nullptr;
  decltype(&::jq_next) next = nullptr;
  decltype(&::jq_teardown) teardown = nullptr;
  decltype(&::jv_get_kind) get_kind = nullptr;
  decltype(&::jv_free) free = nullptr;
  decltype(&::jv_copy) copy = nullptr;
  decltype(&::jv_invalid_has_msg) invalid_has_msg = nullptr;
  decltype(&::jv_invalid_get_msg) invalid_get_msg = nullptr;
  decltype(&::jv_string_value) string_value = nullptr;
  decltype(&::jv_string_length_bytes) string_length = nullptr;
  decltype(&::jv_dump_string) dump_string = nullptr;
  decltype(&::jv_parser_new) parser_new = nullptr;
  decltype(&::jv_parser_set_buf) parser_set_buf = nullptr;
  decltype(&::jv_parser_next) parser_next = nullptr;
  decltype(&::jv_parser_free) parser_free = nullptr;
  std::string load_error;
};

template <typename F>
bool bind(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

const JqApi& jq_api() {
  static JqApi api;
  static std::once_flag once;
  std::call_once(once, [] {
    // Never closed: compiled programs live until the process ends.
    void* lib = dlopen("libjq.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = dlerror();
      api.load_error = std::string("cannot load the jq library: ") + (why ? why : "unknown");
      return;
    }
    // The chain stops at the first missing name, so the pointers after it stay null and load_error
    // must be set.
    const bool all =
        bind(lib, "jq_init", api.init) && bind(lib, "jq_set_error_cb", api.set_error_cb) &&
        bind(lib, "jq_compile", api.compile) && bind(lib, "jq_start", api.start) &&
        bind(lib, "jq_next", api.next) && bind(lib, "jq_teardown", api.teardown) &&
        bind(lib, "jv_get_kind", api.get_kind) && bind(lib, "jv_free", api.free) &&
        bind(lib, "jv_copy", api.copy) && bind(lib, "jv_invalid_has_msg", api.invalid_has_msg) &&
        bind(lib, "jv_invalid_get_msg", api.invalid_get_msg) &&
        bind(lib, "jv_string_value", api.string_value) &&
        bind(lib, "jv_string_length_bytes", api.string_length) &&
        bind(lib, "jv_dump_string", api.dump_string) &&
        bind(lib, "jv_parser_new", api.parser_new) &&
        bind(lib, "jv_parser_set_buf", api.parser_set_buf) &&
        bind(lib, "jv_parser_next", api.parser_next) &&
        bind(lib, "jv_parser_free", api.parser_free);
    if (!all) api.load_error = "cannot load the jq library: a function is missing";
  });
  return api;
}

// The text of a jv (consumed): a string as it is, anything else dumped.
std::string take_text(const JqApi& api, jv value) {
  std::string out;
  if (api.get_kind(value) == JV_KIND_STRING) {
    // The length call consumes its argument, hence the copy; string_value only borrows, so value
    // is freed after the assign. Passing the length keeps any zero bytes inside the string.
    out.assign(api.string_value(value), static_cast<size_t>(api.string_length(api.copy(value))));
    api.free(value);
  } else {
    jv dumped = api.dump_string(value, 0);
    out = api.string_value(dumped);
    api.free(dumped);
  }
  return out;
}

// Takes ownership of message through take_text. Several messages are joined by newlines: "a" then
// "b" gives two lines with no trailing break.
void collect_message(void* data, jv message) {
  auto* messages = static_cast<std::string*>(data);
  if (!messages->empty()) *messages += "\n";
  *messages += take_text(jq_api(), message);
}

}  // namespace

struct JqFilter::State {
  jq_state* jq = nullptr;
  std::string messages;  // jq's error callback writes here
  // The body runs before messages is destroyed, so the callback's target still exists during
  // teardown.
  ~State() {
    if (jq) jq_api().teardown(&jq);
  }
};

// Moving a filter moves only the pointer, so the State, and the address of messages given to jq,
// stay put.
JqFilter::JqFilter(std::unique_ptr<State> state) : m_state(std::move(state)) {}
JqFilter::JqFilter(JqFilter&&) noexcept = default;
JqFilter& JqFilter::operator=(JqFilter&&) noexcept = default;
JqFilter::~JqFilter() = default;

Result<JqFilter> JqFilter::compile(const std::string& expression) {
  const JqApi& api = jq_api();
  if (!api.load_error.empty()) return make_error(api.load_error);
  auto state = std::make_unique<State>();
  state->jq = api.init();
  if (!state->jq) return make_error("cannot start jq");
  // Must come before compile, so that syntax errors land in messages and can be quoted in the
  // returned error.
  api.set_error_cb(state->jq, collect_message, &state->messages);
  if (!api.compile(state->jq, expression.c_str())) {
    return make_error("invalid jq expression " + quote_go(expression) + ": " + state->messages);
  }
  state->messages.clear();
  return JqFilter(std::move(state));
}

Status JqFilter::apply(std::string_view text, std::ostream& out) const {
  const JqApi& api = jq_api();
  jv_parser* parser = api.parser_new(0);
  // The parser reads text in place, so text must outlive it; the last 0 says no more input
  // follows.
  api.parser_set_buf(parser, text.data(), static_cast<int>(text.size()), 0);
  Status status = Ok{};
  for (;;) {
    jv input = api.parser_next(parser);
    if (api.get_kind(input) == JV_KIND_INVALID) {
      // An invalid value without a message means the input has ended; with one, it is a parse
      // error. The check consumes its argument, so it gets a copy.
      if (api.invalid_has_msg(api.copy(input))) {
        status = make_error("the output is not JSON, so --jq cannot filter it: " +
                            take_text(api, api.invalid_get_msg(input)));
      } else {
        api.free(input);
      }
      break;
    }
    // Start takes ownership of input, so it isn't freed here.
    api.start(m_state->jq, input, 0);
    // One input can give any number of results: .[] on [1,2] writes two lines, and empty writes
    // none.
    for (;;) {
      jv result = api.next(m_state->jq);
      if (api.get_kind(result) != JV_KIND_INVALID) {
        // Strings are written raw, so "a" comes out without its quotes.
        if (api.get_kind(result) == JV_KIND_STRING) {
          out << take_text(api, result) << "\n";
        } else {
          jv dumped = api.dump_string(result, 0);
          const std::string compact = api.string_value(dumped);
          api.free(dumped);
          // If re-encoding fails, jq's own dump is written instead.
          out << json::reencode(compact, json::Style::Compact).value_or(compact) << "\n";
        }
        continue;
      }
      if (api.invalid_has_msg(api.copy(result))) {
        status = make_error("jq: error: " + take_text(api, api.invalid_get_msg(result)));
      } else {
        api.free(result);
      }
      break;
    }
    // A runtime error skips the remaining documents, but results already written stay in out.
    if (!status) break;
  }
  api.parser_free(parser);
  return status;
}

}  // namespace orv
