/*
 * Works on the tree of CLI11 commands and options: formats its help, explains misspelt words in
 * it, and turns it into completion scripts. unknown_command walks the raw arguments down the tree
 * and is meant to run before CLI11 parses them, while unknown_options looks at them again after
 * CLI11 has refused some. For completion, collect flattens the tree into one CommandDef per
 * command, script_parts turns these into case lines through two callbacks of each shell, and
 * bash_script or zsh_script sets the lines into a fixed template. Nothing is kept between calls,
 * so a newly defined command or option shows up in all of these by itself.
 */
#include "cli/command_line.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "text/suggest.hpp"

namespace ksrun {

namespace {

// The separator goes in front of a word once there is text before it, so an empty list gives an
// empty string.
std::string join(const std::vector<std::string>& words, const std::string& sep) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : sep) + w;
  return out;
}

// Short names come before long ones, each with its dashes. A purely positional argument has
// neither and gives an empty list.
std::vector<std::string> option_names(const CLI::Option* opt) {
  std::vector<std::string> out;
  for (const std::string& s : opt->get_snames()) out.push_back("-" + s);
  for (const std::string& l : opt->get_lnames()) out.push_back("--" + l);
  return out;
}

// The filter that accepts everything matters: without a filter, CLI11 returns the subcommands that
// were parsed rather than those defined.
std::vector<const CLI::App*> commands_of(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App*) { return true; });
}

std::vector<std::string> command_names(const CLI::App& app) {
  std::vector<std::string> out;
  for (const CLI::App* c : commands_of(app)) out.push_back(c->get_name());
  return out;
}

const CLI::App* command_named(const CLI::App& app, const std::string& name) {
  for (const CLI::App* c : commands_of(app)) {
    if (c->get_name() == name) return c;
  }
  return nullptr;
}

// "kestrom results summary": the commands above `app` and it.
std::string command_path(const CLI::App& app) {
  std::string out;
  // Walks from the command up to the root and puts each name in front of the text so far.
  for (const CLI::App* a = &app; a != nullptr; a = a->get_parent()) {
    out = a->get_name() + (out.empty() ? "" : " " + out);
  }
  return out;
}

}  // namespace

std::string HelpFormatter::make_option_name(const CLI::Option* opt, bool positional) const {
  if (positional) return opt->get_name(true, false);
  return join(option_names(opt), ", ");
}

std::string HelpFormatter::make_option_opts(const CLI::Option* opt) const {
  std::string out;
  // A maximum of 0 expected values marks a flag, which shows neither a type nor REQUIRED.
  if (opt->get_expected_max() != 0) {
    if (!opt->get_type_name().empty()) out += " " + get_label(opt->get_type_name());
    if (opt->get_required()) out += " " + get_label("REQUIRED");
  }
  if (!opt->get_excludes().empty()) {
    out += " " + get_label("Excludes") + ":";
    for (const CLI::Option* o : opt->get_excludes()) out += " " + o->get_name();
  }
  return out;
}

std::string HelpFormatter::make_option_desc(const CLI::Option* opt) const {
  std::string d = opt->get_description();
  if (!opt->get_default_str().empty()) d += " [default: " + opt->get_default_str() + "]";
  return d;
}

// Goes down one command for each word that names a subcommand; the first word that does not
// decides the result. A command that requires no subcommand takes that word as a positional: in
// "kestrom run net.toml", run is entered and net.toml ends the walk with false. In "kestrom
// results sumary", results requires a subcommand, so sumary is reported.
bool unknown_command(const CLI::App& top, int argc, const char* const* argv, std::ostream& err) {
  const CLI::App* app = &top;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word.empty() || word[0] == '-') return false;  // options of `app`, checked by CLI11
    if (const CLI::App* sub = command_named(*app, word)) {
      app = sub;
      continue;
    }
    // A positional argument where one may stand.
    if (app->get_require_subcommand_min() == 0) return false;
    std::vector<std::string> names = command_names(*app);
    // Just the commands at this level are candidates, so a misspelt word after results is compared
    // with the subcommands of results.
    std::string hint = did_you_mean(word, names);
    // A scenario given with no command, as to a program that only runs.
    if (hint.empty() && app == &top && word.ends_with(".toml") && command_named(top, "run")) {
      hint = "; did you mean \"" + top.get_name() + " run " + word + "\"?";
    }
    err << fmt::format("{}: unknown command \"{}\"{} (commands: {}; {} --help says more)\n",
                       command_path(*app), word, hint, join(names, ", "), command_path(*app));
    return true;
  }
  // Every word named a command, or there was none. If one is still lacking, that is for CLI11's
  // parse to report.
  return false;
}

