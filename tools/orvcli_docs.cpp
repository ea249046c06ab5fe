// Build-time generator of the installed documentation, from the same command
// rows the program runs: the manual pages (man1/) and the completion scripts
// for bash, zsh and fish (completions/).
//   orvcli_docs <output folder>
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <string>

#include "cli/completion.h"
#include "cli/man.h"
#include "cli/root.h"

namespace orv {
extern const char* const kBuildVersion;
}

namespace {

bool write(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  if (!f) std::cerr << "orvcli_docs: cannot write " << path << "\n";
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: orvcli_docs <output folder>\n";
    return 2;
  }
  const std::string out = argv[1];
  for (const char* dir : {"", "/man1", "/completions"}) ::mkdir((out + dir).c_str(), 0755);

  const auto& root = orv::cli::command_tree().root();
  bool ok = true;
  for (const auto& [name, text] : orv::cli::man_pages(root, orv::kBuildVersion))
    ok = write(out + "/man1/" + name, text) && ok;

  // File names where each shell's completion loader looks for them.
  const std::pair<const char*, const char*> scripts[] = {
      {"bash", "orvcli"}, {"zsh", "_orvcli"}, {"fish", "orvcli.fish"}};
  for (const auto& [shell, file] : scripts) {
    auto script = orv::cli::completion_script(root, shell);
    if (!script) {
      std::cerr << "orvcli_docs: " << script.error().message << "\n";
      return 1;
    }
    ok = write(out + "/completions/" + file, script.value()) && ok;
  }
  return ok ? 0 : 1;
}
