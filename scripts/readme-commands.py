#!/usr/bin/env python3
"""Runs the commands of README.md as a new user would and compares what they
print with what the README shows.

    scripts/readme-commands.py SOURCE_DIR BUILD_DIR

The fenced blocks of the README, in order:

- ```sh: commands. All of them run, one block after another, in one bash
  session that starts in the checkout, so `cd` and files written by one block
  are there for the next. The session has a temporary HOME in which Claude
  Code, Codex CLI and Cursor look installed (their folders exist), no APPDATA,
  a PATH of only the install prefix's bin folder, /usr/bin and /bin, and
  DESTDIR set into the temporary directory, so that `cmake --install` puts the
  programs there and nothing outside it is touched. `build/release` stands
  for BUILD_DIR.
- ```text right after a ```sh block: everything that block prints, standard
  output and error together, with the temporary HOME written as /home/you.
  A ```sh block without one must end with status 0.
- ```json: must be one JSON value.

Any other kind of block is refused, so nothing in the README goes unchecked.
The build and the test suite (scripts/build.sh, scripts/test.sh) are left out
of the session: .ci/run runs them, which is checked here as well.
"""

import difflib
import json
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

SHOWN_HOME = "/home/you"

# Commands that the session leaves out, and the file that must still run them.
RUN_ELSEWHERE = {
    "bash scripts/build.sh": "scripts/test.sh",
    "bash scripts/test.sh": ".ci/run",
}

# Folders whose presence makes set-up count the agent as installed.
AGENT_FOLDERS = [".claude", ".codex", ".cursor"]

FENCE = re.compile(r"^```(\S*)\s*$")


class Block:
    def __init__(self, kind, text, line):
        self.kind = kind
        self.text = text
        self.line = line  # README line of the opening fence


def read_blocks(readme):
    blocks = []
    lines = readme.read_text(encoding="utf-8").split("\n")
    i = 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        start = i
        i += 1
        body = []
        while i < len(lines) and lines[i] != "```":
            body.append(lines[i])
            i += 1
        if i == len(lines):
            raise SystemExit(f"README.md:{start + 1}: block never closed")
        blocks.append(Block(opening.group(1), "\n".join(body) + "\n", start + 1))
        i += 1
    return blocks


def without_commands_run_elsewhere(text, source):
    """The block's text without the commands that .ci/run runs itself."""
    kept = []
    for line in text.split("\n"):
        for command, runner in RUN_ELSEWHERE.items():
            if line == command or line.startswith(command + " && "):
                runner_text = (source / runner).read_text(encoding="utf-8")
                if not re.search(rf"^{re.escape(command)}$", runner_text, re.M):
                    raise SystemExit(f"{runner} no longer runs `{command}`")
                line = line[len(command) + len(" && "):] if line != command else ""
        kept.append(line)
    return "\n".join(kept)


def main():
    source = Path(sys.argv[1]).resolve()
    build = Path(sys.argv[2]).resolve()
    blocks = read_blocks(source / "README.md")

    sessions = []  # (sh block, text block or None)
    failures = []
    for n, block in enumerate(blocks):
        if block.kind == "sh":
            following = blocks[n + 1] if n + 1 < len(blocks) else None
            sessions.append((block, following if following and following.kind == "text" else None))
        elif block.kind == "text":
            if n == 0 or blocks[n - 1].kind != "sh":
                failures.append(f"README.md:{block.line}: a text block must follow a sh block")
        elif block.kind == "json":
            try:
                json.loads(block.text)
            except ValueError as error:
                failures.append(f"README.md:{block.line}: not JSON: {error}")
        else:
            failures.append(f"README.md:{block.line}: block kind '{block.kind}' is not checked")
    if not sessions:
        failures.append("README.md holds no sh block")

    relative_build = os.path.relpath(build, source)
    with tempfile.TemporaryDirectory(prefix="tarnwick-readme-") as temp:
        temp = Path(temp)
        home = temp / "home"
        for folder in AGENT_FOLDERS:
            (home / folder).mkdir(parents=True)
        destdir = temp / "destdir"

        marker = "@@readme-block-{}@@"
        script = ["exec 2>&1", f"cd {json.dumps(str(source))}"]
        for n, (block, _) in enumerate(sessions):
            text = without_commands_run_elsewhere(block.text, source)
            if relative_build != "build/release":
                text = text.replace("build/release", relative_build)
            script.append(text)
            script.append(f"printf '%s %s\\n' '{marker.format(n)}' \"$?\"")
        (temp / "session.sh").write_text("\n".join(script) + "\n", encoding="utf-8")

        env = {
            "HOME": str(home),
            "DESTDIR": str(destdir),
            "PATH": f"{destdir}/usr/local/bin:/usr/bin:/bin",
            "LANG": "C.UTF-8",
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        run = subprocess.run(
            ["bash", "--noprofile", "--norc", str(temp / "session.sh")],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            env=env,
            timeout=600,
        )
        output = run.stdout.decode("utf-8", errors="replace").replace(str(home), SHOWN_HOME)

    rest = output
    for n, (block, shown) in enumerate(sessions):
        end = re.search(rf"^{re.escape(marker.format(n))} (\d+)\n", rest, re.M)
        if not end:
            failures.append(
                f"README.md:{block.line}: the session stopped here, or the block's output "
                f"does not end with a line feed; output from here on:\n{rest}")
            break
        printed, status = rest[: end.start()], int(end.group(1))
        rest = rest[end.end():]
        if shown is None:
            if status != 0:
                failures.append(
                    f"README.md:{block.line}: ended with status {status}:\n{printed}")
        elif printed != shown.text:
            diff = difflib.unified_diff(
                shown.text.splitlines(keepends=True), printed.splitlines(keepends=True),
                f"README.md:{shown.line}", "printed")
            failures.append(
                f"README.md:{block.line}: prints something else than shown:\n" + "".join(diff))

    for failure in failures:
        print(failure, end="\n\n")
    print(f"{len(sessions)} command blocks, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
