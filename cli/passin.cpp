// SPDX-License-Identifier: Apache-2.0
#include "passin.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "scope_guard.h"
#include "signals.h"

namespace {

// A passphrase is far shorter; a longer line is a wrong file.
constexpr std::size_t MAX_PASSPHRASE = 1024;

// Nine digits at most keep the value at or below 999999999, which a 32-bit int holds without
// overflow. "12" goes 0, 1, 12; a sign or a space is refused.
bool parse_fd(std::string_view digits, int &fd) {
  if (digits.empty() || digits.size() > 9) return false;
  fd = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    fd = fd * 10 + (c - '0');
  }
  return true;
}

// Reads the first line from fd into passphrase, byte by byte so that
// nothing after it is consumed.
bool read_line(int fd, passphrase_buffer &passphrase, const std::string &name, std::string &error) {
  passphrase.clear();
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    // A signal whose handler returned is no read error, so the same byte is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + name + ": " + std::strerror(errno);
      return false;
    }
    // End of input ends the line just as a newline does, so an empty file yields an empty
    // passphrase and success.
    if (n == 0 || c == '\n') break;
    if (passphrase.size() == MAX_PASSPHRASE) {
      error = name + " holds a line longer than " + std::to_string(MAX_PASSPHRASE) + " bytes";
      return false;
    }
    passphrase.push_back(c);
  }
  // One '\r' at most is dropped, after the loop, so a '\r' inside the line stays part of the
  // passphrase.
  if (!passphrase.empty() && passphrase.back() == '\r') passphrase.pop_back();
  return true;
}

bool from_terminal(const std::string &what, passphrase_buffer &passphrase, std::string &error) {
  // Opening the terminal itself leaves standard input free for data. It is opened for both
  // directions because the prompt is written to it and the answer read from it.
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = "there is no terminal to ask on; give --passin env:VAR, file:PATH or fd:N";
    return false;
  }
  auto closer = on_scope_exit([&] { ::close(fd); });
  struct termios was {};
  if (::tcgetattr(fd, &was) != 0) {
    error = "the terminal's mode cannot be read; give --passin env:VAR, file:PATH or fd:N";
    return false;
  }
  struct termios quiet = was;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // ECHONL still echoes the newline while ECHO is off, so the cursor leaves the prompt line after
  // Enter.
  quiet.c_lflag |= ECHONL;
  {
    // With the signals held, registering the old mode and switching echo off act as one step: a
    // signal that stops the program later finds the mode to restore.
    const SIGNAL_HOLD hold;
    signals_register_terminal(fd, was);
    (void)::tcsetattr(fd, TCSANOW, &quiet);
  }
  const std::string prompt = "Passphrase for " + what + ": ";
  (void)!::write(fd, prompt.data(), prompt.size());
  // The result is kept, not returned at once, because echo must come back on after a failed read
  // too.
  const bool ok = read_line(fd, passphrase, "the terminal", error);
  {
    const SIGNAL_HOLD hold;
    (void)::tcsetattr(fd, TCSANOW, &was);
    // Forgotten before closer closes fd, so the signal handler cannot use a closed descriptor.
    signals_forget_terminal();
  }
  return ok;
}

}  // namespace

bool passin_valid(std::string_view spec, std::string &error) {
  int fd = 0;
  // The size tests refuse a bare "env:" or "file:"; such a spec falls through to the general
  // message below.
  if (spec.starts_with("env:") && spec.size() > 4) return true;
  if (spec.starts_with("file:") && spec.size() > 5) return true;
  if (spec.starts_with("fd:") && parse_fd(spec.substr(3), fd)) return true;
  if (spec.starts_with("pass:")) {
    error = "--passin pass: would show the passphrase to every user of the machine; use env:VAR, file:PATH or fd:N";
  } else {
    error = "--passin takes env:VAR, file:PATH or fd:N, not '" + std::string(spec) + "'";
  }
  return false;
}

// Nothing is read until the returned function is called. The lambdas capture copies, so spec and
// what need not outlive this call.
passphrase_source passin_source(const std::string &spec, const std::string &what) {
  if (spec.empty()) {
    return [what](passphrase_buffer &passphrase, std::string &error) { return from_terminal(what, passphrase, error); };
  }
  if (spec.starts_with("env:")) {
    const std::string name = spec.substr(4);
    return [name](passphrase_buffer &passphrase, std::string &error) {
      // secure_getenv also gives null in a set-user-ID program, which is then reported as not set.
      const char *value = secure_getenv(name.c_str());
      if (value == nullptr) {
        error = "the environment variable " + name + " (--passin env:" + name + ") is not set";
        return false;
      }
      passphrase.assign(value, value + std::strlen(value));
      return true;
    };
  }
  if (spec.starts_with("file:")) {
    const std::string path = spec.substr(5);
    return [path](passphrase_buffer &passphrase, std::string &error) {
      const std::string name = "the passphrase file '" + path + "'";
      const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) {
        error = "cannot read " + name + ": " + std::strerror(errno);
        return false;
      }
      auto closer = on_scope_exit([&] { ::close(fd); });
      return read_line(fd, passphrase, name, error);
    };
  }
  // Only "fd:N" is left here, provided that passin_valid accepted spec beforehand.
  int fd = -1;
  (void)parse_fd(std::string_view(spec).substr(3), fd);
  return [fd](passphrase_buffer &passphrase, std::string &error) {
    // The descriptor stays open, and a second call would read its next line.
    return read_line(fd, passphrase, "file descriptor " + std::to_string(fd) + " (--passin fd:)", error);
  };
}
