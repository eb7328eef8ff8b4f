// SPDX-License-Identifier: Apache-2.0
/* A library that tells when its code ran: loading it creates the file named
   by QMCSP_TEST_MARKER.  The end-to-end suite registers it with p11-kit to
   show that loading another module by name never runs it. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void qmcsp_test_mark(void) {
  const char *path = getenv("QMCSP_TEST_MARKER");
  if (path == NULL || path[0] == '\0') return;
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}
