// Helpers shared by the fuzz targets.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orv::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Stops the run as a finding: libFuzzer saves the input that got here.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

inline void check(bool ok, const std::string& what) {
  if (!ok) fail(what);
}

// A path in the temporary folder that is this process's own, named
// "orvfuzz-<name>-<pid><suffix>", the same for every call with the name.
inline std::string scratch_path(const std::string& name, const std::string& suffix = "") {
  return (std::filesystem::temp_directory_path() /
          ("orvfuzz-" + name + "-" + std::to_string(::getpid()) + suffix))
      .string();
}

// Replaces a scratch file's content (no sync: speed matters more here).
inline void write_file(const std::string& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  check(f != nullptr, "cannot write " + path);
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  check(std::fclose(f) == 0 && ok, "cannot write " + path);
}

// The input cut at NUL bytes into at most n parts (missing ones empty), so
// one input can fill several fields.
inline std::vector<std::string> split_fields(std::string_view text, size_t n) {
  std::vector<std::string> out;
  size_t from = 0;
  while (out.size() + 1 < n) {
    const size_t at = text.find('\0', from);
    if (at == std::string_view::npos) break;
    out.emplace_back(text.substr(from, at - from));
    from = at + 1;
  }
  out.emplace_back(text.substr(std::min(from, text.size())));
  out.resize(n);
  return out;
}

}  // namespace orv::fuzz
