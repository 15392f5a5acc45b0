#!/usr/bin/env python3
"""Prints figures of the source tree's structure.

cycle:     the files (a header and its .cpp counted as one unit) in the
           largest strongly connected component of the include graph of
           src/, and the folders that component spans;
longest:   the ten longest function bodies in src/ (lines from the line that
           opens the body at the left margin to the brace that closes it);
globals:   the extern declarations in the headers of src/;
mutable globals:
           those of them that declare a variable neither const nor
           constexpr, listed by header with the line of each;
file statics:
           the variables at file scope of the .cpp files of the layers above
           platform (core console userdb utilities editor frame brakutil)
           that are static or in an anonymous namespace and neither const
           nor constexpr, listed by file;
local statics:
           the static variables inside the function bodies of src/ (headers
           and platform too) that are neither const nor constexpr, listed
           by file and function.
The three counts come first, then their lists.  A pointer counts as const
only when the pointer itself is ("T* const", not "const T*").  The last
three come from a scan of each file with its comments, literals and
preprocessor lines left out, following the braces (namespaces, classes,
function bodies and initialisers); a declaration "T x(args);" is read as a
function's, and a static of a class defined inside a function as that
function's.

Usage: scripts/structure_figures.py [SRC_DIR]
"""
import os
import re
import sys

src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
src = os.path.abspath(src)
include_re = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

files = []
for root, _, names in os.walk(src):
    for n in names:
        if n.endswith((".h", ".cpp")):
            files.append(os.path.relpath(os.path.join(root, n), src))


def unit(path):
    return os.path.splitext(path)[0]


units = sorted({unit(f) for f in files})
edges = {u: set() for u in units}
for f in files:
    here = os.path.dirname(f)
    with open(os.path.join(src, f), encoding="utf-8", errors="replace") as fh:
        for line in fh:
            m = include_re.match(line)
            if not m:
                continue
            target = m.group(1)
            for cand in (os.path.normpath(os.path.join(here, target)), os.path.normpath(target)):
                if unit(cand) in edges and unit(cand) != unit(f):
                    edges[unit(f)].add(unit(cand))
                    break

# Tarjan's strongly connected components (iterative).
index = {}
low = {}
stack, on_stack, sccs = [], set(), []
counter = [0]


def strongconnect(v):
    work = [(v, iter(sorted(edges[v])))]
    index[v] = low[v] = counter[0]
    counter[0] += 1
    stack.append(v)
    on_stack.add(v)
    while work:
        node, it = work[-1]
        advanced = False
        for w in it:
            if w not in index:
                index[w] = low[w] = counter[0]
                counter[0] += 1
                stack.append(w)
                on_stack.add(w)
                work.append((w, iter(sorted(edges[w]))))
                advanced = True
                break
            if w in on_stack:
                low[node] = min(low[node], index[w])
        if advanced:
            continue
        work.pop()
        if work:
            parent = work[-1][0]
            low[parent] = min(low[parent], low[node])
        if low[node] == index[node]:
            comp = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp.append(w)
                if w == node:
                    break
            sccs.append(comp)


for u in units:
    if u not in index:
        strongconnect(u)
sccs.sort(key=len, reverse=True)
for comp in sccs:
    if len(comp) < 2:
        break
    folders = sorted({c.split("/")[0] for c in comp})
    print(f"cycle: {len(comp)} units across {', '.join(folders)}")
    print("  " + " ".join(sorted(comp)))
if not sccs or len(sccs[0]) < 2:
    print("cycle: none")

