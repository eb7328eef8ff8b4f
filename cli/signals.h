// SPDX-License-Identifier: Apache-2.0
// SIGINT, SIGTERM and SIGHUP in the command-line tool.
//
// A device call is never cut short: while the tool is inside libormvale
// (a DEVICE_CALL_HOLD around each C_* call) the three signals are blocked,
// and one that arrives waits for the call to return.  Then:
//  - with a device session open, the handler only records the signal.
//    The command sees it at its next step (interrupted()), returns, and on
//    its way out removes its temporary file, wipes its buffers and closes
//    the session; the tool exits with 128 + the signal.  A second signal
//    ends the tool at once.
//  - with no session open, the handler removes the temporary file name
//    registered (if any), prints the command's one report line and exits
//    with 128 + the signal.
// Exit codes: 129 (SIGHUP), 130 (SIGINT), 143 (SIGTERM).
//
// SIGKILL cannot be handled: output files are written so that a kill
// leaves as little as it can (files.h).
#ifndef ORMVALE_CLI_SIGNALS_H
#define ORMVALE_CLI_SIGNALS_H

#include <csignal>
#include <string>

#include <termios.h>

#include "exit_codes.h"

// Installs the handler for each of the three signals that the tool was
// not started with ignored.  command is the report's prefix ("ormvale
// open").
void signals_install(const std::string &command);

// The signal recorded while a session was open, or 0.
[[nodiscard]] int signals_pending() noexcept;

// Tells the handler whether a device session is open (set by the device
// layer once C_InitDevice succeeded, cleared after C_EndDevice).
void signals_set_session_open(bool open) noexcept;

// The failure to return when a signal is pending (exit 128 + signal), else
// no failure.
[[nodiscard]] FAILURE interrupted();

// The one temporary name that the handler removes before it exits: a name
// in the folder that dir_fd is open on.  Register and forget it with the
// signals held (SIGNAL_HOLD), so that the name and the registration appear
// and go together.  A name longer than NAME_MAX is not registered.
void signals_register_temporary(int dir_fd, const char *name) noexcept;
void signals_forget_temporary() noexcept;

// The private folder (an absolute path) holding one file, name, that the
// handler removes with the file before it exits: the device configuration
// written for --token.  Register and forget it with the signals held.
void signals_register_private_folder(const char *folder, const char *name) noexcept;
void signals_forget_private_folder() noexcept;

// The terminal mode that the handler restores on fd before it exits (the
// echo a passphrase prompt turned off).  Register and forget it with the
// signals held.
void signals_register_terminal(int fd, const struct termios &mode) noexcept;
void signals_forget_terminal() noexcept;

// Blocks the three signals in this thread for its lifetime, then restores
// the mask it found (a signal that came meanwhile is then delivered).
class SIGNAL_HOLD {
 public:
  SIGNAL_HOLD() noexcept;
  SIGNAL_HOLD(const SIGNAL_HOLD &) = delete;
  SIGNAL_HOLD &operator=(const SIGNAL_HOLD &) = delete;
  ~SIGNAL_HOLD();

 private:
  sigset_t old_{};
};

// A SIGNAL_HOLD that also tells the handler a device call is in progress,
// so that a signal delivered to another thread of the process (a module's)
// is only recorded too.
class DEVICE_CALL_HOLD {
 public:
  DEVICE_CALL_HOLD() noexcept;
  DEVICE_CALL_HOLD(const DEVICE_CALL_HOLD &) = delete;
  DEVICE_CALL_HOLD &operator=(const DEVICE_CALL_HOLD &) = delete;
  ~DEVICE_CALL_HOLD();

 private:
  SIGNAL_HOLD hold_;
};

#endif