bool unknown_options(const CLI::App& top, int argc, const char* const* argv, std::ostream& err) {
  // The command the options were given to: the last command word.
  const CLI::App* app = &top;
  // Words that name no subcommand of the current command are passed over, as they may be options,
  // values or files.
  for (int i = 1; i < argc; ++i) {
    if (const CLI::App* sub = command_named(*app, argv[i])) app = sub;
  }
  // The options of the commands above count as known too, so one of theirs given in the wrong
  // place is not called unknown here.
  std::vector<std::string> known;
  for (const CLI::App* a = app; a != nullptr; a = a->get_parent()) {
    for (const CLI::Option* o : a->get_options()) {
      for (const std::string& n : option_names(o)) known.push_back(n);
    }
  }
  bool any = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--") break;
    // A lone "-" and negative numbers such as "-5" are values, not options.
    if (word.size() < 2 || word[0] != '-' || (word[1] >= '0' && word[1] <= '9')) continue;
    // The value after "=" is cut off, so "--sed=4" is looked up and reported as "--sed".
    std::string name = word.substr(0, word.find('='));
    // "-ofile" is -o with its value.
    if (name.size() > 2 && name[1] != '-') name = name.substr(0, 2);
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    // A letter alone is near every other letter: no help.
    std::string hint = name.size() > 2 ? did_you_mean(name, known) : "";
    // Goes on after reporting, so that one call names each unknown option on a line of its own.
    err << fmt::format("{}: unknown option \"{}\"{} ({} --help lists them)\n", command_path(*app),
                       name, hint, command_path(*app));
    any = true;
  }
  return any;
}

