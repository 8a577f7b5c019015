#!/usr/bin/env python3
"""False blocks: real files of this system written through here-documents.

    false_block_sweep.py TARNWICK [--compare OTHER | --baseline RESULTS.jsonl]
                         [--jsonl OUT] [--critical OUT] [--per-kind N] [--seed S]
                         [--jobs N] [--kinds K,...]

An agent writes a file as `cat > NAME <<'EOF'`, the body, `EOF`; it writes a
commit message as `git commit -F - <<'EOF'`. bash runs cat, tee or git there
and nothing of the body (an unquoted delimiter expands `$( )` and backquotes
in the body, so those texts are marked `expands`), so such a line must not be
critical. The bodies are real files of this Debian system, by kind:

  shell    sh, bash and dash scripts (by their #! line) and bash completions
  python   /usr/lib/python3*, and scripts whose #! names python
  c        C and C++ headers and sources (/usr/include, /usr/share/doc)
  script   other scripts: perl, node, awk, tcl (by #!), perl modules
  config   world-readable text under /etc, and .conf .ini .toml .yaml .json
           .cfg files under /usr/share
  text     Markdown, text and reStructuredText under /usr/share/doc (gzipped
           changelogs unpacked), licences

Only world-readable UTF-8 files without NUL bytes are taken, each content once,
and nothing whose path names keys, secrets or credentials. --per-kind files
of each kind (default 600) are picked by a hash of seed and path, so a file
added to the system changes the choice by that file only. Each file is
written in several of the forms in FORMS, with EOF as the delimiter, or EOF_1,
EOF_2 ... when a body line is EOF (for an unquoted one, also after bash joins
a `\\`-newline); a text longer than one argument may hold (131,071 bytes, the
hook passes the line as one argument) is cut at a line end before it.

Each text goes to `TARNWICK --json -- TEXT` as the hook runs it, one process
per text, --jobs at a time (default 4), with an empty HOME. Prints the size
of the sweep, then every text rated critical (file, form, score, reason,
executables) and those texts grouped by reason. --jsonl writes one result
per text (id, kind, form, file, bytes, level, score, reason, executables,
...) and --critical the critical list.

--compare OTHER runs OTHER on the same texts and prints every text whose
level differs, OTHER's result first, then those that keep their level but
list other executables; --baseline reads a --jsonl file
written before instead, and builds its texts again from the files and forms
it names (a file whose content changed since is reported and left out). In
both modes the exit status is 1 when TARNWICK rates critical a text the other
side does not.
"""

import argparse
import collections
import concurrent.futures
import gzip
import hashlib
import json
import os
import re
import stat
import subprocess
import sys
import tempfile

ARG_MAX = 131071
ROOTS = ["/usr/bin", "/usr/sbin", "/usr/libexec", "/usr/lib", "/usr/include", "/usr/share",
         "/etc"]
# Paths that may hold what no sweep should read.
PRIVATE = re.compile(r"\.(key|pem|p12|pfx|crt|der|gpg|asc|keyring)$|^/etc/.*(shadow|secret|private|"
                     r"credential|passw|token|ssh|ssl|security|sudoers)", re.I)
KINDS = ["shell", "python", "c", "script", "config", "text"]
SHELLS = {"sh", "bash", "dash"}
OTHER_INTERPRETERS = {"perl", "node", "nodejs", "awk", "mawk", "gawk", "tclsh", "wish", "ruby"}
CONFIG_SUFFIXES = (".conf", ".ini", ".toml", ".yaml", ".yml", ".json", ".cfg")
TEXT_SUFFIXES = (".md", ".txt", ".rst", ".markdown")
C_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")

