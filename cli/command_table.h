// SPDX-License-Identifier: Apache-2.0
// The tool's commands and their options, as the parser and the help see
// them.
#ifndef ORMVALE_CLI_COMMAND_TABLE_H
#define ORMVALE_CLI_COMMAND_TABLE_H

#include "args.h"

[[nodiscard]] const PROGRAM_SPEC &ormvale_program();

#endif