namespace {

// What the value of an option or a positional may be, for completion.
struct ValueKind {
  enum { kNone, kWords, kGlob, kDirs, kFiles } kind = kNone;
  std::string text;  // the words, or the glob
};

// Reads the kind off the type name shown in the help: "csv|json" gives the words "csv json", and
// "SCENARIO.toml" the glob "*.toml". The glob needs capitals alone before the last dot and an
// ending after it, so "AXIS=VALUE,..." stays kNone. A changed type_name therefore changes
// completion as well as help.
ValueKind value_kind(std::string type) {
  type = type.substr(0, type.find(':'));  // a check's own text follows
  ValueKind v;
  if (type.find('|') != std::string::npos) {
    v.kind = ValueKind::kWords;
    v.text = type;
    std::replace(v.text.begin(), v.text.end(), '|', ' ');
  } else if (type == "DIR") {
    v.kind = ValueKind::kDirs;
  } else if (type == "FILE" || type == "IMAGE" || type == "LIBRARY") {
    v.kind = ValueKind::kFiles;
  } else if (size_t dot = type.rfind('.');
             dot != std::string::npos && dot > 0 && dot + 1 < type.size() &&
             type.find_first_of("=. ", dot + 1) == std::string::npos &&
             std::all_of(type.begin(), type.begin() + static_cast<long>(dot),
                         [](char c) { return c >= 'A' && c <= 'Z'; })) {
    v.kind = ValueKind::kGlob;
    v.text = "*" + type.substr(dot);
  }
  return v;
}

// One command of the tree with all that a script needs to complete after it, so the script
// builders never go back to CLI11.
struct CommandDef {
  std::string path;  // "", "/run", "/results/summary"
  std::vector<std::string> commands;
  std::vector<std::string> options;
  std::vector<std::pair<std::string, ValueKind>> valued;  // option name, its value
  ValueKind positional;
};

// Adds the command before its subcommands, each with its path extended by its name; the root
// starts with an empty path.
void collect(const CLI::App& app, const std::string& path, std::vector<CommandDef>& out) {
  CommandDef c;
  c.path = path;
  c.commands = command_names(app);
  for (const CLI::Option* o : app.get_options()) {
    if (o->get_positional() && !o->nonpositional()) {
      // The first positional with a known kind stands for the command: after one of kind kNone the
      // next is tried, and later ones do not replace it.
      if (c.positional.kind == ValueKind::kNone) c.positional = value_kind(o->get_type_name());
      // Words are offered as commands are.
      if (c.positional.kind == ValueKind::kWords) c.commands.push_back(c.positional.text);
      continue;
    }
    // Options of no group are for kestrom itself, not for users to complete.
    if (o->get_group().empty()) continue;
    for (const std::string& n : option_names(o)) {
      c.options.push_back(n);
      // A flag takes no value.
      if (o->get_expected_max() != 0) c.valued.emplace_back(n, value_kind(o->get_type_name()));
    }
  }
  out.push_back(c);
  for (const CLI::App* sub : commands_of(app)) collect(*sub, path + "/" + sub->get_name(), out);
}

// What a command's positional takes, as both scripts name it: a glob, any
// file, directories, or none.
std::string positional_files(const ValueKind& v) {
  // Words come out as "none", because collect has already put them among the command's words to
  // offer.
  return v.kind == ValueKind::kGlob    ? v.text
         : v.kind == ValueKind::kFiles ? "any"
         : v.kind == ValueKind::kDirs  ? "dirs"
                                       : "none";
}

// How a shell completes a value of each kind: the words or the glob between
// a text before and one after them.
struct Actions {
  std::string none, words_before, words_after, glob_before, glob_after, dirs, files;
};

// The text of the kind goes in between unquoted, so words and globs must not hold characters
// special to the shell at that place.
std::string action_for(const ValueKind& v, const Actions& a) {
  switch (v.kind) {
    case ValueKind::kWords:
      return a.words_before + v.text + a.words_after;
    case ValueKind::kGlob:
      return a.glob_before + v.text + a.glob_after;
    case ValueKind::kDirs:
      return a.dirs;
    case ValueKind::kFiles:
      return a.files;
    default:
      return a.none;
  }
}

// What both scripts are made of: the paths of the commands ("/run|/results"),
// a case for each option's value (`value`: the shell's words for one value
// of `kind`) and one for each command (`command`: its options, commands and
// positional files).
struct ScriptParts {
  std::string paths, values, commands;
};

template <class Value, class Command>
ScriptParts script_parts(const std::vector<CommandDef>& defs, Value value, Command command) {
  // The root's empty path is left out of paths, since no typed word leads to it, but it still gets
  // its case in commands: that one completes the first word.
  ScriptParts p;
  for (const CommandDef& c : defs) {
    if (!c.path.empty()) p.paths += (p.paths.empty() ? "" : "|") + c.path;
    for (const auto& [name, v] : c.valued) p.values += value(c.path, name, v);
    p.commands += command(c, positional_files(c.positional));
  }
  return p;
}

std::string bash_script(const std::vector<CommandDef>& defs) {
  // Makes one case line per valued option, keyed by command path and option name as the script's
  // "$cmdpath $prev" spells them. For --out of run, of type FILE.db, the key is "/run --out" and
  // the action _kestrom_files '*.db'. The return keeps the script from offering commands or
  // options where a value belongs, even when it has nothing to offer.
  auto value = [](const std::string& path, const std::string& name, const ValueKind& v) {
    std::string action =
        action_for(v, {"COMPREPLY=()", "COMPREPLY=($(compgen -W \"", "\" -- \"$cur\"))",
                       "_kestrom_files '", "'", "_kestrom_dirs", "_kestrom_files ''"});
    return fmt::format("    \"{} {}\") {}; return ;;\n", path, name, action);
  };
  auto command = [](const CommandDef& c, const std::string& files) {
    return fmt::format("    \"{}\") opts=\"{}\"; cmds=\"{}\"; files='{}' ;;\n", c.path,
                       join(c.options, " "), join(c.commands, " "), files);
  };
  // The template goes through fmt, so each brace of the shell is written twice. The three single
  // {} take paths, values and commands in that order.
  const auto [paths, values, commands] = script_parts(defs, value, command);
  return fmt::format(R"(# bash completion for kestrom, made by `kestrom completion bash`.

_kestrom_files() {{
  compopt -o filenames 2>/dev/null
  if [[ -n "$1" ]]; then
    COMPREPLY=($(compgen -f -X "!$1" -- "$cur") $(compgen -d -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}}

_kestrom_dirs() {{
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -d -- "$cur"))
}}

_kestrom() {{
  local cur="${{COMP_WORDS[COMP_CWORD]}}" prev="" cmdpath="" opts="" cmds="" files="" i w
  ((COMP_CWORD > 0)) && prev="${{COMP_WORDS[COMP_CWORD - 1]}}"
  # The commands named so far.
  for ((i = 1; i < COMP_CWORD; i++)); do
    w="${{COMP_WORDS[i]}}"
    case "$cmdpath/$w" in
      {}) cmdpath="$cmdpath/$w" ;;
    esac
  done
  # The value of an option.
  case "$cmdpath $prev" in
{}  esac
  case "$cmdpath" in
{}  esac
  if [[ "$cur" == -* || ( -z "$cmds" && "$files" == none ) ]]; then
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
  elif [[ -n "$cmds" ]]; then
    COMPREPLY=($(compgen -W "$cmds" -- "$cur"))
  elif [[ "$files" == any ]]; then
    _kestrom_files ''
  elif [[ "$files" == dirs ]]; then
    _kestrom_dirs
  else
    _kestrom_files "$files"
  fi
}}

complete -F _kestrom kestrom
)",
                     paths, values, commands);
}

