// What a command handler works with: the process surroundings, the build's
// facts, and the configuration and client the pre-run hook prepared.
#pragma once

#include <memory>
#include <string>

#include "core/client.h"
#include "core/config.h"
#include "core/credentials.h"
#include "core/io.h"

namespace orv {

struct BuildInfo {
  std::string version = "dev";
  std::string program_path;  // the running program, symbolic links resolved
};

namespace cli {
struct Node;
}

struct Context {
  Io& io;
  const BuildInfo& build;
  Config cfg;
  std::unique_ptr<Credentials> creds;
  std::unique_ptr<Client> client;
  const cli::Node* root = nullptr;  // the command tree, for help and completion

  // A client reads cfg by reference, so the context stays where it was built.
  Context(Io& io_, const BuildInfo& build_) : io(io_), build(build_) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  Status requireAuth() const { return cfg.RequireAuth(); }
};

}  // namespace orv
