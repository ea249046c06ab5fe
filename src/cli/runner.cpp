#include "cli/runner.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "cli/help.h"
#include "core/jq_filter.h"
#include "core/pager.h"
#include "util/strings.h"
#include "util/visible.h"

namespace orv::cli {
namespace {

const Flag* find_flag(const Node& node, std::string_view name, char shorthand) {
  auto match = [&](const Flag& f) {
    return (!name.empty() && f.name == name) || (shorthand && f.shorthand == shorthand);
  };
  for (const auto& f : node.cmd.flags)
    if (match(f)) return &f;
  for (const auto& f : CommandTree::global_flags())
    if (match(f)) return &f;
  return nullptr;
}

// Whether a flag word takes the next word as its value ("--email a@b", "-o json").
bool takes_next_word(const Node& node, const std::string& word) {
  if (word.find('=') != std::string::npos) return false;
  const Flag* f = nullptr;
  if (starts_with(word, "--")) {
    f = find_flag(node, std::string_view(word).substr(2), 0);
  } else if (word.size() == 2) {
    f = find_flag(node, "", word[1]);
  }
  return f && f->type != FlagType::Bool;
}

struct Resolved {
  const Node* node;
  std::vector<std::string> rest;  // everything but the command words, in order
};

// Each level takes the first word that is not a flag; it selects a child by
// its name or an alias, whole words only.
Resolved resolve(const Node& root, const std::vector<std::string>& args) {
  const Node* node = &root;
  std::vector<std::string> rest;
  bool resolving = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!resolving) {
      rest.push_back(a);
      continue;
    }
    if (a == "--") {
      resolving = false;
      rest.push_back(a);
    } else if (a.size() > 1 && a[0] == '-') {
      rest.push_back(a);
      if (takes_next_word(*node, a) && i + 1 < args.size()) rest.push_back(args[++i]);
    } else if (const Node* child = node->child(a)) {
      node = child;
    } else {
      resolving = false;
      rest.push_back(a);
    }
  }
  return {node, rest};
}

std::string suggestions(const Node& node, const std::string& typed) {
  std::string out;
  for (const Node* c : node.sorted_children()) {
    std::string lt = to_lower(typed);
    bool close = edit_distance(typed, c->name()) <= 2 ||
                 starts_with(to_lower(c->name()), lt.empty() ? "\x01" : lt);
    if (close) out += "\t" + c->name() + "\n";
  }
  return out.empty() ? "" : "\n\nDid you mean this?\n" + out;
}

struct ParsedFlags {
  FlagValues values;
  std::vector<std::string> positionals;
  bool help = false;
  std::string output;
};

// Why a number flag's text is refused; empty when it is fine. Floats take
// decimal forms only: strtod would also take "nan", "inf" and hex, and a
// non-finite quantity reaches the backend as null.
std::string number_refusal(const std::string& text, FlagType type) {
  const char* const not_number = type == FlagType::Int ? "not an integer" : "not a number";
  if (text.empty()) return not_number;
  char* end = nullptr;
  errno = 0;
  if (type == FlagType::Int) {
    std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0' ? "" : not_number;
  }
  const bool decimal = std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
  });
  const double value = std::strtod(text.c_str(), &end);
  if (!end || *end != '\0') return not_number;
  if (!std::isfinite(value)) return "not a finite number";
  if (!decimal) return not_number;
  if (errno == ERANGE) return "out of range";
  return "";
}

std::string flag_label(const Flag& f) {
  return f.shorthand ? std::string("-") + f.shorthand + ", --" + f.name : "--" + f.name;
}

// Whether a word before "--" may name the flag: "--name", "--name=...", or
// its shorthand inside a word of single-dash flags ("-n5", "-vo"). CLI11
// builds an option object for each flag it is told of, which cost more than
// the rest of a short run; a flag no word names keeps its default anyway.
bool may_name(const Flag& f, const std::vector<std::string>& words) {
  const std::string long_form = "--" + f.name;
  for (const auto& w : words) {
    if (w == "--") break;
    if (starts_with(w, long_form) && (w.size() == long_form.size() || w[long_form.size()] == '='))
      return true;
    if (f.shorthand && w.size() >= 2 && w[0] == '-' && w[1] != '-' &&
        w.find(f.shorthand, 1) != std::string::npos)
      return true;
  }
  return false;
}

