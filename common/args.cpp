// SPDX-License-Identifier: Apache-2.0
#include "args.h"

#include <algorithm>

namespace {

// Turns a command line into an INVOCATION by checking the words against the program's tables, and
// builds the help and error texts. parse_command_line settles the program-level words itself and
// passes what follows a command name to parse_command, which walks the words once and then looks
// for missing required options. Failures are not thrown: each one returns at once through
// usage_error, so the first problem found is the one reported, and usage_line later adds the
// prefix for printing. Results point into the caller's command tables, which must outlive them.
bool is_help_word(std::string_view w) { return w == "-h" || w == "--help"; }

const COMMAND_SPEC *find_command(const PROGRAM_SPEC &program, std::string_view name) {
  for (const COMMAND_SPEC &c : program.commands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Names must match in full, so an abbreviation such as "--qui" for "--quiet" is not found.
const OPTION_SPEC *find_option(const COMMAND_SPEC &command, std::string_view name) {
  for (const OPTION_SPEC &o : command.options) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

// The flag spelt "-X", or nullptr.
const OPTION_SPEC *find_short_option(const COMMAND_SPEC &command, std::string_view word) {
  // Exactly two characters are accepted, so flags cannot be bundled ("-qf") and "--" is not taken
  // for a flag named '-'.
  if (word.size() != 2 || word[0] != '-' || word[1] == '-') return nullptr;
  for (const OPTION_SPEC &o : command.options) {
    // An option that takes a value is passed over even if its table entry has a short name.
    if (o.short_name == word[1] && o.value.empty()) return &o;
  }
  return nullptr;
}

// "--quiet" or "-q, --quiet", and its placeholder.
std::string option_left(const OPTION_SPEC &o) {
  // command_help both measures and prints this text, so its column widths stay right only while
  // both uses call this function.
  std::string left = o.short_name != '\0' ? std::string("-") + o.short_name + ", --" : std::string("--");
  left += o.name;
  if (!o.value.empty()) left += " " + std::string(o.value);
  return left;
}

// Whether value is one of the '|'-separated choices.
bool is_choice(std::string_view choices, std::string_view value) {
  // Compares whole choices: for "der|pem" and "pem", the first pass compares "der", drops four
  // characters and then matches "pem". Neither "de" nor "der|pem" itself matches.
  while (!choices.empty()) {
    const std::size_t bar = choices.find('|');
    if (choices.substr(0, bar) == value) return true;
    if (bar == std::string_view::npos) break;
    choices.remove_prefix(bar + 1);
  }
  return false;
}

// "--public FILE", "[--form der|pem]", "[--force]", "[-q|--quiet]"
std::string option_synopsis(const OPTION_SPEC &o) {
  std::string s = o.short_name != '\0' ? std::string("-") + o.short_name + "|--" : std::string("--");
  s += o.name;
  // The choices stand in for the placeholder here, while option_left keeps the placeholder.
  if (!o.value.empty()) s += " " + std::string(o.choices.empty() ? o.value : o.choices);
  return o.required ? s : "[" + s + "]";
}

}  // namespace

// The text carries no program prefix and no line end, as usage_line supplies both: "missing --out
// FILE (see 'ormvale open --help')" is a typical result.
INVOCATION usage_error(const PROGRAM_SPEC &program, const COMMAND_SPEC *command, std::string what) {
  INVOCATION inv;
  inv.kind = INVOCATION::KIND::USAGE_ERROR;
  inv.command = command;
  std::string see = std::string(program.name);
  if (command != nullptr) see += " " + std::string(command->name);
  inv.text = what + " (see '" + see + " --help')";
  return inv;
}

std::string usage_line(const PROGRAM_SPEC &program, const INVOCATION &usage_error) {
  std::string who = std::string(program.name);
  if (usage_error.command != nullptr) who += " " + std::string(usage_error.command->name);
  return who + ": usage: " + usage_error.text + "\n";
}

INVOCATION parse_command(const PROGRAM_SPEC &program, const COMMAND_SPEC &command,
                         std::span<const std::string_view> words) {
  // Help wins over everything else on the line, so that a user who got a
  // usage error can append --help to the same line.
  if (std::any_of(words.begin(), words.end(), is_help_word)) {
    INVOCATION inv;
    inv.kind = INVOCATION::KIND::HELP;
    inv.command = &command;
    inv.text = command_help(program, command);
    return inv;
  }

  GIVEN_OPTIONS options;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    // Declared outside the if because word becomes a view of it and is read until the end of this
    // pass.
    std::string long_spelling;
    // Rewriting "-q" as "--quiet" sends both spellings through the same checks, so "-q --quiet" is
    // refused as given twice.
    if (const OPTION_SPEC *flag = find_short_option(command, word)) {
      long_spelling = "--" + std::string(flag->name);
      word = long_spelling;
    }
    if (word.size() < 3 || word.substr(0, 2) != "--") {
      // An empty word is refused because an empty operand means "not given". A lone "-" or "--"
      // also ends here as an unexpected argument.
      if (command.operand.empty() || !options.operand.empty() || word.empty() || word.substr(0, 1) == "-") {
        return usage_error(program, &command, "unexpected argument '" + std::string(word) + "'");
      }
      options.operand = word;
      continue;
    }
    std::string_view name = word.substr(2);
    std::string_view inline_value;
    bool has_inline = false;
    // Only the first '=' splits the word, so "--out=a=b" gives the value "a=b".
    if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_inline = true;
    }
    const OPTION_SPEC *spec = find_option(command, name);
    if (spec == nullptr) {
      return usage_error(program, &command, "unknown option --" + std::string(name));
    }
    if (options.has(name)) {
      return usage_error(program, &command, "option --" + std::string(name) + " given twice");
    }
    std::string value;
    if (spec->value.empty()) {
      // Tests has_inline, not the value's length, so that "--force=" is refused as well as
      // "--force=yes".
      if (has_inline) {
        return usage_error(program, &command, "option --" + std::string(name) + " takes no value");
      }
    } else if (has_inline) {
      value = inline_value;
    } else {
      // A following word that looks like an option is taken for a
      // forgotten value, not for a file named "--x" ("--out=--x" still
      // names such a file).
      if (i + 1 == words.size() || words[i + 1].substr(0, 2) == "--") {
        return usage_error(program, &command,
                           "option --" + std::string(name) + " needs a value (" + std::string(spec->value) + ")");
      }
      // Advancing i consumes the value, so the loop does not parse it again as an operand or
      // option.
      value = words[++i];
    }
    // Catches both "--out=" and an empty following word, so an empty text in the map belongs to a
    // flag.
    if (!spec->value.empty() && value.empty()) {
      return usage_error(program, &command, "option --" + std::string(name) + " needs a non-empty value");
    }
    if (!spec->choices.empty() && !is_choice(spec->choices, value)) {
      return usage_error(program, &command,
                         "option --" + std::string(name) + " takes " + std::string(spec->choices) + ", not '" + value +
                             "'");
    }
    options.given.emplace(std::string(name), std::move(value));
  }

  // Runs after all words are read, since options may come in any order; the first one missing in
  // table order is reported.
  for (const OPTION_SPEC &o : command.options) {
    if (o.required && !options.has(o.name)) {
      return usage_error(program, &command, "missing --" + std::string(o.name) + " " + std::string(o.value));
    }
  }

  INVOCATION inv;
  inv.kind = INVOCATION::KIND::RUN;
  inv.command = &command;
  inv.options = std::move(options);
  return inv;
}

INVOCATION parse_command_line(const PROGRAM_SPEC &program, std::span<const std::string_view> words) {
  if (words.empty()) return usage_error(program, nullptr, "no command given");

  const std::string_view first = words[0];
  if (is_help_word(first) || first == "help") {
    INVOCATION inv;
    inv.kind = INVOCATION::KIND::HELP;
    if (first == "help" && words.size() > 1) {
      const COMMAND_SPEC *command = find_command(program, words[1]);
      // The unknown name is reported before any surplus word, and "help --help" fails here because
      // words[1] is looked up only as a command.
      if (command == nullptr) return usage_error(program, nullptr, "unknown command '" + std::string(words[1]) + "'");
      if (words.size() > 2) return usage_error(program, nullptr, "unexpected argument '" + std::string(words[2]) + "'");
      inv.command = command;
      inv.text = command_help(program, *command);
      return inv;
    }
    if (words.size() > 1) return usage_error(program, nullptr, "unexpected argument '" + std::string(words[1]) + "'");
    inv.text = overview_help(program);
    return inv;
  }
  if (first == "-V" || first == "--version") {
    if (words.size() > 1) return usage_error(program, nullptr, "unexpected argument '" + std::string(words[1]) + "'");
    INVOCATION inv;
    inv.kind = INVOCATION::KIND::VERSION;
    inv.text = std::string(program.name) + " " + std::string(program.version) + "\n";
    return inv;
  }
  // An empty first word passes this test and is reported below as an unknown command.
  if (first.substr(0, 1) == "-") return usage_error(program, nullptr, "unknown option " + std::string(first));

  const COMMAND_SPEC *command = find_command(program, first);
  if (command == nullptr) return usage_error(program, nullptr, "unknown command '" + std::string(first) + "'");
  return parse_command(program, *command, words.subspan(1));
}

std::string command_help(const PROGRAM_SPEC &program, const COMMAND_SPEC &command) {
  std::string s = "Usage: " + std::string(program.name) + " " + std::string(command.name);
  if (!command.operand.empty()) s += " " + std::string(command.operand);
  for (const OPTION_SPEC &o : command.options) s += " " + option_synopsis(o);
  s += "\n\n" + std::string(command.description) + "\n\nOptions:\n";

  // Starts from the built-in help entry's ten characters, which is the 10 subtracted in its own
  // line below.
  std::size_t width = std::string_view("-h, --help").size();
  for (const OPTION_SPEC &o : command.options) width = std::max(width, option_left(o).size());
  for (const OPTION_SPEC &o : command.options) {
    const std::string left = option_left(o);
    // width is at least left.size(), so the unsigned subtraction cannot wrap. If "--public FILE"
    // (13) is the longest, "-h, --help" gets 13 - 10 + 2 = 5 spaces.
    s += "  " + left + std::string(width - left.size() + 2, ' ') + std::string(o.help) + "\n";
  }
  s += "  -h, --help" + std::string(width - 10 + 2, ' ') + "show this help\n";
  return s;
}

std::string overview_help(const PROGRAM_SPEC &program) {
  std::string s = "Usage: " + std::string(program.name) + " COMMAND [OPTION...]\n" + "       " +
                  std::string(program.name) + " COMMAND --help | --help | --version\n\n" + std::string(program.intro) +
                  "\n\nCommands:\n";
  std::size_t width = 0;
  // The widest name must be known before the first row is written, hence two passes over the
  // commands.
  for (const COMMAND_SPEC &c : program.commands) width = std::max(width, c.name.size());
  for (const COMMAND_SPEC &c : program.commands) {
    s += "  " + std::string(c.name) + std::string(width - c.name.size() + 3, ' ') + std::string(c.summary) + "\n";
  }
  if (!program.epilogue.empty()) s += "\n" + std::string(program.epilogue);
  return s;
}
