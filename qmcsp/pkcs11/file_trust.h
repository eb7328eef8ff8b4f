// SPDX-License-Identifier: Apache-2.0
// The rules for the files the stand-in and qmcsp-admin trust, checked on
// what fstat or stat says of the file itself:
//  - a secret (a PIN file): a regular file that neither its group nor
//    others may read or write, owned by the caller's user;
//  - a setting or code (the INI file, a module, a p11-kit .module file): a
//    regular file that neither its group nor others may write, owned by the
//    caller's user or by root.  Anyone else who could change it could make
//    the host load a library of their choice or talk to a token of their
//    choice.
// And for every folder on the way to a setting or code (file_open_trusted):
// a directory owned by the caller's user or by root that neither its group
// nor others may write, unless it is sticky (as /tmp is: there nobody may
// rename or remove another's entry).  Otherwise whoever may write the
// folder could put another file in the checked one's place.
#ifndef QMCSP_PKCS11_FILE_TRUST_H
#define QMCSP_PKCS11_FILE_TRUST_H

#include <sys/stat.h>

#include <string>

enum class FILE_TRUST {
  SECRET,
  SETTING,
};

// True when st passes the rule; else *why (when not null) names the file
// and the rule it breaks.
[[nodiscard]] bool file_trusted(const struct stat &st, FILE_TRUST rule, const std::string &path, std::string *why);

enum class TRUST_OPEN {
  OK,
  MISSING,  // the file or a folder on the way is not there or cannot be searched
  REFUSED,  // the file or a folder on the way breaks its rule
};

// A file opened by file_open_trusted: the descriptor (closed with the
// object), the path it was reached by with every symbolic link resolved,
// and what fstat said of it.
class TRUSTED_FILE {
 public:
  TRUSTED_FILE() = default;
  TRUSTED_FILE(const TRUSTED_FILE &) = delete;
  TRUSTED_FILE &operator=(const TRUSTED_FILE &) = delete;
  TRUSTED_FILE(TRUSTED_FILE &&other) noexcept;
  TRUSTED_FILE &operator=(TRUSTED_FILE &&other) noexcept;
  ~TRUSTED_FILE();

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] const std::string &resolved() const { return resolved_; }
  [[nodiscard]] const struct stat &status() const { return st_; }

 private:
  friend TRUST_OPEN file_open_trusted(const std::string &path, FILE_TRUST rule, TRUSTED_FILE *out, std::string *why);
  int fd_ = -1;
  std::string resolved_;
  struct stat st_ {};
};

// Opens the file at path (absolute, or relative to the working folder)
// once and checks it and the way to it, without a race: every name on the
// way is looked up by hand from /, each folder it is looked up in must pass
// the folder rule above and each symbolic link met must be owned by the
// caller or root; the file the way ends at is opened with O_NOFOLLOW (and
// O_NONBLOCK, so that a FIFO cannot hold the open up) and must pass the rule
// on what fstat says of it, and be the file the way led to.  Since no
// folder on the way may be changed by anyone but root and the caller, the
// checked way cannot be swapped afterwards; and what is used is the opened
// file itself.  *why (when not null) names the file and, when it is a
// folder's fault, the folder: "PATH: folder /x is writable by others (mode
// 0777)", or for MISSING "PATH: /x: No such file or directory".
[[nodiscard]] TRUST_OPEN file_open_trusted(const std::string &path, FILE_TRUST rule, TRUSTED_FILE *out,
                                           std::string *why);

#endif