// The words become elements of a zsh array and are not quoted, so none may hold a space.
std::string zsh_words(const std::vector<std::string>& words) {
  return join(words, " ");
}

std::string zsh_script(const std::vector<CommandDef>& defs) {
  auto value = [](const std::string& path, const std::string& name, const ValueKind& v) {
    std::string action =
        action_for(v, {"return 1", "compadd -- ", "", "_files -g '", "'", "_files -/", "_files"});
    // The action for no value already returns, with status 1 for no matches; the others need a
    // return after them, or the script would go on to offer commands.
    if (action != "return 1") action += "; return";
    return fmt::format("    (\"{} {}\") {} ;;\n", path, name, action);
  };
  auto command = [](const CommandDef& c, const std::string& files) {
    return fmt::format("    (\"{}\") opts=({}); cmds=({}); files='{}' ;;\n", c.path,
                       zsh_words(c.options), zsh_words(c.commands), files);
  };
  // As in bash_script, shell braces are doubled and the three {} are filled in order. The loop in
  // the template starts at 2 because zsh counts words from 1, which is kestrom itself.
  const auto [paths, values, commands] = script_parts(defs, value, command);
  return fmt::format(R"(#compdef kestrom
# zsh completion for kestrom, made by `kestrom completion zsh`.

_kestrom() {{
  local cur=${{words[CURRENT]}} prev=${{words[CURRENT-1]}} cmdpath="" files="" w
  local -a opts cmds
  local -i i
  # The commands named so far.
  for ((i = 2; i < CURRENT; i++)); do
    w=${{words[i]}}
    case "$cmdpath/$w" in
      ({}) cmdpath="$cmdpath/$w" ;;
    esac
  done
  # The value of an option.
  case "$cmdpath $prev" in
{}  esac
  case "$cmdpath" in
{}  esac
  if [[ $cur == -* || ( ${{#cmds}} -eq 0 && $files == none ) ]]; then
    compadd -- $opts
  elif (( ${{#cmds}} )); then
    compadd -- $cmds
  elif [[ $files == any ]]; then
    _files
  elif [[ $files == dirs ]]; then
    _files -/
  else
    _files -g "$files"
  fi
}}

_kestrom "$@"
)",
                     paths, values, commands);
}

}  // namespace

// The path passed for the root must be empty: the scripts start from an empty cmdpath and add
// "/name" for each command word.
std::string completion_script(const CLI::App& top, const std::string& shell) {
  std::vector<CommandDef> defs;
  collect(top, "", defs);
  if (shell == "bash") return bash_script(defs);
  if (shell == "zsh") return zsh_script(defs);
  return "";
}

}  // namespace ksrun
