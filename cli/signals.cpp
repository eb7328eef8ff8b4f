// SPDX-License-Identifier: Apache-2.0
#include "signals.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace {

constexpr int HANDLED[] = {SIGINT, SIGTERM, SIGHUP};

// What the handler reads.  Each flag is written by the main thread and
// read by the handler; the temporary name is published by setting
// g_temporary_set last (and withdrawn by clearing it first), with the
// signals held around both.
volatile std::sig_atomic_t g_pending = 0;
volatile std::sig_atomic_t g_in_device_call = 0;
volatile std::sig_atomic_t g_session_open = 0;
volatile std::sig_atomic_t g_temporary_set = 0;
int g_temporary_dir = -1;
volatile std::sig_atomic_t g_folder_set = 0;
char g_folder[PATH_MAX];
char g_folder_file[PATH_MAX];
volatile std::sig_atomic_t g_terminal_set = 0;
int g_terminal_fd = -1;
struct termios g_terminal_mode {};
char g_temporary_name[NAME_MAX + 1];

// "ormvale COMMAND: interrupted: stopped by ", built once at install.
char g_report[128];
std::size_t g_report_len = 0;

const char *signal_name(int sig) noexcept {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

// Only async-signal-safe calls here: tcsetattr, unlink, rmdir, unlinkat,
// write, _exit.
extern "C" void on_signal(int sig) {
  const int saved_errno = errno;
  // Inside a device call, or the first signal with a session open: record
  // it; the command acts on it at its next step.
  if (g_in_device_call != 0 || (g_session_open != 0 && g_pending == 0)) {
    if (g_pending == 0) g_pending = sig;
    errno = saved_errno;
    return;
  }
  if (g_terminal_set != 0) (void)::tcsetattr(g_terminal_fd, TCSANOW, &g_terminal_mode);
  if (g_folder_set != 0) {
    (void)::unlink(g_folder_file);
    (void)::rmdir(g_folder);
  }
  if (g_temporary_set != 0) (void)::unlinkat(g_temporary_dir, g_temporary_name, 0);
  char line[sizeof g_report + 16];
  std::size_t len = g_report_len;
  std::memcpy(line, g_report, len);
  for (const char *c = signal_name(sig); *c != '\0'; ++c) line[len++] = *c;
  line[len++] = '\n';
  (void)!::write(STDERR_FILENO, line, len);
  ::_exit(EXIT_SIGNAL_BASE + sig);
}

sigset_t handled_set() noexcept {
  sigset_t set;
  sigemptyset(&set);
  for (int s : HANDLED) sigaddset(&set, s);
  return set;
}

}  // namespace

void signals_install(const std::string &command) {
  const std::string prefix = command + ": interrupted: stopped by ";
  g_report_len = std::min(prefix.size(), sizeof g_report);
  std::memcpy(g_report, prefix.data(), g_report_len);

  struct sigaction action {};
  action.sa_handler = on_signal;
  // Every handled signal is blocked while the handler runs, so two of them
  // never interleave; SA_RESTART lets a write or read that a recorded
  // signal interrupted go on.
  action.sa_mask = handled_set();
  action.sa_flags = SA_RESTART;
  for (int s : HANDLED) {
    // A signal the tool was started with ignored (nohup, a background job
    // of a shell) stays ignored.
    struct sigaction was {};
    if (sigaction(s, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

int signals_pending() noexcept { return g_pending; }

void signals_set_session_open(bool open) noexcept { g_session_open = open ? 1 : 0; }

FAILURE interrupted() {
  const int sig = g_pending;
  if (sig == 0) return {};
  return fail(EXIT_SIGNAL_BASE + sig, "interrupted",
              std::string("stopped by ") + signal_name(sig) + " once the device call in progress had finished");
}

void signals_register_temporary(int dir_fd, const char *name) noexcept {
  g_temporary_set = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const std::size_t len = std::strlen(name);
  if (len >= sizeof g_temporary_name) return;
  std::memcpy(g_temporary_name, name, len + 1);
  g_temporary_dir = dir_fd;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_temporary_set = 1;
}

void signals_forget_temporary() noexcept {
  g_temporary_set = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void signals_register_private_folder(const char *folder, const char *name) noexcept {
  g_folder_set = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const std::size_t folder_len = std::strlen(folder);
  const std::size_t name_len = std::strlen(name);
  if (folder_len + 1 + name_len >= sizeof g_folder_file) return;
  std::memcpy(g_folder, folder, folder_len + 1);
  std::memcpy(g_folder_file, folder, folder_len + 1);
  g_folder_file[folder_len] = '/';
  std::memcpy(g_folder_file + folder_len + 1, name, name_len + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_folder_set = 1;
}

void signals_forget_private_folder() noexcept {
  g_folder_set = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void signals_register_terminal(int fd, const struct termios &mode) noexcept {
  g_terminal_set = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_terminal_fd = fd;
  g_terminal_mode = mode;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_terminal_set = 1;
}

void signals_forget_terminal() noexcept {
  g_terminal_set = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

SIGNAL_HOLD::SIGNAL_HOLD() noexcept {
  const sigset_t set = handled_set();
  pthread_sigmask(SIG_BLOCK, &set, &old_);
}

SIGNAL_HOLD::~SIGNAL_HOLD() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

DEVICE_CALL_HOLD::DEVICE_CALL_HOLD() noexcept { g_in_device_call = 1; }

DEVICE_CALL_HOLD::~DEVICE_CALL_HOLD() { g_in_device_call = 0; }
