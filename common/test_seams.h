// SPDX-License-Identifier: Apache-2.0
// Whether this build of the core carries its test seams.
//
// The seams (failing the Nth allocation, replacing the operating system's
// random source, the clock text and the pseudo-random integer) exist only
// in the build that the test suites link, which is compiled with
// ORMVALE_TEST_SEAMS=1.  The shipped library is compiled without it: there
// heap_alloc is a plain malloc and every random-source and clock call is a
// direct call, with no setter and no writable function pointer behind it.
#ifndef ORMVALE_COMMON_TEST_SEAMS_H
#define ORMVALE_COMMON_TEST_SEAMS_H

#ifndef ORMVALE_TEST_SEAMS
#define ORMVALE_TEST_SEAMS 0
#endif

#endif
