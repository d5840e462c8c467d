#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The library's exported symbols, derived from its installed headers.

  exports.py version-script <include-dir> <major>   prints the linker version script
  exports.py check <include-dir> <library>         lists the library's exported symbols and fails on
                                                   any that no installed header declares

The version script makes global, under the version node NRFOUNDATION_<major>, what the installed
headers declare at namespace scope (classes with their members, vtables and type information;
functions; variables), and local everything else: standard-library instantiations, internal
functions and the members whose names start with an underscore (internal steps, reached by tests
through the library the test programs link). The check reads the dynamic symbol table back and
names every symbol that is a standard-library instantiation, an underscore-prefixed member of a
class, or a name that appears in no installed header."""
import os
import re
import subprocess
import sys


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    text = re.sub(r'"(\\.|[^"\\])*"', '""', text)
    return re.sub(r"^\s*#[^\n]*(\\\n[^\n]*)*", " ", text, flags=re.M)


def headers(include_dir):
    for folder, _, files in os.walk(include_dir):
        for name in sorted(files):
            if name.endswith(".h"):
                yield os.path.join(folder, name)


CLASS = re.compile(r"\b(?:class|struct|union)\s+(?:NRX_EXPORT\s+)?(?:alignas\([^)]*\)\s+)?(\w+)"
                   r"\s*(?:final\s*)?[:{]")
FUNCTION = re.compile(r"(~?\w+)\s*\($")
VARIABLE = re.compile(r"\bextern\b.*?(\w+)\s*(?:\[[^\]]*\]\s*)?(?:=.*)?$", re.S)


def declarations(include_dir):
    """(classes, functions, variables): names declared at namespace scope, qualified."""
    classes, functions, variables = set(), set(), set()
    for path in headers(include_dir):
        text = strip_comments(open(path, errors="replace").read())
        scope = []  # one entry per open brace: a namespace name, "" for extern "C", None otherwise
        statement = ""
        i = 0
        while i < len(text):
            c = text[i]
            at_namespace_scope = all(s is not None for s in scope)
            prefix = "::".join(s for s in scope if s)
            qualify = (lambda n: prefix + "::" + n) if prefix else (lambda n: n)
            if c == "{":
                m = re.search(r"\bnamespace\s+([\w:]+)?\s*$", statement)
                if m:
                    scope.append(m.group(1) or "")
                elif re.search(r'\bextern\s*""\s*$', statement):
                    scope.append("")
                else:
                    if at_namespace_scope:
                        m = CLASS.search(statement + "{")
                        if m and not re.search(r"\benum\b", statement):
                            classes.add(qualify(m.group(1)))
                        else:
                            head = statement.split("(")[0].strip()
                            m = FUNCTION.search(head + "(")
                            if m and "(" in statement:
                                functions.add(qualify(m.group(1)))
                    scope.append(None)
                statement = ""
            elif c == "}":
                if scope:
                    scope.pop()
                statement = ""
            elif c == ";":
                if at_namespace_scope:
                    if "(" in statement and not re.search(r"\b(using|typedef)\b", statement):
                        head = statement.split("(")[0].strip()
                        m = FUNCTION.search(head + "(")
                        if m:
                            functions.add(qualify(m.group(1)))
                    else:
                        m = VARIABLE.search(statement.strip())
                        if m:
                            variables.add(qualify(m.group(1)))
                statement = ""
            else:
                statement += c
            i += 1
    return classes, functions, variables


# Members whose names start with an underscore but that hosts call: `_nrx_unsafeModelName` is still
# public in Device.h, and the command-line program calls it. Those that the installed headers' macros
# call (the signpost operations) are found in the macros themselves.
PUBLIC_UNDERSCORE_NAMES = {"_nrx_unsafeModelName"}


def macro_names(include_dir):
    """Underscore-prefixed names that the installed headers' macros expand to, and the symbol names
    that declarations give themselves with an asm label."""
    called, labels = set(), set()
    for path in headers(include_dir):
        text = open(path, errors="replace").read()
        labels.update(re.findall(r'__asm__\s*\(\s*"(\w+)"\s*\)', text))
        for m in re.finditer(r"^\s*#\s*define\b(?:[^\n]*\\\n)*[^\n]*", text, flags=re.M):
            called.update(re.findall(r"\b_[a-z]\w*", m.group(0)))
    return called, labels


def version_script(include_dir, major):
    classes, functions, variables = declarations(include_dir)
    called, labels = macro_names(include_dir)
    PUBLIC_UNDERSCORE_NAMES.update(called)
    cxx = set()
    plain = set()
    for q in classes:
        cxx.update({q, q + "::[!_]*", "*?for?" + q, "*?for?" + q + "::[!_]*"})
        cxx.update(q + "::" + name + "?*" for name in PUBLIC_UNDERSCORE_NAMES)
    for q in functions | variables:
        cxx.update({q, q + "?*", "*?" + q + "?*"})
        plain.add(q)
    lines = ["NRFOUNDATION_%s {" % major, "  global:", '    extern "C++" {']
    lines += ["      %s;" % p for p in sorted(cxx)]
    lines += ["    };"]
    lines += ["    %s;" % p for p in sorted(plain | labels) if "::" not in p]
    lines += ["  local:", "    *;", "};"]
    return "\n".join(lines) + "\n"


def split_top(text, separator):
    """Splits at `separator` outside <>, () and []."""
    parts, depth, start, i = [], 0, 0, 0
    while i < len(text):
        c = text[i]
        if c in "<([":
            depth += 1
        elif c in ">)]":
            depth -= 1
        elif depth == 0 and text.startswith(separator, i):
            parts.append(text[start:i])
            start = i + len(separator)
            i = start
            continue
        i += 1
    parts.append(text[start:])
    return parts


PREFIXES = ("typeinfo name for ", "typeinfo for ", "vtable for ", "VTT for ", "guard variable for ",
            "non-virtual thunk to ", "virtual thunk to ", "construction vtable for ")


def name_components(symbol):
    """The components of the qualified name a demangled symbol stands for."""
    for p in PREFIXES:
        if symbol.startswith(p):
            symbol = symbol[len(p):]
    # The name ends where its parameter list starts; a template function's return type precedes it.
    depth, end = 0, len(symbol)
    for i, c in enumerate(symbol):
        if c in "<[":
            depth += 1
        elif c in ">]":
            depth -= 1
        elif c == "(" and depth == 0 and not symbol.startswith("operator", max(0, i - 8)):
            end = i
            break
    name = split_top(symbol[:end].strip(), " ")[-1]
    parts = split_top(name, "::")
    return [re.sub(r"(<.*>|\[abi:\w+\])$", "", p) for p in parts]


def check(include_dir, library):
    called, labels = macro_names(include_dir)
    PUBLIC_UNDERSCORE_NAMES.update(called)
    classes = declarations(include_dir)[0]
    words = set(labels)
    for path in headers(include_dir):
        words.update(re.findall(r"~?\w+", strip_comments(open(path, errors="replace").read())))
    out = subprocess.run(["nm", "-D", "-C", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout
    symbols, bad = [], []
    for line in out.splitlines():
        fields = line.split(None, 2)
        if len(fields) < 3 or fields[1] == "A":
            continue
        symbol = re.sub(r"@@?\w+(\.\w+)*$", "", fields[2])
        symbols.append(symbol)
        parts = name_components(symbol)
        if parts[0] in ("std", "__gnu_cxx", "__cxxabiv1"):
            bad.append((symbol, "a standard-library instantiation"))
        elif any(p.startswith("_") and p not in PUBLIC_UNDERSCORE_NAMES and
                 "::".join(parts[:i]) in classes for i, p in enumerate(parts)):
            bad.append((symbol, "an underscore-prefixed member, an internal step"))
        else:
            missing = [p for p in parts if p.split(" ")[-1].lstrip("~") not in words
                       and not p.startswith("operator")]
            if missing:
                bad.append((symbol, "no installed header declares " + "::".join(missing)))
    print("%d exported symbols in %s" % (len(symbols), library))
    for symbol, why in bad:
        print("  not part of the API (%s): %s" % (why, symbol))
    if bad:
        print("%d exported symbols are not declared by an installed header" % len(bad))
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "version-script":
        sys.stdout.write(version_script(sys.argv[2], sys.argv[3]))
    elif len(sys.argv) == 4 and sys.argv[1] == "check":
        sys.exit(check(sys.argv[2], sys.argv[3]))
    else:
        sys.exit(__doc__)
