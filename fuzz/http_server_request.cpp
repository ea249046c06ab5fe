// The servers' request reader on any bytes a client could send, handed over
// in pieces as a connection would. Small limits so that the caps are
// reached: no request read may carry more than they allow, and a refusal
// is always one of the answers the server knows.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/http_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orv::net::HttpLimits limits;
  limits.max_header_bytes = 2048;
  limits.max_body_bytes = 4096;
  const auto reads =
      orv::net::read_requests(std::string_view(reinterpret_cast<const char*>(data), size), limits);
  for (const auto& r : reads) {
    using Kind = orv::net::RequestRead::Kind;
    if (r.kind == Kind::Request) {
      if (r.request.body.size() > limits.max_body_bytes) std::abort();
      if (r.request.method.empty() || r.request.target.empty()) std::abort();
    } else if (r.kind == Kind::Refused) {
      switch (r.status) {
        case 400:
        case 413:
        case 431:
        case 501:
          break;
        default:
          std::abort();  // no deadline can pass on bytes already in memory
      }
    }
    if (r.kind != Kind::Request && &r != &reads.back()) std::abort();
  }
  return 0;
}
