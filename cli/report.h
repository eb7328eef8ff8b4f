// SPDX-License-Identifier: Apache-2.0
// How a command reports what it did when it succeeds: the summary lines
// (the default), nothing (-q / --quiet), or one JSON object on standard
// output (--json).  Failures and warnings are one line on standard error in
// every mode.
#ifndef ORMVALE_CLI_REPORT_H
#define ORMVALE_CLI_REPORT_H

#include <cstddef>
#include <string>
#include <string_view>

#include "json.h"

enum class REPORT_MODE { TEXT, QUIET, JSON };

void set_report_mode(REPORT_MODE mode);
[[nodiscard]] REPORT_MODE report_mode();

// Whether the summary lines are printed.
[[nodiscard]] inline bool report_text() { return report_mode() == REPORT_MODE::TEXT; }

// The JSON summary of one command:
//   {"command": "genkey", KEY: VALUE..., "outputs": [{"option": "public",
//    "path": "pub.der", "bytes": 140, ...}...]}
// A path of "-" is standard output; "mode" is "0600" for a secret written
// to a file.
class JSON_SUMMARY {
 public:
  explicit JSON_SUMMARY(std::string_view command);
  JSON_SUMMARY &text(std::string_view key, std::string_view value);
  JSON_SUMMARY &number(std::string_view key, long long value);
  JSON_SUMMARY &output(std::string_view option, const std::string &path, std::size_t bytes, std::string_view form,
                       bool secret);
  [[nodiscard]] std::string str() const;

 private:
  std::string fields_;
  std::string outputs_;
};

// Prints summary on standard output in JSON mode; nothing otherwise.
void report_json(const JSON_SUMMARY &summary);

#endif