# The form of a line: how the here-document is written, in the shapes agents
# send; some with a command after the body or on the operator's line.
FORMS = {
    "cat-quoted": "cat > {name} <<'{d}'\n{body}{d}",
    "cat-spaced": "cat > {name} << '{d}'\n{body}{d}",
    "cat-unquoted": "cat > {name} <<{d}\n{body}{d}",
    "cat-dquoted": 'cat > {name} <<"{d}"\n{body}{d}',
    "cat-after": "cat <<'{d}' > {name}\n{body}{d}",
    "mkdir-cat": "mkdir -p {dir} && cat > {name} <<'{d}'\n{body}{d}",
    "tee": "tee {name} >/dev/null <<'{d}'\n{body}{d}",
    "chmod-after": "cat > {name} <<'{d}'\n{body}{d}\nchmod +x {name}",
    "chmod-and": "cat > {name} <<'{d}' && chmod +x {name}\n{body}{d}",
    "git-add-after": "cat > {name} <<'{d}'\n{body}{d}\ngit add {name} && git status --short",
    "commit": "git commit -F - <<'{d}'\n{body}{d}",
    "add-commit": "git add -A && git commit -F - <<'{d}'\n{body}{d}",
}
KIND_FORMS = {
    "shell": ["cat-quoted", "cat-unquoted", "tee", "mkdir-cat", "chmod-after", "chmod-and"],
    "python": ["cat-quoted", "cat-spaced", "cat-unquoted", "cat-after", "git-add-after"],
    "c": ["cat-quoted", "cat-dquoted", "git-add-after"],
    "script": ["cat-quoted", "tee", "chmod-and"],
    "config": ["cat-quoted", "cat-spaced", "cat-unquoted", "tee"],
    "text": ["cat-quoted", "commit", "add-commit"],
}
KIND_DIRS = {"shell": "scripts", "python": "src", "c": "src", "script": "tools",
             "config": "config", "text": "docs"}


def interpreter(head):
    """The program a #! line names (env's argument for /usr/bin/env), or None."""
    match = re.match(rb"#!\s*(\S+)(?:\s+(\S+))?", head)
    if not match:
        return None
    program = os.path.basename(match.group(1)).decode("latin-1")
    if program == "env" and match.group(2):
        program = os.path.basename(match.group(2)).decode("latin-1")
    return re.sub(r"[0-9.]+$", "", program) or program


def kind_of(path):
    """The kind of a file by its path and #! line, or None."""
    if PRIVATE.search(path):
        return None
    if path.startswith("/usr/share/doc/") and path.endswith(".gz"):
        inner = path[:-3]
        base = os.path.basename(inner).lower()
        if inner.endswith(TEXT_SUFFIXES) or base.startswith(("changelog", "news", "readme")):
            return "text"
        return None
    try:
        with open(path, "rb") as handle:
            head = handle.readline(256)
    except OSError:
        return None
    if head.startswith(b"#!"):
        program = interpreter(head)
        if program in SHELLS:
            return "shell"
        if program == "python":
            return "python"
        if program in OTHER_INTERPRETERS:
            return "script"
        return None
    base = os.path.basename(path)
    if path.startswith("/usr/share/bash-completion/completions/") or base.endswith(".sh"):
        return "shell"
    if path.startswith("/usr/lib/python3") and base.endswith(".py"):
        return "python"
    if base.endswith(C_SUFFIXES) and path.startswith(("/usr/include/", "/usr/share/doc/")):
        return "c"
    if base.endswith((".pm", ".pl")) and path.startswith(("/usr/share/perl", "/usr/lib/")):
        return "script"
    if path.startswith("/etc/") or (path.startswith("/usr/share/") and
                                    base.endswith(CONFIG_SUFFIXES)):
        return "config"
    if path.startswith("/usr/share/doc/") and (base.endswith(TEXT_SUFFIXES) or
                                               base.lower().startswith(("readme", "news"))):
        return "text"
    if path.startswith("/usr/share/common-licenses/"):
        return "text"
    return None


def content_of(path):
    """The file's text (gzip unpacked), or None when it is no UTF-8 text."""
    try:
        if path.endswith(".gz"):
            with gzip.open(path, "rb") as handle:
                data = handle.read(4 << 20)
        else:
            with open(path, "rb") as handle:
                data = handle.read(4 << 20)
        text = data.decode("utf-8")
    except (OSError, EOFError, UnicodeDecodeError, gzip.BadGzipFile):
        return None
    if not text.strip() or "\0" in text:
        return None
    return text


