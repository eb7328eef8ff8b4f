// SPDX-License-Identifier: Apache-2.0
// Parsing of the command line against the tool's own command table.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/args.h"
#include "cli/command_table.h"

namespace {

using Kind = INVOCATION::KIND;

// Feeds command lines, given as words without the program name, to the parser with the tool's real
// command table, and checks the INVOCATION that comes back. Accepted lines are compared by command
// and full option set, and usage errors by their complete message. Help is checked by the
// fragments it must contain; those checks walk the command table itself, so a command or option
// added there is covered without a new case.
INVOCATION parse(std::vector<std::string_view> words) { return parse_command_line(ormvale_program(), words); }

struct RUN_CASE {
  std::vector<std::string_view> words;
  // Listed by long name in alphabetical order, whatever the order of the words, because the
  // comparison below depends on order. A flag has an empty value.
  std::vector<std::pair<std::string, std::string>> expected;  // every option given, with its value
};

// The result holds just what was typed: a bare "seal" yields no options, so no defaults are filled
// in at this stage.
TEST(CliArgs, AcceptsNamedOptionsInBothSpellings) {
  const RUN_CASE cases[] = {
      {{"genkey", "--public", "p.der", "--envelope", "k.env"}, {{"envelope", "k.env"}, {"public", "p.der"}}},
      {{"genkey", "--envelope=k.env", "--public=p.pem", "--form=pem", "--force"},
       {{"envelope", "k.env"}, {"force", ""}, {"form", "pem"}, {"public", "p.pem"}}},
      {{"seal"}, {}},
      // "-" is a value (standard input), not an option.
      {{"seal", "--in", "-", "--out", "-"}, {{"in", "-"}, {"out", "-"}}},
      // A value that starts with "--" is taken only after "=".
      {{"open", "--out=--odd"}, {{"out", "--odd"}}},
      // A value may contain "=".
      {{"open", "--in", "a=b"}, {{"in", "a=b"}}},
      {{"demo", "--recipient-bits", "1024"}, {{"recipient-bits", "1024"}}},
      // A flag's one-letter spelling stands for its name.
      {{"seal", "-q", "--out", "e"}, {{"out", "e"}, {"quiet", ""}}},
      {{"genkey", "--public", "p", "--envelope", "e", "--json"}, {{"envelope", "e"}, {"json", ""}, {"public", "p"}}},
      // After an option that takes a value, "-q" is that value.
      {{"seal", "--in", "-q"}, {{"in", "-q"}}},
  };
  for (const RUN_CASE &c : cases) {
    const INVOCATION inv = parse(c.words);
    // Fatal, because the next line follows inv.command, which can be null when the outcome is not
    // a run.
    ASSERT_EQ(inv.kind, Kind::RUN) << c.words[0] << ": " << inv.text;
    EXPECT_EQ(inv.command->name, c.words[0]);
    std::vector<std::pair<std::string, std::string>> got(inv.options.given.begin(), inv.options.given.end());
    EXPECT_EQ(got, c.expected) << c.words[0];
  }
}

struct ERROR_CASE {
  std::vector<std::string_view> words;
  std::string_view message;  // the whole usage error
};

// The hint at the end names a command once a known one has been read, and the general help before
// that. Stray words are reported ahead of missing options: "genkey p.der" complains of the
// argument although --public and --envelope are absent too. Both spellings of a flag count as one
// option, so "-q --quiet" is a repeat.
TEST(CliArgs, ReportsEachUsageErrorInOneLine) {
  const ERROR_CASE cases[] = {
      {{}, "no command given (see 'ormvale --help')"},
      {{"frobnicate"}, "unknown command 'frobnicate' (see 'ormvale --help')"},
      {{"--frob"}, "unknown option --frob (see 'ormvale --help')"},
      {{"help", "frobnicate"}, "unknown command 'frobnicate' (see 'ormvale --help')"},
      {{"--version", "genkey"}, "unexpected argument 'genkey' (see 'ormvale --help')"},
      {{"genkey", "--public", "p"}, "missing --envelope FILE (see 'ormvale genkey --help')"},
      {{"genkey", "--envelope", "e", "--public"}, "option --public needs a value (FILE) (see 'ormvale genkey --help')"},
      // The forgotten value is not filled with the next option.
      {{"genkey", "--public", "--envelope", "e"}, "option --public needs a value (FILE) (see 'ormvale genkey --help')"},
      {{"genkey", "--public=", "--envelope", "e"},
       "option --public needs a non-empty value (see 'ormvale genkey --help')"},
      {{"genkey", "--public", "p", "--public", "q", "--envelope", "e"},
       "option --public given twice (see 'ormvale genkey --help')"},
      {{"genkey", "--public", "p", "--envelope", "e", "--force=yes"},
       "option --force takes no value (see 'ormvale genkey --help')"},
      {{"genkey", "--public", "p", "--envelope", "e", "--form", "xml"},
       "option --form takes der|pem, not 'xml' (see 'ormvale genkey --help')"},
      {{"genkey", "p.der"}, "unexpected argument 'p.der' (see 'ormvale genkey --help')"},
      {{"genkey", "-p"}, "unexpected argument '-p' (see 'ormvale genkey --help')"},
      {{"seal", "-q", "--quiet"}, "option --quiet given twice (see 'ormvale seal --help')"},
      {{"seal", "-qq"}, "unexpected argument '-qq' (see 'ormvale seal --help')"},
      {{"seal", "-Q"}, "unexpected argument '-Q' (see 'ormvale seal --help')"},
      {{"genkey", "--"}, "unexpected argument '--' (see 'ormvale genkey --help')"},
      // An option of another command is unknown here.
      {{"seal", "--recipient", "r"}, "unknown option --recipient (see 'ormvale seal --help')"},
  };
  for (const ERROR_CASE &c : cases) {
    const INVOCATION inv = parse(c.words);
    EXPECT_EQ(inv.kind, Kind::USAGE_ERROR) << c.message;
    // An exact comparison, so any change to the wording, the value names or the hint in the parser
    // or the table has to be made here as well.
    EXPECT_EQ(inv.text, c.message);
  }
}

TEST(CliArgs, HelpAndVersion) {
  for (std::vector<std::string_view> words : {std::vector<std::string_view>{"--help"}, {"-h"}, {"help"}}) {
    const INVOCATION inv = parse(words);
    ASSERT_EQ(inv.kind, Kind::HELP);
    // A null command marks the general help; help for one command points to its table entry.
    EXPECT_EQ(inv.command, nullptr);
    for (const COMMAND_SPEC &c : ormvale_program().commands) {
      // The two spaces ahead and the one behind make the name match as an entry of its own in the
      // list, not as part of a longer word.
      EXPECT_NE(inv.text.find("  " + std::string(c.name) + " "), std::string::npos) << c.name;
    }
    EXPECT_NE(inv.text.find("ORMVALE_PIN_FILE"), std::string::npos);
    EXPECT_NE(inv.text.find("QMCSP_CONF"), std::string::npos);
    EXPECT_NE(inv.text.find("Exit codes:"), std::string::npos);
  }

  const INVOCATION version = parse({"--version"});
  ASSERT_EQ(version.kind, Kind::VERSION);
  // rfind with position 0 matches at the very start or not at all. The version number after the
  // name is left open, so a new release does not break the test.
  EXPECT_EQ(version.text.rfind("ormvale ", 0), 0u);

  // Help wins wherever it stands, even beside a mistake.
  const std::string genkey_usage =
      "Usage: ormvale genkey --public FILE --envelope FILE [--form der|pem] [--token URI] [--force] [-q|--quiet] [--json]\n";
  // None of these lines gives the required --public and --envelope, and the last has an unknown
  // option ahead of --help; each must still give the help of genkey.
  for (std::vector<std::string_view> words : {std::vector<std::string_view>{"help", "genkey"},
                                              {"genkey", "--help"},
                                              {"genkey", "-h"},
                                              {"genkey", "--bogus", "--help"}}) {
    const INVOCATION inv = parse(words);
    ASSERT_EQ(inv.kind, Kind::HELP);
    ASSERT_NE(inv.command, nullptr);
    // The usage line must open the text exactly as written; what follows it is not compared here.
    EXPECT_EQ(inv.text.substr(0, genkey_usage.size()), genkey_usage);
  }
}

// Every command's help names each of its options.
TEST(CliArgs, EveryCommandHelpListsItsOptions) {
  for (const COMMAND_SPEC &c : ormvale_program().commands) {
    const INVOCATION inv = parse({"help", c.name});
    ASSERT_EQ(inv.kind, Kind::HELP) << c.name;
    EXPECT_NE(inv.text.find("-h, --help"), std::string::npos) << c.name;
    for (const OPTION_SPEC &o : c.options) {
      // Builds the start of the option's row as the help prints it: "  -q, --quiet" for an option
      // with a one-letter spelling, "  --form" for one without, which the table marks with a '\0'
      // short name.
      const std::string row = o.short_name != '\0' ? std::string("  -") + o.short_name + ", --" + std::string(o.name)
                                                   : "  --" + std::string(o.name);
      EXPECT_NE(inv.text.find(row), std::string::npos) << c.name << " --" << o.name;
    }
  }
}

}  // namespace
