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
    files = collections.defaultdict(set)
    spots = collections.defaultdict(set)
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
            for r in m["Replacements"]:
                path = pathlib.Path(r["FilePath"]).resolve()
                files[old].add(path)
                spots[old].add((path, r["Offset"]))
    return names, kinds, files, spots


# Names whose scope is the namespace: every use in the tree is renamed.  A
# parameter, variable, local constant or member is renamed only in the files
# where clang-tidy saw it (an `envelope` of one file is not every envelope).
TREE_WIDE = ("class", "struct", "union", "enum", "type alias", "typedef", "enum constant", "scoped enum constant",
             "global constant", "class constant", "macro definition", "function", "namespace")


KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
char32_t class compl concept const consteval constexpr constinit const_cast continue co_await co_return co_yield
decltype default delete do double dynamic_cast else enum explicit export extern false float for friend goto if
inline int long mutable namespace new noexcept not not_eq nullptr operator or or_eq private protected public
register reinterpret_cast requires return short signed sizeof static static_assert static_cast struct switch
template this thread_local throw true try typedef typeid typename union unsigned using virtual void volatile
wchar_t while xor xor_eq""".split())


def tree_wide(kind, old):
    return kind in TREE_WIDE or (kind == "constexpr variable" and K_CONSTANT.fullmatch(old))


# A plain lower-case word (none, version, session) is a name of many
# things: an enumerator `none` is not the local `none` of another function.
# Such a name is renamed only where clang-tidy put it (its declaration and
# the uses it saw) and where a scope qualifies it (Kind::none).  Macros and
# types are renamed at every use: clang-tidy does not see a macro's uses.
PLAIN = re.compile(r"[a-z][a-z0-9_]*")
EVERY_USE = ("macro definition", "class", "struct", "union", "enum", "type alias", "typedef")


def code_like(name):
    return "_" in name or K_CONSTANT.fullmatch(name) or re.search(r"[a-z][A-Z]", name)


def main():
    work = pathlib.Path(sys.argv[1])
    names, kinds, files, spots = findings(work)
    sources = [pathlib.Path(p).resolve() for p in (work / "sources").read_text().split()]
    others = [pathlib.Path(p) for p in (work / "others").read_text().split()]
    texts = {p: p.read_text() for p in sources}
    # clang-tidy's offsets count bytes; the texts count characters.
    places = collections.defaultdict(set)
    for old, where in spots.items():
        for path, offset in where:
            if path in texts:
                places[old].add((path, len(texts[path].encode()[:offset].decode(errors="ignore"))))

    in_use, fixtures, other_words = set(), set(), set()
    used_in = {p: set(IDENT.findall(t)) for p, t in texts.items()}
    for t in texts.values():
        in_use.update(IDENT.findall(t))
        fixtures.update(re.findall(r"\b(?:TEST_F|TEST_P|TYPED_TEST)\(\s*(\w+)", t))
        fixtures.update(re.findall(r"\bINSTANTIATE_TEST_SUITE_P\(\s*\w+\s*,\s*(\w+)", t))
    for p in others:
        other_words.update(IDENT.findall(p.read_text(errors="replace")))

    rename, skipped, scope = {}, [], {}
    for old, news in sorted(names.items()):
        new = next(iter(news))
        scope[old] = None if tree_wide(kinds[old], old) else files[old] & set(texts)
        taken = in_use if scope[old] is None else set().union(*(used_in[p] for p in scope[old]))
        if not IDENT.fullmatch(old):
            why = "not a name of the source"
        elif len(news) > 1:
            why = "two new names: " + ", ".join(sorted(news))
        elif old in fixtures:
            why = "a GoogleTest fixture"
        elif code_like(old) and old in other_words:
            why = "named outside the C/C++ sources"
        elif new in KEYWORDS:
            why = new + " is a keyword"
        elif new in taken:
            why = "collides with " + new
        else:
            rename[old] = new
            continue
        skipped.append(f"{kinds[old]} {old}: {why}")
    shared = collections.Counter(n for o, n in rename.items())
    for old in [o for o, n in rename.items() if shared[n] > 1]:
        skipped.append(f"{kinds[old]} {old}: {rename.pop(old)} is the new name of another too")

    changed = 0
    for p, t in texts.items():
        here = {o: n for o, n in rename.items() if scope[o] is None or p in scope[o]}

        def in_comment(m):
            w = m.group(0)
            return here.get(w, w) if code_like(w) else w

        def sub(m):
            s = m.group(0)
            if s[0] in "\"'" or s.startswith('R"') or s.lstrip().startswith("#") or "::" in s:
                return s
            if s.startswith("//") or s.startswith("/*"):
                return IDENT.sub(in_comment, s)
            if s in here and PLAIN.fullmatch(s) and kinds[s] not in EVERY_USE:
                at = m.start()
                if (p, at) not in places[s] and not re.search(r"\w::$", t[max(0, at - 3):at]):
                    return s
            return here.get(s, s)

        if not here:
            continue
        u = TOKEN.sub(sub, t)
        if u != t:
            p.write_text(u)
            changed += 1
    (work / "renamed.txt").write_text("".join(f"{kinds[o]} {o} -> {n}\n" for o, n in sorted(rename.items())))
    (work / "skipped.txt").write_text("".join(s + "\n" for s in sorted(skipped)))
    print(f"apply-naming: {len(rename)} names renamed in {changed} files; {len(skipped)} left for a human")


if __name__ == "__main__":
    main()