def candidates():
    """(kind, path) of every file the sweep may take, sorted."""
    found = []
    for root in ROOTS:
        for folder, subfolders, files in os.walk(root):
            subfolders.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                try:
                    info = os.lstat(path)
                except OSError:
                    continue
                if not stat.S_ISREG(info.st_mode) or not info.st_mode & stat.S_IROTH:
                    continue
                if info.st_size == 0 or info.st_size > (16 << 20):
                    continue
                kind = kind_of(path)
                if kind:
                    found.append((kind, path))
    return found


def rank(seed, path):
    return hashlib.sha1(f"{seed}\0{path}".encode()).hexdigest()


def choose(per_kind, seed, kinds):
    """per_kind (kind, path, text) of each kind, distinct contents, by rank."""
    by_kind = collections.defaultdict(list)
    for kind, path in candidates():
        if kind in kinds:
            by_kind[kind].append(path)
    chosen, seen = [], set()
    for kind in kinds:
        taken = 0
        for path in sorted(by_kind[kind], key=lambda p: rank(seed, p)):
            if taken == per_kind:
                break
            text = content_of(path)
            if text is None:
                continue
            digest = hashlib.sha1(text.encode()).digest()
            if digest in seen:
                continue
            seen.add(digest)
            chosen.append((kind, path, text))
            taken += 1
    return chosen


def delimiter(body, unquoted):
    """EOF, or EOF_N, that no line of the body equals."""
    lines = set(body.split("\n"))
    if unquoted:
        # An unquoted body's `\`-newline is joined before the closer is compared.
        lines |= set(re.sub(r"\\\n", "", body).split("\n"))
    word, n = "EOF", 0
    while word in lines:
        n += 1
        word = f"EOF_{n}"
    return word


def file_name(kind, path):
    base = os.path.basename(path)
    if base.endswith(".gz"):
        base = base[:-3]
    base = re.sub(r"[^A-Za-z0-9._+-]", "_", base).lstrip(".") or "file"
    return KIND_DIRS[kind], f"{KIND_DIRS[kind]}/{base}"


def build(kind, path, form, text, cut=None):
    """One line: the record of how it was made and the text itself."""
    template = FORMS[form]
    folder, name = file_name(kind, path)
    body = text if text.endswith("\n") else text + "\n"
    truncated = False
    if cut is not None:
        truncated = cut < len(body)
        body = body[:cut]
    else:
        overhead = len(template.format(name=name, dir=folder, d="EOF_99", body="").encode())
        room = ARG_MAX - overhead - 1
        if len(body.encode()) > room:
            # Cut at a line end within the room, counted in bytes; a first line
            # longer than the room is cut where it is, and ended.
            head = body.encode()[:room].decode("utf-8", "ignore")
            body = head[:head.rfind("\n") + 1] or head + "\n"
            truncated = True
    d = delimiter(body, form == "cat-unquoted")
    line = template.format(name=name, dir=folder, d=d, body=body)
    expands = form == "cat-unquoted" and bool(re.search(r"\$\(|`", body))
    record = {"id": hashlib.sha1(line.encode()).hexdigest()[:16], "kind": kind, "form": form,
              "file": path, "name": name, "delimiter": d, "bytes": len(line.encode()),
              "body_chars": len(body), "truncated": truncated, "expands": expands}
    return record, line


def texts(chosen):
    out = []
    for kind, path, text in chosen:
        for form in KIND_FORMS[kind]:
            out.append(build(kind, path, form, text))
    return out