# Function bodies: a line at the left margin that ends in "{" and is not a
# type, namespace or initialiser, to the next "}" at the left margin.
lengths = []
opener = re.compile(r'^[A-Za-z_].*\)\s*(const\s*)?(noexcept\s*)?\{\s*$|^\{\s*$')
skip = re.compile(r'^(struct|class|enum|union|namespace|extern|static\s+const|constexpr|const)\b')
for f in files:
    if not f.endswith(".cpp"):
        continue
    with open(os.path.join(src, f), encoding="utf-8", errors="replace") as fh:
        lines = fh.read().split("\n")
    start, name = None, None
    for i, line in enumerate(lines):
        if start is None:
            if opener.match(line) and not skip.match(line):
                start = i
                head = line if line.strip() != "{" else lines[i - 1]
                m = re.search(r'([A-Za-z_][A-Za-z_0-9:]*)\s*\(', head)
                name = m.group(1) if m else head.strip()
        elif line.startswith("}"):
            lengths.append((i - start + 1, f, name))
            start = None
lengths.sort(reverse=True)
print("longest functions (lines):")
for n, f, name in lengths[:10]:
    print(f"  {n:4d}  {f}  {name}")

count = 0
for f in files:
    if f.endswith(".h"):
        with open(os.path.join(src, f), encoding="utf-8", errors="replace") as fh:
            count += sum(1 for line in fh if re.match(r'^extern\s', line))
print(f"globals: {count} extern declarations in src/ headers")


# -------------------------------------------------------- mutable state
# A scan of each file with its comments, literals and preprocessor lines
# blanked out (line numbers kept): the braces are followed as namespaces,
# classes, function bodies, blocks inside them and initialisers, and each
# statement that ends with ";" is looked at where it stands.
def blank(text):
    """The text with comments and the insides of string and character
    literals removed and preprocessor lines emptied; newlines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
        elif c == '"' and i > 0 and text[i - 1] == "R":
            m = re.match(r'"([^(\s]*)\(', text[i:])
            close = text.find(")" + m.group(1) + '"', i) if m else -1
            end = n if close < 0 else close + len(m.group(1)) + 2
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
        elif c in "\"'":
            if c == "'":
                # A digit separator (3'000), not a character literal.
                j = len(out)
                token = ""
                while j > 0 and (out[j - 1].isalnum() or out[j - 1] == "_" or out[j - 1] == "'"):
                    j -= 1
                    token = out[j] + token
                if token[:1].isdigit():
                    out.append(c)
                    i += 1
                    continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    lines = "".join(out).split("\n")
    continued = False
    for k, line in enumerate(lines):
        if continued or line.lstrip().startswith("#"):
            continued = line.rstrip().endswith("\\")
            lines[k] = ""
    return lines


def top_level(text, stop):
    """Index of the first character of stop at bracket depth 0, or -1."""
    depth = 0
    for i, c in enumerate(text):
        if depth == 0 and c in stop:
            if c == "=" and (text[i + 1 : i + 2] == "=" or (i > 0 and text[i - 1] in "=!<>+-*/%^&|~") or
                             re.search(r"operator\s*$", text[:i])):
                continue
            return i
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
    return -1


def split_declarators(text):
    """The declarators of a declaration, split at commas at bracket depth 0
    (template arguments counted as brackets before an initialiser)."""
    pieces, depth, angle, start, init = [], 0, 0, 0, False
    for i, c in enumerate(text):
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif depth == 0 and not init and c == "<":
            angle += 1
        elif depth == 0 and not init and c == ">":
            angle -= 1
        elif depth == 0 and angle == 0 and c == "=":
            init = True
        elif depth == 0 and angle == 0 and c == ",":
            pieces.append(text[start:i])
            start, init = i + 1, False
    pieces.append(text[start:])
    return pieces


def plain(statement):
    """A statement on one line, without the attributes it starts with."""
    return re.sub(r"^(\[\[.*?\]\]\s*)+", "", " ".join(statement.split()))


STATIC = re.compile(r"^((inline|thread_local) )*static\b")
NOT_VARIABLES = re.compile(r"^(using|typedef|friend|template|static_assert|namespace|struct|class|union|enum|"
                           r"return|goto|break|continue|case|default)\b|^extern\s*\"\"")


def variables(statement):
    """The variables a declaration statement defines, as (name, mutable)
    pairs; none when it is no variable definition.  A "(" before any
    initialiser makes it a function (T x(args); is not told apart), unless
    it is a function pointer's "(*name)"."""
    s = plain(statement)
    if not s or NOT_VARIABLES.match(s):
        return []
    cut = min([i for i in (top_level(s, "="), top_level(s, "{")) if i >= 0], default=len(s))
    head = s[:cut]
    paren = head.find("(")
    if paren >= 0 and not re.match(r"\(\s*[*&]", head[paren:]):
        return []
    found = []
    base = None
    for k, piece in enumerate(split_declarators(s)):
        cut = min([i for i in (top_level(piece, "="), top_level(piece, "{")) if i >= 0], default=len(piece))
        decl = piece[:cut].strip()
        m = re.search(r"\(\s*[*&]\s*(const\s+)?(\w+)\s*\)", decl)
        if m:
            name = m.group(2)
            before = decl[: m.start()] + "* " + (m.group(1) or "")
        else:
            bare = re.sub(r"(\s*\[[^\]]*\])+$", "", decl)
            m = re.search(r"([A-Za-z_]\w*)$", bare)
            if not m:
                return []
            name = m.group(1)
            before = bare[: m.start(1)]
        # Template arguments say nothing of the variable's own constness.
        while re.search(r"<[^<>]*>", before):
            before = re.sub(r"<[^<>]*>", " ", before)
        if k == 0:
            base = re.split(r"[*&]", before, maxsplit=1)[0]
            words = before
        else:
            words = base + " " + before
        if re.search(r"\bconstexpr\b", words) or re.search(r"\bconstexpr\b", base or ""):
            constant = True
        elif "*" in words:
            constant = bool(re.search(r"\bconst\b", words[words.rfind("*") :]))
        else:
            constant = bool(re.search(r"\bconst\b", words))
        found.append((name, not constant))
    return found


