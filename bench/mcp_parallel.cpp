// Driver of bench/mcp_parallel.sh: with the backend answering after a fixed
// delay, the time of one tools/call round trip next to a round of K calls
// sent at once, through `orvcli mcp serve` on a pipe.
//
//   mcp_parallel ORVCLI ROUNDS K [extra serve arguments...]
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "mcp_child.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string call(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"orvik_materials_get","arguments":{"code":"KBL-0001"}}})";
}

void check(const std::string& reply) {
  if (reply.find("KBL-0001") == std::string::npos || reply.find("isError") != std::string::npos)
    bench::die("tools/call failed: " + reply.substr(0, 300));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) bench::die("usage: mcp_parallel ORVCLI ROUNDS K [serve arguments...]");
  const int rounds = std::stoi(argv[2]), k = std::stoi(argv[3]);
  std::vector<std::string> extra(argv + 4, argv + argc);
  bench::McpChild server(argv[1], extra);
  server.roundTrip(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
  check(server.roundTrip(call(1)));  // warms the connection pool

  double single = 0, batch = 0;
  int id = 2;
  for (int r = 0; r < rounds; ++r) {
    auto t = Clock::now();
    check(server.roundTrip(call(id++)));
    single += std::chrono::duration<double>(Clock::now() - t).count();

    std::vector<std::string> lines;
    for (int i = 0; i < k; ++i) lines.push_back(call(id++));
    t = Clock::now();
    server.send(lines);
    for (int i = 0; i < k; ++i) check(server.readLine());
    batch += std::chrono::duration<double>(Clock::now() - t).count();
  }
  std::printf("one call        %.1f ms a round trip\n", single / rounds * 1e3);
  std::printf("%d calls at once %.1f ms a round\n", k, batch / rounds * 1e3);
  std::printf("ratio           %.2fx (bar: 1.5x)\n", batch / single);
  return 0;
}