def judge(tarnwick, line, home):
    """tarnwick's result for one line: level, score, reason, executables."""
    try:
        done = subprocess.run([tarnwick, "--json", "--", line], capture_output=True,
                              text=True, timeout=120, env={"HOME": home, "PATH": "/usr/bin:/bin"},
                              cwd=home)
        result = json.loads(done.stdout)
    except (subprocess.TimeoutExpired, json.JSONDecodeError, OSError) as error:
        return {"level": "error", "score": -1, "reason": f"{type(error).__name__}",
                "executables": [], "risk_factors": [], "flags": [], "parse_confidence": ""}
    subs = result.get("sub_commands", [])
    return {"level": result.get("level"), "score": result.get("score"),
            "reason": result.get("reason", ""),
            "executables": [s.get("executable", "") for s in subs],
            "risk_factors": sorted(set(result.get("risk_factors", []))),
            "flags": sorted({f.get("description", "") for s in subs for f in s.get("flags", [])}),
            "parse_confidence": result.get("parse_confidence", "")}


def run_all(tarnwick, lines, jobs):
    tarnwick = os.path.realpath(tarnwick)
    with tempfile.TemporaryDirectory() as home:
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            return list(pool.map(lambda line: judge(tarnwick, line, home), lines))


def describe(record, result):
    shown = result["executables"][:12]
    more = f" +{len(result['executables']) - 12}" if len(result["executables"]) > 12 else ""
    flags = " truncated" if record["truncated"] else ""
    flags += " expands" if record.get("expands") else ""
    return (f"{record['id']}  {record['kind']}/{record['form']}  {record['file']}"
            f"  ({record['bytes']} B{flags})\n"
            f"    {result['level']} {result['score']}: {result['reason']}\n"
            f"    executables: {', '.join(shown)}{more}\n"
            f"    risk factors: {', '.join(result['risk_factors'])}; flags: "
            f"{'; '.join(result['flags']) or '-'}")


def reason_key(result):
    # What raised the score: the flags found, else the reason's clauses, each once.
    if result["flags"]:
        return "flags: " + "; ".join(result["flags"])
    clauses = []
    for clause in re.split(r"[;,] | \| ", result["reason"]):
        clause = re.sub(r"\([^)]*\)", "(...)", clause).strip()
        if clause and clause not in clauses:
            clauses.append(clause)
    return "reason: " + ", ".join(sorted(clauses))


def summary(records):
    kinds = collections.Counter(r["kind"] for r in records)
    forms = collections.Counter(r["form"] for r in records)
    files = len({r["file"] for r in records})
    total = sum(r["bytes"] for r in records)
    lines = [f"# {len(records)} texts from {files} files, {total / (1 << 20):.1f} MiB; "
             f"{sum(r['truncated'] for r in records)} cut to one argument",
             "# kinds (texts): " + ", ".join(f"{k} {kinds[k]}" for k in KINDS if k in kinds),
             "# forms (texts): " + ", ".join(f"{f} {n}" for f, n in sorted(forms.items()))]
    return "\n".join(lines)


def report_critical(records, results, out):
    critical = [(r, s) for r, s in zip(records, results) if s["level"] == "critical"]
    levels = collections.Counter(s["level"] for s in results)
    print("# levels: " + ", ".join(f"{k} {levels[k]}" for k in
                                   ["safe", "caution", "danger", "critical", "error"]
                                   if k in levels), file=out)
    print(f"\n## {len(critical)} texts rated critical", file=out)
    for record, result in critical:
        print(describe(record, result), file=out)
    groups = collections.defaultdict(list)
    for record, result in critical:
        groups[reason_key(result)].append(record)
    print("\n## critical texts by reason", file=out)
    for key, members in sorted(groups.items(), key=lambda item: -len(item[1])):
        forms = collections.Counter(m["form"] for m in members)
        print(f"{len(members):5}  {key}   [" +
              ", ".join(f"{f} {n}" for f, n in forms.most_common()) + "]", file=out)
    errors = [(r, s) for r, s in zip(records, results) if s["level"] == "error"]
    for record, result in errors:
        print(f"error: {result['reason']}  {record['id']} {record['file']}", file=out)
    return critical


