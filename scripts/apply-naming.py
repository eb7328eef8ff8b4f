#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The renaming step of scripts/apply-naming.sh.

  scripts/apply-naming.py WORK

WORK/fixes holds clang-tidy's findings (--export-fixes, one YAML file a
unit), WORK/sources the C and C++ files to rename in, WORK/others the files
that are no C or C++ source (scripts, CMake, Python, Go, linker maps).

clang-tidy 14 finds every declaration that breaks the rule but misses uses
(a type alias in a return type, names in macro arguments, units that do not
compile with clang), and merging its per-unit replacements can garble a
line.  So its findings serve only as the list of names (old -> new), and
every use of each name is renamed here as a token of the sources: never
inside a string or character literal or an #include line, nor after std::,
benchmark:: or testing:: (benchmark::State is not the fake's State), and
in comments only for names that cannot be a word of the text (FooBar,
kFoo, foo_bar).
A name is left as it is, and listed for a human, when
  - its new name is in use already (a collision: bytes, f, fd, ...);
  - the findings give it two different new names, or give its new name to
    another name too;
  - it is a GoogleTest fixture (the first argument of TEST_F, TEST_P,
    TYPED_TEST or INSTANTIATE_TEST_SUITE_P): the tests' names stay;
  - it cannot be a word of a text (see above) and is named in a file that
    is no C or C++ source (a symbol in a linker map, a ctypes binding, a
    function that a CMake check looks for with nm).
Constants named kFoo become FOO, not K_FOO.  Writes WORK/renamed.txt and
WORK/skipped.txt.
"""

import collections
import pathlib
import re
import sys

import yaml

MESSAGE = re.compile(r"invalid case style for (.+?) '([^']+)'")
IDENT = re.compile(r"[A-Za-z_]\w*")
K_CONSTANT = re.compile(r"k[A-Z]\w*")
TOKEN = re.compile(
    r'R"([^(]*)\((?:.|\n)*?\)\1"'  # raw string
    r'|"(?:\\.|[^"\\\n])*"'  # string
    r"|'(?:\\.|[^'\\\n])*'"  # character
    r"|//[^\n]*|/\*(?:.|\n)*?\*/"  # comments
    r"|^[ \t]*#[ \t]*include[^\n]*"  # include lines
    r"|\b(?:std|benchmark|testing)::\w+"  # the libraries' names (benchmark::State)
    r"|[A-Za-z_]\w*",
    re.M,
)


def findings(work):
    """old name -> {new names}, and old name -> kind."""
    names = collections.defaultdict(set)
    kinds = {}
    for f in sorted((work / "fixes").glob("*.yaml")):
        doc = yaml.safe_load(f.read_text()) or {}
        for d in doc.get("Diagnostics", []):
            m = d["DiagnosticMessage"]
            hit = MESSAGE.search(m["Message"])
            if not hit or not m.get("Replacements"):
                continue
            kind, old = hit.groups()
            new = m["Replacements"][0]["ReplacementText"]
            if K_CONSTANT.fullmatch(old) and new.startswith("K_"):
                new = new[2:]
            names[old].add(new)
            kinds[old] = kind
    return names, kinds


def code_like(name):
    return "_" in name or K_CONSTANT.fullmatch(name) or re.search(r"[a-z][A-Z]", name)


def main():
    work = pathlib.Path(sys.argv[1])
    names, kinds = findings(work)
    sources = [pathlib.Path(p) for p in (work / "sources").read_text().split()]
    others = [pathlib.Path(p) for p in (work / "others").read_text().split()]
    texts = {p: p.read_text() for p in sources}

    in_use, fixtures, other_words = set(), set(), set()
    for t in texts.values():
        in_use.update(IDENT.findall(t))
        fixtures.update(re.findall(r"\b(?:TEST_F|TEST_P|TYPED_TEST)\(\s*(\w+)", t))
        fixtures.update(re.findall(r"\bINSTANTIATE_TEST_SUITE_P\(\s*\w+\s*,\s*(\w+)", t))
    for p in others:
        other_words.update(IDENT.findall(p.read_text(errors="replace")))

    rename, skipped = {}, []
    for old, news in sorted(names.items()):
        new = next(iter(news))
        if not IDENT.fullmatch(old):
            why = "not a name of the source"
        elif len(news) > 1:
            why = "two new names: " + ", ".join(sorted(news))
        elif old in fixtures:
            why = "a GoogleTest fixture"
        elif code_like(old) and old in other_words:
            why = "named outside the C/C++ sources"
        elif new in in_use:
            why = "collides with " + new
        else:
            rename[old] = new
            continue
        skipped.append(f"{kinds[old]} {old}: {why}")
    shared = collections.Counter(rename.values())
    for old in [o for o, n in rename.items() if shared[n] > 1]:
        skipped.append(f"{kinds[old]} {old}: {rename.pop(old)} is the new name of another too")

    def in_comment(m):
        w = m.group(0)
        return rename.get(w, w) if code_like(w) else w

    def sub(m):
        s = m.group(0)
        if s[0] in "\"'" or s.startswith('R"') or s.lstrip().startswith("#") or "::" in s:
            return s
        if s.startswith("//") or s.startswith("/*"):
            return IDENT.sub(in_comment, s)
        return rename.get(s, s)

    changed = 0
    for p, t in texts.items():
        u = TOKEN.sub(sub, t)
        if u != t:
            p.write_text(u)
            changed += 1
    (work / "renamed.txt").write_text("".join(f"{kinds[o]} {o} -> {n}\n" for o, n in sorted(rename.items())))
    (work / "skipped.txt").write_text("".join(s + "\n" for s in sorted(skipped)))
    print(f"apply-naming: {len(rename)} names renamed in {changed} files; {len(skipped)} left for a human")


if __name__ == "__main__":
    main()
