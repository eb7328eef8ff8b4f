// SPDX-License-Identifier: Apache-2.0
// The rules for the files the stand-in and qmcsp-admin trust, checked on
// what fstat or stat says of the file itself:
//  - a secret (a PIN file): a regular file that neither its group nor
//    others may read or write, owned by the caller's user;
//  - a setting or code (the INI file, a module): a regular file that
//    neither its group nor others may write, owned by the caller's user or
//    by root.  Anyone else who could change it could make the host load a
//    library of their choice or talk to a token of their choice.
#ifndef QMCSP_PKCS11_FILE_TRUST_H
#define QMCSP_PKCS11_FILE_TRUST_H

#include <sys/stat.h>

#include <string>

enum class FileTrust {
  kSecret,
  kSetting,
};

// True when st passes the rule; else *why (when not null) names the file
// and the rule it breaks.
[[nodiscard]] bool file_trusted(const struct stat &st, FileTrust rule, const std::string &path, std::string *why);

// stat() of path (following symbolic links, as dlopen does) and the rule.
[[nodiscard]] bool path_trusted(const std::string &path, FileTrust rule, std::string *why);

#endif
