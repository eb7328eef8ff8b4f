// SPDX-License-Identifier: Apache-2.0
// Command-line parsing of both tools, ormvale and qmcsp-admin.
//
// Every command takes named options, "--name VALUE" or "--name=VALUE",
// each at most once; flags take no value, and a flag may have a one-letter
// spelling too ("-q" for "--quiet").  A command may take one operand
// (qmcsp-admin's DIR) besides.  "-h" / "--help" anywhere after a command
// shows that command's help; "-h", "--help", "-V" and "--version" alone
// the overview and the version.  Every usage error is one line,
// "PROGRAM[ COMMAND]: usage: WHAT (see 'PROGRAM[ COMMAND] --help')".  The
// parser knows nothing of what the commands do: it checks the words
// against a command's table of options and hands the values over as text.
#ifndef ORMVALE_COMMON_ARGS_H
#define ORMVALE_COMMON_ARGS_H

#include <map>
#include <span>
#include <string>
#include <string_view>

struct OPTION_SPEC {
  std::string_view name;   // without the leading "--"
  std::string_view value;  // placeholder of its value ("FILE"); empty for a flag
  bool required;
  std::string_view choices;  // "der|pem": the only values allowed; empty: any
  std::string_view help;
  char short_name = '\0';  // 'q' for "-q", a flag's one-letter spelling; none when '\0'
};

struct COMMAND_SPEC {
  std::string_view name;
  std::string_view summary;      // one line, for the overview
  std::string_view description;  // the paragraph of the command's own help
  std::span<const OPTION_SPEC> options;
  // The placeholder of the one operand the command takes ("DIR"), given
  // at most once anywhere among its options; empty: the command takes
  // none.  Whether it is required is the command's to say.
  std::string_view operand = {};
};

// The options given to one command: each given option with its value (an
// empty text for a flag).
struct GIVEN_OPTIONS {
  std::map<std::string, std::string, std::less<>> given;
  std::string operand;  // the command's operand, empty when not given

  [[nodiscard]] bool has(std::string_view name) const { return given.find(name) != given.end(); }
  // The option's value, or fallback when it was not given.
  [[nodiscard]] std::string value_or(std::string_view name, std::string_view fallback) const {
    auto it = given.find(name);
    return it == given.end() ? std::string(fallback) : it->second;
  }
};

struct PROGRAM_SPEC {
  std::string_view name;     // "ormvale"
  std::string_view version;  // printed by --version
  std::string_view intro;    // the overview's first paragraph
  std::span<const COMMAND_SPEC> commands;
  std::string_view epilogue;  // closes the overview: environment, exit codes
};

struct INVOCATION {
  enum class KIND { RUN, HELP, VERSION, USAGE_ERROR };
  KIND kind = KIND::USAGE_ERROR;
  const COMMAND_SPEC *command = nullptr;  // for run, and for the help of a command
  GIVEN_OPTIONS options;                  // for run
  std::string text;                       // help text, or the usage error (one line)
};

// Parses the words after the program name:
//   (nothing)                      usage error
//   -h | --help | help             the overview
//   help COMMAND                   the command's help
//   -V | --version                 the version
//   COMMAND [OPTION...]            the command, or its help with -h / --help
[[nodiscard]] INVOCATION parse_command_line(const PROGRAM_SPEC &program, std::span<const std::string_view> words);

// Parses one command's words (those after the command's name).
[[nodiscard]] INVOCATION parse_command(const PROGRAM_SPEC &program, const COMMAND_SPEC &command,
                                       std::span<const std::string_view> words);

// A usage error of the command (nullptr: of the program) that the parser
// did not find itself, with the parser's wording around it.
[[nodiscard]] INVOCATION usage_error(const PROGRAM_SPEC &program, const COMMAND_SPEC *command, std::string what);

// The line a tool prints on standard error for a usage error, with its
// line end: "PROGRAM[ COMMAND]: usage: TEXT".
[[nodiscard]] std::string usage_line(const PROGRAM_SPEC &program, const INVOCATION &usage_error);

[[nodiscard]] std::string command_help(const PROGRAM_SPEC &program, const COMMAND_SPEC &command);
[[nodiscard]] std::string overview_help(const PROGRAM_SPEC &program);

#endif
