// SPDX-License-Identifier: Apache-2.0
// Input and output files of the command-line tool.
//
// Inputs are read whole, up to a limit that each command sets from what
// the library takes.  An empty path or "-" means standard input or output.
//
// Outputs are written so that a secret is never readable by others, not
// even for a moment, and a file is never left half-written:
//   1. an unnamed file is opened in the target's folder (O_TMPFILE, mode
//      0600); where the file system does not have unnamed files, a file
//      under a fresh temporary name ".NAME.XXXXXX" beside the target
//      (O_CREAT|O_EXCL, mode 0600) instead;
//   2. fchmod sets its final mode: 0600 for a secret, else 0666 less the
//      umask;
//   3. the bytes are written and synced;
//   4. it takes the target's name: linkat(2), which fails if the target
//      exists; with --force an existing target is replaced by rename(2)
//      from a temporary name (the unnamed file is linked to one first);
//   5. the folder is synced, so that the name is on the disk too.
// Any failure removes the temporary file and leaves the target untouched.
// A command killed before step 4 leaves nothing: an unnamed file vanishes
// with its process, and a temporary name is registered with the signal
// handler (signals.h), which removes it on SIGINT, SIGTERM and SIGHUP.
// SIGKILL, which no handler sees, can leave a temporary name only in the
// fallback of step 1, or between the link and the rename of a forced
// replacement of an existing file.
// --force replaces only a regular file: an existing folder, symbolic link,
// FIFO, device node or socket of that name is refused and left as it is.
#ifndef ORMVALE_CLI_FILES_H
#define ORMVALE_CLI_FILES_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "bytes.h"
#include "exit_codes.h"

enum class SECRECY { PUBLIC_DATA, SECRET };

[[nodiscard]] bool is_standard_stream(const std::string &path);

// Reads path (or standard input) whole.  A file longer than max_size fails
// with EXIT_INPUT; so does one shorter than min_size.
[[nodiscard]] FAILURE read_input(const std::string &stage, const std::string &path, std::size_t min_size,
                                 std::size_t max_size, wiped_bytes &out);

// Checks, before any work is done, that path can be written: its folder
// exists and nothing has the name yet, or, with force, a regular file.
[[nodiscard]] FAILURE check_output(const std::string &stage, const std::string &path, bool force);

// Writes data to path (or standard output) as described above.
[[nodiscard]] FAILURE write_output(const std::string &stage, const std::string &path,
                                   std::span<const std::uint8_t> data, SECRECY secrecy, bool force);

// For tests: false makes every output go through a temporary name, as on
// a file system without unnamed files.
void files_use_unnamed_temporaries(bool allowed);

#endif