FUNCTION_NAME = re.compile(r"((?:[A-Za-z_]\w*(?:<[^()]*>)?::)*"
                           r"(?:operator\s*(?:\(\)|[^\s(]+)|~?[A-Za-z_]\w*))\s*\(")
KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype", "alignof"}


def scan(path):
    """Returns (file_scope, local, externs): the mutable variables at file
    scope that are static or in an anonymous namespace, as (line, name); the
    mutable static variables inside function bodies, as (line, function,
    name); and the variables declared extern at file scope, as (line, name,
    mutable)."""
    with open(path, encoding="utf-8", errors="replace") as fh:
        lines = blank(fh.read())
    file_scope, local, externs = [], [], []
    # Frames: [kind, name, saved statement or None]; kinds namespace, anon,
    # class, function, block, init.
    stack = []
    stmt, stmt_line, paren = "", 0, 0

    def context():
        return stack[-1][0] if stack else "namespace"

    def function_name():
        for kind, name, _ in reversed(stack):
            if kind == "function":
                return name
        return None

    for number, line in enumerate(lines, 1):
        for c in line + "\n":
            if not stmt.strip() and not c.isspace():
                stmt_line = number
            if c in "([":
                paren += 1
            elif c in ")]":
                paren -= 1
            if c == "{":
                s = plain(stmt)
                kind, name, keep = "block", None, False
                here = context()
                inside = function_name() is not None
                if paren > 0:
                    keep = True
                elif re.match(r"^(inline )?namespace\b", s):
                    kind = "namespace" if re.match(r"^(inline )?namespace \w", s) else "anon"
                elif re.match(r'^extern ""', s):
                    kind = "namespace"
                elif re.match(r"^(template ?<.*> ?)?(typedef )?(struct|class|union|enum)\b", s) and \
                        top_level(s, "=") < 0 and "(" not in s:
                    kind = "class"
                elif inside:
                    # A block; a static's initialiser stays in its statement.
                    keep = bool(STATIC.match(s)) or (top_level(s, "=") >= 0 and not s.endswith(")"))
                elif top_level(s, "=") >= 0 or "(" not in s:
                    kind, keep = "init", True
                elif re.search(r"\)\s*:", s) and re.search(r"\w$", s) and \
                        not re.search(r"\b(const|noexcept|override|final|mutable|try)$", s):
                    kind, keep = "init", True  # a member's braces in a constructor's list
                else:
                    kind = "function"
                    for m in FUNCTION_NAME.finditer(s):
                        if m.group(1) not in KEYWORDS:
                            name = m.group(1)
                            break
                    name = name or "?"
                    if here == "class" and "::" not in name and stack[-1][1]:
                        name = stack[-1][1] + "::" + name
                if kind == "class":
                    m = re.search(r"\b(?:struct|class|union|enum)\s+(?:class\s+)?([A-Za-z_]\w*)", s)
                    name = m.group(1) if m else None
                stack.append([kind, name, (stmt, stmt_line, paren) if keep else None])
                stmt, paren = "", 0
                continue
            if c == "}":
                frame = stack.pop() if stack else ["namespace", None, None]
                if frame[2] is not None:
                    stmt, stmt_line, paren = frame[2]
                    stmt += "{}"
                else:
                    stmt, paren = "", 0
                continue
            if c == ";" and paren == 0:
                s = plain(stmt)
                here = context()
                fn = function_name()
                if fn is not None and here != "class":
                    if STATIC.match(s):
                        for name, mutable in variables(s):
                            if mutable:
                                local.append((stmt_line, fn, name))
                elif here in ("namespace", "anon") and all(k in ("namespace", "anon") for k, _, _ in stack):
                    anon = any(k == "anon" for k, _, _ in stack)
                    if re.match(r'^extern\b(?! ""| template\b)', s):
                        for name, mutable in variables(s):
                            externs.append((stmt_line, name, mutable))
                    elif STATIC.match(s) or anon:
                        for name, mutable in variables(s):
                            if mutable:
                                file_scope.append((stmt_line, name))
                stmt = ""
                continue
            stmt += c
    return file_scope, local, externs


