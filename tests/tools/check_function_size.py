#!/usr/bin/env python3
"""Names the program's functions whose body is longer than a limit (default 80 lines): a long
function is split into named steps. A body's lines are counted as clang-tidy's
readability-function-size counts them: from the line of its opening brace to the line of its
closing brace (a body on one line has 0). Reads the program's sources under src/; tests
(*_test.cpp, *_testkit.h) are left out. Functions at namespace scope and members defined in a class
are measured; a lambda counts towards the function it stands in, and an initializer (a lambda at
namespace scope among them) is not measured.

The sources are read as clang-format lays them out, by a small tokenizer that leaves out comments,
the contents of strings and preprocessor lines, and tells a function's body from a namespace, a
class body and a braced initializer by the declaration before its brace.

usage: check_function_size.py <source root> [limit]
Prints "<file>:<line>: <function> has <n> lines, more than <limit>" per function; exit code 1 when any.
"""
import os
import re
import sys

TOKEN = re.compile(
    r"""(?P<skip>//[^\n]*|/\*.*?\*/|^[ \t]*\#(?:\\\n|[^\n])*)
      |(?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)")
      |(?P<text>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')
      |(?P<word>[A-Za-z_][A-Za-z_0-9]*)
      |(?P<number>\.?[0-9](?:[eEpP][+-]|[A-Za-z0-9_.'])*)
      |(?P<op>::|->|\.\.\.|[=!<>+\-*/%&|^]=|&&|\|\||[^\sA-Za-z_0-9])
    """,
    re.S | re.M | re.X,
)
CLASS_KEYS = ("class", "struct", "union")
ACCESS = ("public", "private", "protected")
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z_0-9]*$")


def tokens(text):
    """(token, line) of the source; a string or character literal is the token '""'."""
    line = 1
    at = 0
    for match in TOKEN.finditer(text):
        line += text.count("\n", at, match.start())
        at = match.start()
        if match.lastgroup == "skip":
            continue
        yield ('""' if match.lastgroup in ("raw", "text") else match.group()), line


def skip_group(head, at, opening, closing):
    """The index after the group that opens at head[at]."""
    depth = 0
    for i in range(at, len(head)):
        if head[i] == opening:
            depth += 1
        elif head[i] == closing:
            depth -= 1
            if depth == 0:
                return i + 1
    return len(head)


def without_template(head):
    """The declaration without its template <...> heads."""
    while len(head) > 1 and head[0] == "template" and head[1] == "<":
        head = head[skip_group(head, 1, "<", ">"):]
    return head


def is_class_head(head):
    """class|struct|union [attributes] [name[::name][<...>]] [final] [: bases]"""
    at = 1 if head and head[0] == "typedef" else 0
    if at >= len(head) or head[at] not in CLASS_KEYS:
        return False
    at += 1
    while at < len(head) and head[at] in ("alignas", "__attribute__", "["):
        at = skip_group(head, at + (head[at] != "["), *("[]" if head[at] == "[" else "()"))
    while at < len(head) and (IDENTIFIER.match(head[at]) and head[at] != "final" or head[at] == "::"):
        at += 1
        if at < len(head) and head[at] == "<":
            at = skip_group(head, at, "<", ">")
    if at < len(head) and head[at] == "final":
        at += 1
    return at == len(head) or head[at] == ":"


def has_assignment(head):
    """An "=" outside parentheses and template arguments: the brace opens an initializer."""
    depth = 0
    for i, token in enumerate(head):
        if token in ("(", "[", "<"):
            depth += 1
        elif token in (")", "]", ">") and depth > 0:
            depth -= 1
        elif token == "=" and depth == 0 and (i == 0 or head[i - 1] != "operator"):
            return True
    return False


def classify(head):
    """What a brace at declaration scope opens: "scope" (namespace, class), "function" or "block"."""
    head = without_template(head)
    if not head or head[0] == "enum":
        return "block"
    if "namespace" in head[:2] or head == ["extern", '""']:
        return "scope"
    if is_class_head(head):
        return "scope"
    if has_assignment(head) or "(" not in head:
        return "block"
    return "function"


def function_name(head):
    """The qualified name of the function the declaration defines ("Widget::operator bool")."""
    head = without_template(head)
    if "operator" in head:
        at = head.index("operator")
        end = head.index("(", at + 2) if head[at + 1] == "(" else head.index("(", at)
        start = at
    else:
        start = end = head.index("(")
    while start > 0 and (IDENTIFIER.match(head[start - 1]) or head[start - 1] in ("::", "~")):
        if IDENTIFIER.match(head[start - 1]) and start < end and IDENTIFIER.match(head[start]):
            break
        start -= 1
    name = head[start:end]
    return "".join(t if i == 0 or not (IDENTIFIER.match(t) and IDENTIFIER.match(name[i - 1])) else " " + t
                   for i, t in enumerate(name))


def long_functions(text, limit):
    """(line, name, lines) of every function of the text whose body is longer than limit lines."""
    found = []
    head = []  # the declaration read so far at namespace or class scope
    body = None  # (kind, name, first line) of the function or initializer being skipped
    depth = 0  # braces open inside it
    constructor = False  # reading a constructor's initializer list
    for token, line in tokens(text):
        if body:
            if token == "{":
                depth += 1
            elif token == "}":
                depth -= 1
                if depth == 0:
                    kind, name, start = body
                    body = None
                    if kind == "function":
                        if line - start > limit:
                            found.append((start, name, line - start))
                        head = []
                        constructor = False
                    else:
                        head.append("}")
            continue
        if token == "{":
            previous = head[-1] if head else ""
            if constructor and (IDENTIFIER.match(previous) or previous in (">", "...")):
                kind = "block"  # a member's braced initializer
            else:
                kind = classify(head)
            if kind == "scope":
                head = []
            else:
                body = (kind, function_name(head) if kind == "function" else None, line)
                depth = 1
        elif token == "}":
            head = []
            constructor = False
        elif token == ";" or (token == ":" and len(head) == 1 and head[0] in ACCESS):
            head = []
            constructor = False
        else:
            if token == ":" and head and head[-1] == ")" and classify(head) == "function":
                constructor = True
            head.append(token)
    return found


def sources(root):
    """The program's sources under src/, in a fixed order."""
    for folder, subfolders, files in os.walk(os.path.join(root, "src")):
        subfolders.sort()
        for name in sorted(files):
            if name.endswith((".cpp", ".h")) and not name.endswith(("_test.cpp", "_testkit.h")):
                yield os.path.join(folder, name)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    limit = int(sys.argv[2]) if len(sys.argv) > 2 else 80
    status = 0
    for path in sources(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for line, name, lines in long_functions(text, limit):
            print(f"{os.path.relpath(path, root)}:{line}: {name} has {lines} lines, more than {limit}")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