Result<ParsedFlags> parse_flags(const Node& node, const std::vector<std::string>& words) {
  CLI::App app;
  app.set_help_flag();
  // Extras are collected instead of bound to a positional option: CLI11
  // rewrites positional words that look like its own list syntax ("[1]"),
  // and arguments must reach the command exactly as typed.
  app.allow_extras(true);
  app.allow_windows_style_options(false);

  std::vector<Flag> flags = node.cmd.flags;
  const auto& globals = CommandTree::global_flags();
  flags.insert(flags.end(), globals.begin(), globals.end());

  std::map<std::string, std::vector<std::string>> texts;
  std::map<std::string, bool> bools;
  std::map<std::string, CLI::Option*> options;
  for (const auto& f : flags) {
    if (!may_name(f, words)) continue;
    std::string spec =
        f.shorthand ? std::string("-") + f.shorthand + ",--" + f.name : "--" + f.name;
    CLI::Option* opt = nullptr;
    if (f.type == FlagType::Bool) {
      bools[f.name] = false;
      opt = app.add_flag(spec, bools[f.name]);
    } else {
      opt = app.add_option(spec, texts[f.name])
                ->expected(1)
                ->allow_extra_args(false)
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      if (f.type == FlagType::TextList) opt->delimiter(',');
    }
    options[f.name] = opt;
  }
  bool help = false;
  app.add_flag("-h,--help", help);
  ParsedFlags parsed;

  // Words after "--" are arguments, never flags.
  auto dashes = std::find(words.begin(), words.end(), "--");
  std::vector<std::string> reversed;
  for (auto it = words.begin(); it != dashes; ++it) {
    const std::string& w = *it;
    // "-o=json" is the flag -o with the value json, and "--output=" gives an
    // empty value, as "--output ''" does.
    const Flag* f = nullptr;
    size_t eq = w.find('=');
    if (eq != std::string::npos && starts_with(w, "--") && eq > 2)
      f = find_flag(node, std::string_view(w).substr(2, eq - 2), 0);
    else if (eq == 2 && w.size() >= 2 && w[0] == '-' && w[1] != '-')
      f = find_flag(node, "", w[1]);
    if (f && f->type != FlagType::Bool && (eq == 2 || eq + 1 == w.size())) {
      reversed.push_back(w.substr(0, eq));
      reversed.push_back(w.substr(eq + 1));
    } else {
      reversed.push_back(w);
    }
  }
  std::reverse(reversed.begin(), reversed.end());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return make_error(e.what());
  }
  for (auto& word : app.remaining()) {
    if (word.size() > 1 && word[0] == '-') return make_error("unknown flag: " + word);
    parsed.positionals.push_back(std::move(word));
  }
  if (dashes != words.end())
    parsed.positionals.insert(parsed.positionals.end(), dashes + 1, words.end());
  parsed.help = help;

  for (const auto& f : flags) {
    auto declared = options.find(f.name);
    bool given = declared != options.end() && declared->second->count() > 0;
    std::vector<std::string> values;
    if (f.type == FlagType::Bool) {
      values.push_back(given ? (bools[f.name] ? "true" : "false")
                             : (f.default_value.empty() ? "false" : f.default_value));
    } else if (given) {
      values = texts[f.name];
      if (f.type == FlagType::Int || f.type == FlagType::Float) {
        for (const auto& v : values) {
          if (std::string why = number_refusal(v, f.type); !why.empty()) {
            return make_error("invalid argument " + quote_go(v) + " for " +
                              quote_go(flag_label(f)) + " flag: " + why);
          }
        }
      }
    } else if (!f.default_value.empty()) {
      values = f.type == FlagType::TextList ? CLI::detail::split(f.default_value, ',')
                                            : std::vector<std::string>{f.default_value};
    }
    parsed.values.set(f.name, f.type, std::move(values), given);
  }
  parsed.output = parsed.values.text("output");
  return parsed;
}