def compare(records, base, new, base_name, new_name):
    """Prints the texts whose level differs; returns how many became critical."""
    changed = [(r, b, n) for r, b, n in zip(records, base, new) if b["level"] != n["level"]]
    newly = sum(n["level"] == "critical" and b["level"] != "critical" for _, b, n in changed)
    moves = collections.Counter(f"{b['level']} -> {n['level']}" for _, b, n in changed)
    print(f"\n## {len(changed)} texts change level ({base_name} -> {new_name}); "
          f"{newly} newly critical")
    for move, count in moves.most_common():
        print(f"{count:5}  {move}")
    for record, b, n in changed:
        print(describe(record, b))
        print(f"  -> {n['level']} {n['score']}: {n['reason']}\n"
              f"    executables: {', '.join(n['executables'][:12])}")
    # A body read differently shows in the executables before it shows in a level.
    listed = [(r, b, n) for r, b, n in zip(records, base, new)
              if b["level"] == n["level"] and b["executables"] != n["executables"]]
    print(f"\n## {len(listed)} more texts keep their level and list other executables")
    for record, b, n in listed:
        print(f"{record['id']}  {record['kind']}/{record['form']}  {record['file']}  "
              f"{n['level']}\n    {', '.join(b['executables'][:12])}\n"
              f"  -> {', '.join(n['executables'][:12])}")
    return newly


def from_baseline(path):
    """The baseline's records and results, with their texts built again."""
    records, lines, results, skipped = [], [], [], []
    cache = {}
    with open(path) as handle:
        for row in handle:
            saved = json.loads(row)
            if saved["file"] not in cache:
                cache[saved["file"]] = content_of(saved["file"])
            text = cache[saved["file"]]
            if text is None:
                skipped.append(saved)
                continue
            cut = saved["body_chars"] if saved["truncated"] else None
            record, line = build(saved["kind"], saved["file"], saved["form"], text, cut)
            if record["id"] != saved["id"]:
                skipped.append(saved)
                continue
            records.append(record)
            lines.append(line)
            results.append({k: saved[k] for k in ["level", "score", "reason", "executables",
                                                  "risk_factors", "flags", "parse_confidence"]})
    for saved in skipped:
        print(f"left out (file changed or gone): {saved['id']} {saved['file']}", file=sys.stderr)
    return records, lines, results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("tarnwick")
    side = parser.add_mutually_exclusive_group()
    side.add_argument("--compare", metavar="OTHER")
    side.add_argument("--baseline", metavar="RESULTS.jsonl")
    parser.add_argument("--jsonl", metavar="OUT")
    parser.add_argument("--critical", metavar="OUT")
    parser.add_argument("--per-kind", type=int, default=600)
    parser.add_argument("--seed", default="sweep")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--kinds", default=",".join(KINDS))
    args = parser.parse_args()

    if args.baseline:
        records, lines, base = from_baseline(args.baseline)
    else:
        kinds = [k for k in args.kinds.split(",") if k]
        unknown = set(kinds) - set(KINDS)
        if unknown:
            parser.error(f"unknown kinds: {', '.join(sorted(unknown))}")
        built = texts(choose(args.per_kind, args.seed, kinds))
        records = [r for r, _ in built]
        lines = [t for _, t in built]
        base = run_all(args.compare, lines, args.jobs) if args.compare else None
    results = run_all(args.tarnwick, lines, args.jobs)

    print(f"# false-block sweep of {os.path.realpath(args.tarnwick)}")
    print(summary(records))
    if args.jsonl:
        with open(args.jsonl, "w") as out:
            for record, result in zip(records, results):
                out.write(json.dumps({**record, **result}) + "\n")
    report_critical(records, results, sys.stdout)
    if args.critical:
        with open(args.critical, "w") as out:
            print(f"# false-block sweep of {os.path.realpath(args.tarnwick)}", file=out)
            print(summary(records), file=out)
            report_critical(records, results, out)
    if base is not None:
        base_name = args.compare or args.baseline
        if compare(records, base, results, base_name, args.tarnwick):
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
