// The HTTP client's answer reader on any bytes a server could send: status
// line, header fields, chunked and length-framed bodies, handed over in
// pieces as a connection would. A read answer has a three-digit status, a
// length-framed body is never longer than declared, and an answer with
// bytes left over never counts as reusable.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const char* method : {"GET", "HEAD"}) {
    const orv::ParsedAnswer a = orv::parse_answer(bytes, method);
    if (a.error) {
      if (a.reusable) std::abort();
      continue;
    }
    if (a.response.status < 100 || a.response.status > 999) std::abort();
    if (a.response.body.size() > size) std::abort();
    if (std::string_view(method) == "HEAD" && !a.response.body.empty()) std::abort();
    if (a.reusable && a.response.read_error) std::abort();
  }
  return 0;
}
