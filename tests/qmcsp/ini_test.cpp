// SPDX-License-Identifier: Apache-2.0
// The INI reader of the device library stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ini.h"

namespace {

struct CASE {
  bool ok;
  std::string text;
  std::size_t bad_line;  // for the bad cases
};

TEST(IniParse, AcceptsAndRejectsByShape) {
  const CASE cases[] = {
      {true, "", 0},
      {true, "; only a comment\n# another\n\n", 0},
      {true, "[a]\nk=v", 0},                         // no final line end
      {true, "[a]\r\nk = v\r\n", 0},                 // CRLF line ends
      {true, "\xEF\xBB\xBF[a]\nk=v\n", 0},           // byte order mark
      {true, "[a]\nk=\n", 0},                        // empty value
      {true, "[a]\nk=v\n[b]\nk=w\n", 0},             // same key, two sections
      {true, "[a]\nk=v\n[b]\nx=1\n[a]\nj=2\n", 0},   // a section reopened
      {false, "k=v\n", 1},                           // key before any section
      {false, "[a]\njust words\n", 2},               // neither key nor section
      {false, "[a\nk=v\n", 1},                       // unclosed section
      {false, "[]\n", 1},                            // empty section name
      {false, "[a b]\n", 1},                         // space inside a name
      {false, "[a]\n=v\n", 2},                       // empty key
      {false, "[a]\nk=1\nK=2\n", 3},                 // repeated key (names fold case)
      {false, "[a]\nk=1\n[A]\nk=2\n", 4},            // repeated key in a reopened section
      {false, std::string("[a]\nk=v\0w\n", 10), 2},  // NUL byte
  };
  for (const CASE &c : cases) {
    std::vector<INI_ENTRY> entries;
    std::size_t bad = 0;
    std::int32_t rc = ini_parse(c.text, &entries, &bad);
    if (c.ok) {
      EXPECT_EQ(rc, INI_OK) << c.text;
    } else {
      EXPECT_EQ(rc, INI_MALFORMED) << c.text;
      EXPECT_EQ(bad, c.bad_line) << c.text;
      EXPECT_TRUE(entries.empty()) << c.text;
    }
  }
}

TEST(IniParse, KeepsValuesAndFoldsNames) {
  std::vector<INI_ENTRY> entries;
  ASSERT_EQ(ini_parse("# settings\n  [PKCS11]  \n  Module =  /a b/c.so  \nlabel=x=y ; a comment\n"
                      "uri = pkcs11:token=a;serial=1\t; the ';' inside stays\nempty = ; nothing but a comment\n"
                      "tight = v;w\n",
                      &entries, nullptr),
            INI_OK);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].section, "pkcs11");
  EXPECT_EQ(entries[0].key, "module");
  EXPECT_EQ(entries[0].value, "/a b/c.so");  // inner spaces kept
  EXPECT_EQ(entries[0].line, 3u);
  EXPECT_EQ(entries[1].value, "x=y");  // only the first '=' splits
  EXPECT_EQ(entries[2].value, "pkcs11:token=a;serial=1");
  EXPECT_EQ(entries[3].value, "");
  EXPECT_EQ(entries[4].value, "v;w");

  const INI_ENTRY *e = ini_find(entries, "Pkcs11", "MODULE");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->value, "/a b/c.so");
  EXPECT_EQ(ini_find(entries, "pkcs11", "token_label"), nullptr);
  EXPECT_EQ(ini_find(entries, "other", "module"), nullptr);
}

}  // namespace
