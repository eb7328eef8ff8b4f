// SPDX-License-Identifier: Apache-2.0
// ormvale: the command-line front end of libormvale.so.  It uses only the
// public C API, as any host would, and OpenSSL for the key files.
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "args.h"
#include "command_table.h"
#include "commands.h"
#include "device.h"
#include "exit_codes.h"
#include "key_wrap.h"
#include "report.h"
#include "signals.h"
#include "token_uri.h"

namespace {

FAILURE run(const INVOCATION &inv) {
  const std::string_view name = inv.command->name;
  if (name == "genkey") return run_genkey(inv.options);
  if (name == "transfer") return run_transfer(inv.options);
  if (name == "recover") return run_recover(inv.options);
  if (name == "seal") return run_seal(inv.options);
  if (name == "open") return run_open(inv.options);
  if (name == "demo") return run_demo(inv.options);
  if (name == "export") return run_export(inv.options);
  if (name == "import") return run_import(inv.options);
  return fail(EXIT_INTERNAL, "usage", "no handler for the command");
}

}  // namespace

int main(int argc, char **argv) {
  // A closed pipe on standard output is reported as a write error, not by
  // a silent death.
  std::signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string_view> words(argv + 1, argv + argc);
  const INVOCATION inv = parse_command_line(ormvale_program(), words);
  const std::string who = inv.command != nullptr ? "ormvale " + std::string(inv.command->name) : std::string("ormvale");
  switch (inv.kind) {
    case INVOCATION::KIND::HELP:
    case INVOCATION::KIND::VERSION:
      std::fputs(inv.text.c_str(), stdout);
      return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_OUTPUT;
    case INVOCATION::KIND::USAGE_ERROR:
      std::fputs(usage_line(ormvale_program(), inv).c_str(), stderr);
      return EXIT_USAGE;
    case INVOCATION::KIND::RUN: break;
  }
  if (inv.options.has("json") && inv.options.has("quiet")) {
    std::fputs(usage_line(ormvale_program(),
                          usage_error(ormvale_program(), inv.command, "--quiet and --json exclude each other"))
                   .c_str(),
               stderr);
    return EXIT_USAGE;
  }
  if (inv.options.has("token")) {
    const std::string uri = inv.options.value_or("token", "");
    std::string why;
    if (!token_uri_check(uri, &why)) {
      std::fputs(usage_line(ormvale_program(),
                            usage_error(ormvale_program(), inv.command, "--token '" + uri + "': " + why))
                     .c_str(),
                 stderr);
      return EXIT_USAGE;
    }
    set_device_token_override(uri);
  }
  if (inv.options.has("json")) set_report_mode(REPORT_MODE::JSON);
  if (inv.options.has("quiet")) set_report_mode(REPORT_MODE::QUIET);
  // SIGINT, SIGTERM and SIGHUP wait for a device call to finish and stop
  // the command at its next step (signals.h).
  signals_install(who);
  FAILURE f = run(inv);
  // A signal that came while a session was open and that no step has
  // acted on yet (the session closed first).
  if (!f.failed()) f = interrupted();
  if (std::fflush(stdout) != 0 && !f.failed()) {
    std::fprintf(stderr, "%s: output: cannot write to standard output\n", who.c_str());
    return EXIT_OUTPUT;
  }
  if (f.failed()) {
    std::fprintf(stderr, "%s: %s: %s\n", who.c_str(), f.stage.c_str(), f.message.c_str());
    return f.exit_code;
  }
  return EXIT_OK;
}