ABOVE_PLATFORM = ("core", "console", "userdb", "utilities", "editor", "frame", "brakutil")
mutable_externs, file_statics, local_statics = {}, {}, {}
for f in sorted(files):
    file_scope, local, externs = scan(os.path.join(src, f))
    if f.endswith(".h"):
        found = [(line, name) for line, name, mutable in externs if mutable]
        if found:
            mutable_externs[f] = found
    elif f.split("/")[0] in ABOVE_PLATFORM and file_scope:
        file_statics[f] = file_scope
    for line, function, name in local:
        local_statics.setdefault((f, function), []).append(name)


def listed(entries):
    """An indented line per entry, its items wrapped at 100 columns."""
    for label_text, items in entries:
        text = f"  {label_text}"
        lead = len(text) + 1
        for k, item in enumerate(items):
            piece = (" " if k == 0 else ", ") + item
            if len(text) + len(piece) > 100:
                print(text + ",")
                text = " " * lead + item
            else:
                text += piece
        print(text)


n_externs = sum(len(v) for v in mutable_externs.values())
n_statics = sum(len(v) for v in file_statics.values())
n_locals = sum(len(v) for v in local_statics.values())


def many(count, one, more):
    return f"{count} {one if count == 1 else more}"


print(f"mutable globals: {n_externs} of them not const or constexpr, in "
      f"{many(len(mutable_externs), 'header', 'headers')}")
print(f"file statics: {n_statics} mutable file-scope statics in "
      f"{many(len(file_statics), '.cpp file', '.cpp files')} above platform")
print(f"local statics: {n_locals} mutable function-local statics in "
      f"{many(len(local_statics), 'function', 'functions')} of src/")
print("mutable globals (header: line name):")
listed([(f + ":", [f"{line} {name}" for line, name in v]) for f, v in mutable_externs.items()])
print("file statics (file: name):")
listed([(f + ":", [name for _, name in v]) for f, v in file_statics.items()])
print("local statics (file:function: name):")
listed([(f"{f}:{function}:", v) for (f, function), v in local_statics.items()])