int fail(Io& io, const Node& node, const std::string& message) {
  // Messages carry words of the backend and of files: whatever slipped
  // through unescaped stays harmless here. Our own messages may span lines.
  io.err << "Error: " << visible(message, Breaks::Keep) << "\n" << usage_text(node) << "\n";
  return 1;
}

int fail(Io& io, const Node& node, const Error& error) {
  fail(io, node, error.message);
  if (error.session_refused) io.err << session_refused_hint(io.env) << "\n";
  return 1;
}

}  // namespace

std::string first_command_word(const std::vector<std::string>& args) {
  const Node root;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") return "";
    if (a.size() > 1 && a[0] == '-') {
      if (takes_next_word(root, a)) ++i;
      continue;
    }
    return a;
  }
  return "";
}

int run_command_line(const CommandTree& tree, const std::vector<std::string>& args, Io& io,
                     const BuildInfo& build, const PreRun& pre_run) {
  Resolved r = resolve(tree.root(), args);
  const Node& node = *r.node;

  auto parsed = parse_flags(node, r.rest);
  if (!parsed) return fail(io, node, parsed.error().message);

  if (parsed->help) {
    io.out << help_text(node);
    return 0;
  }
  if (node.is_group()) {
    if (!parsed->positionals.empty()) {
      const std::string& word = parsed->positionals.front();
      io.err << "Error: unknown command " << quote_go(word) << " for " << quote_go(node.path())
             << suggestions(node, word) << "\nRun '" << node.path() << " --help' for usage.\n";
      return 1;
    }
    io.out << help_text(node);
    return 0;
  }

  int n = static_cast<int>(parsed->positionals.size());
  if (std::string msg = node.cmd.args.check(n); !msg.empty()) return fail(io, node, msg);

  // --jq: the expression is checked before anything is sent, the command
  // prints JSON into a buffer, and the filter's results are the output.
  std::optional<JqFilter> jq;
  std::string output = parsed->output;
  if (parsed->values.changed("jq")) {
    auto filter = JqFilter::compile(parsed->values.text("jq"));
    if (!filter) return fail(io, node, filter.error().message);
    jq.emplace(std::move(filter.value()));
    output = "json";
  }
  // At a terminal, output longer than the window goes through the pager;
  // it is gathered first to tell.
  std::string pager;
  if (io.out_is_terminal && node.cmd.paged && !parsed->values.flag("no-pager"))
    pager = pager_command(io);
  std::ostringstream captured;
  Io capturing{io.in,
               captured,
               io.err,
               io.env,
               io.now,
               io.in_fd,
               io.in_is_terminal,
               !jq && io.out_is_terminal,
               io.read_password,
               io.out_window};
  const bool capture = jq || !pager.empty();

  Context ctx(capture ? capturing : io, build);
  ctx.root = &tree.root();
  if (node.cmd.needs_config) {
    if (Status s = pre_run(ctx, output); !s) return fail(io, node, s.error().message);
  }

  std::vector<std::string> missing;
  for (const auto& f : node.cmd.flags) {
    if (f.required && !parsed->values.changed(f.name)) missing.push_back(quote_go(f.name));
  }
  if (!missing.empty()) {
    return fail(io, node, "required flag(s) " + join(missing, ", ") + " not set");
  }

  Invocation inv{std::move(parsed->positionals), std::move(parsed->values)};
  if (Status s = node.cmd.run(ctx, inv); !s) {
    if (!jq) io.out << captured.str() << std::flush;
    return fail(io, node, s.error());
  }
  if (!capture) return 0;
  std::string text = captured.str();
  if (jq) {
    std::ostringstream filtered;
    if (Status s = jq->apply(text, filtered); !s) return fail(io, node, s.error());
    text = filtered.str();
  }
  const WindowSize window = pager.empty() ? WindowSize{} : io.out_window();
  if (window.rows > 0 && display_lines(text, window.cols) >= static_cast<size_t>(window.rows)) {
    io.out << std::flush;
    if (Status s = run_pager(pager, text); !s) return fail(io, node, s.error());
    return 0;
  }
  io.out << text;
  return 0;
}

}  // namespace orv::cli
