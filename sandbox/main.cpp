// orvsandbox: runs the sandbox as a program, for benchmarks and manual tries.
//
//   orvsandbox [--host H] [--agent-host H] [--agent-port P]
//              [--credentials FILE | --write-credentials FILE]
//              [--materials N] [--ready-file FILE]
//
// Prints the service URLs, writes them to the ready file once every service
// listens, and serves until SIGINT or SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "sandbox.h"

namespace {

using orv::sandbox::Service;

const char* kUsage =
    "usage: orvsandbox [--host H] [--agent-host H] [--agent-port P]\n"
    "                  [--credentials FILE | --write-credentials FILE]\n"
    "                  [--materials N] [--ready-file FILE]\n";

// Writes the whole text to path with the given mode, replacing any file there.
bool write_whole(const std::string& path, const std::string& text, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0;  // an existing file keeps its old bits otherwise
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

bool parse_int(const std::string& text, int& out) {
  try {
    size_t used = 0;
    out = std::stoi(text, &used);
    return used == text.size();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  orv::sandbox::Options options;
  std::string credentials_in, credentials_out, ready_file;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "-h" || flag == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (i + 1 >= argc) {
      std::cerr << "orvsandbox: " << flag << " needs a value\n" << kUsage;
      return 2;
    }
    std::string value = argv[++i];
    if (flag == "--host") {
      options.host = value;
    } else if (flag == "--agent-host") {
      options.agent_host = value;
    } else if (flag == "--agent-port") {
      if (!parse_int(value, options.agent_port) || options.agent_port < 0 ||
          options.agent_port > 65530) {
        std::cerr << "orvsandbox: bad --agent-port " << value << "\n";
        return 2;
      }
    } else if (flag == "--materials") {
      if (!parse_int(value, options.generated_materials) || options.generated_materials < 0) {
        std::cerr << "orvsandbox: bad --materials " << value << "\n";
        return 2;
      }
    } else if (flag == "--credentials") {
      credentials_in = value;
    } else if (flag == "--write-credentials") {
      credentials_out = value;
    } else if (flag == "--ready-file") {
      ready_file = value;
    } else {
      std::cerr << "orvsandbox: unknown flag " << flag << "\n" << kUsage;
      return 2;
    }
  }
  if (!credentials_in.empty() && !credentials_out.empty()) {
    std::cerr << "orvsandbox: give --credentials or --write-credentials, not both\n";
    return 2;
  }

  try {
    if (!credentials_in.empty()) {
      options.credentials = orv::sandbox::Credentials::from_file(credentials_in);
    } else {
      options.credentials = orv::sandbox::Credentials::random();
      if (!credentials_out.empty() &&
          !write_whole(credentials_out, options.credentials.to_json(), 0600)) {
        std::cerr << "orvsandbox: cannot write " << credentials_out << ": " << std::strerror(errno)
                  << "\n";
        return 1;
      }
    }

    // Every thread the sandbox starts inherits this mask, so the signals wait
    // for sigwait below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // A newcomer's sandbox: every usage example works against it.
    options.usage_examples = true;
    orv::sandbox::Sandbox box(options);
    box.start();

    nlohmann::json ready = {
        {"base_url", box.url(Service::WebApp)},
        {"convex_url", box.url(Service::Deployment)},
        {"site_url", box.url(Service::Site)},
        {"agent_url", box.url(Service::Agent)},
        {"lead_finder_url", box.url(Service::LeadFinder)},
        {"erpnext_agent_url", box.url(Service::ERPNextAgent)},
        {"service8322_url", box.url(Service::Service8322)},
        {"service8323_url", box.url(Service::Service8323)},
        {"service8324_url", box.url(Service::Service8324)},
        {"erpnext_url", box.url(Service::ERPNext)},
        {"download_url", box.url(Service::Download)},
        {"demo_email", options.demo_email},
    };
    nlohmann::json ports = nlohmann::json::object();
    for (int i = 0; i <= static_cast<int>(Service::Download); ++i) {
      auto s = static_cast<Service>(i);
      ports[orv::sandbox::service_name(s)] = box.port(s);
      std::cout << orv::sandbox::service_name(s) << " " << box.url(s) << "\n";
    }
    ready["ports"] = ports;
    std::cout.flush();

    if (!ready_file.empty()) {
      // Written beside and renamed, so a watcher never reads half a file.
      std::string tmp = ready_file + ".tmp";
      if (!write_whole(tmp, ready.dump(2) + "\n", 0644) ||
          std::rename(tmp.c_str(), ready_file.c_str()) != 0) {
        std::cerr << "orvsandbox: cannot write " << ready_file << ": " << std::strerror(errno)
                  << "\n";
        return 1;
      }
    }

    int sig = 0;
    sigwait(&stop_signals, &sig);
    box.stop();
  } catch (const std::exception& e) {
    std::cerr << "orvsandbox: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
