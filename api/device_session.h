// Opening and closing the process-wide device session (g_device_session).
//
// The session PIN is a setting: the file named by the environment variable
// ORMVALE_PIN_FILE holds exactly 8 printable ASCII characters (0x20 to
// 0x7E), optionally followed by one line end ("\n" or "\r\n"), and nothing
// else.  On POSIX systems the file must be a regular file, is opened
// without following a symbolic link, and is refused when its group or
// others may read it.
#ifndef ORMVALE_API_DEVICE_SESSION_H
#define ORMVALE_API_DEVICE_SESSION_H

#include <cstddef>
#include <cstdint>

constexpr const char *PIN_FILE_VARIABLE = "ORMVALE_PIN_FILE";
constexpr std::size_t PIN_LEN = 8;
constexpr std::size_t PIN_FIELD_LEN = PIN_LEN + 1;     // with its NUL
constexpr std::size_t CONFIG_PATH_FIELD_LEN = 30;      // "C:\WINNT\system32\qmcrypt.ini" and its NUL

constexpr std::int32_t DEVICE_SESSION_OK = 0;
constexpr std::int32_t DEVICE_SESSION_FAILED = 1;

// Reads the PIN setting and has the device library open a session, storing
// its handle in g_device_session.  Returns DEVICE_SESSION_FAILED without a
// device call when the setting is missing or invalid, and when the device
// library refuses.  A second call opens a further session; the earlier one
// is not closed.  The PIN is wiped from every buffer that held it.
[[nodiscard]] std::int32_t device_open() noexcept;

// Hands g_device_session to the device library to close the session.
// Returns DEVICE_SESSION_FAILED when the device library refuses.
[[nodiscard]] std::int32_t device_close() noexcept;

#endif
