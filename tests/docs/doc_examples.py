#!/usr/bin/env python3
"""The documents cannot go stale: the fenced examples of README.md and
docs/*.md are run, and their links are followed.

    doc_examples.py examples BUILD_DIR SOURCE_DIR   run the command examples
    doc_examples.py links SOURCE_DIR                follow every relative link

The convention of the documents (every fenced block says which kind it is
by the word after its opening fence):

  console    A session: a line "$ command" (continued on the next line
             after a trailing backslash) is run, and the lines after it, up
             to the next "$ " line, are its output, compared line for line
             with standard output and standard error together (trailing
             blanks and trailing empty lines aside). A line "..." in the
             shown output stands for any number of lines. Each command
             must exit with status 0 (show a failure with "; echo $?").
  sh         Commands that run as one bash script (set -e, pipefail) and
             must exit with status 0; their output is not shown or checked.
  sh-norun   Commands shown but not run, because a test cannot do what
             they do: build or install the program (the build itself, an
             install into /usr/local), run the whole test suite or the
             benchmarks, build the site from the source tree (the test
             docs.site does) or open a browser, reach a cluster or GNU
             parallel, or read files the reader supplies (big.dat,
             requests.jsonl, data/*.dat).
  text, cpp, cmake, python, json
             Not commands: file contents, output alone, programs (the C++
             example is built and run by the install test).

A block without a word is an error, and so is a command of the program in
an indented (unfenced) code block, so a new example is never left
unchecked by accident. Each runnable block runs in a fresh temporary
folder that holds `examples/` (a copy of the source's) and every file of
`examples/` at its top level (so both `examples/line.dat` and `line.dat`
name a bundled example), with `build` a link to the build folder and the
build folder first on PATH (so `drelk` and `build/drelk` are the built
program). A block that uses `build/python` is skipped when the build has
no Python module (-DDRELK_PYTHON=OFF).

The links: every relative link [text](target) of README.md and docs/*.md
outside code must name a file that exists, and an anchor (#section) must
be a heading of that file whose anchor is the same on GitHub and in the
site that MkDocs builds (their rules for punctuation and hyphens differ,
so a heading such as "`--trust-region`" has two anchors and a link to it
would work in one of them only).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unicodedata

RUN = {"console", "sh"}
NOT_RUN = {"sh-norun", "text", "cpp", "cmake", "python", "json"}
TIMEOUT = 180  # seconds for one block (the Dask example starts a cluster)


def documents(source):
    docs = os.path.join(source, "docs")
    return [os.path.join(source, "README.md")] + sorted(
        os.path.join(docs, f) for f in os.listdir(docs) if f.endswith(".md"))


def blocks(path):
    """Every fenced block of a file: (line number, word, lines), the lines
    without the indentation of the opening fence (a block inside a list)."""
    out, lines = [], open(path, encoding="utf-8").read().split("\n")
    k = 0
    while k < len(lines):
        m = re.match(r"^( *)(```+)(.*)$", lines[k])
        if not m:
            k += 1
            continue
        indent, fence, word = len(m.group(1)), m.group(2), m.group(3).strip()
        start, body = k + 1, []
        k += 1
        while k < len(lines) and not re.match(r"^ *" + fence + r"\s*$", lines[k]):
            body.append(lines[k][indent:] if lines[k][:indent].strip() == "" else lines[k])
            k += 1
        if k == len(lines):
            raise SystemExit(f"{path}:{start}: a fenced block that is never closed")
        out.append((start, word, body))
        k += 1
    return out


def unfenced_commands(path):
    """Lines of indented code blocks that are commands of the program (a
    message such as "drelk: input error: ..." is output, not a command):
    an example outside a fence would never be run."""
    out, fence, blank = [], False, True
    for number, line in enumerate(open(path, encoding="utf-8").read().split("\n"), 1):
        if re.match(r"^ *```", line):
            fence = not fence
        elif not fence and re.match(r"^ {4,}(\$ )?(\S*/)?drelk\b(?!( [a-z]+)?:)", line) and blank:
            out.append(number)
        if not fence:
            blank = line.strip() == "" or (blank and line.startswith("    "))
    return out


def workplace(build, source):
    tmp = tempfile.mkdtemp(prefix="drelk-doc-")
    examples = os.path.join(source, "examples")
    shutil.copytree(examples, os.path.join(tmp, "examples"))
    for f in os.listdir(examples):
        src = os.path.join(examples, f)
        if os.path.isfile(src):
            shutil.copy(src, tmp)
    os.symlink(os.path.abspath(build), os.path.join(tmp, "build"))
    return tmp


def run(script, cwd, build, stop_at_error=True):
    env = dict(os.environ)
    env["PATH"] = os.path.abspath(build) + os.pathsep + env.get("PATH", "")
    shell = ["bash", "-o", "pipefail"] + (["-e"] if stop_at_error else [])
    p = subprocess.run(shell + ["-c", script], cwd=cwd, env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def session(body):
    """The commands of a console block with the output shown for each."""
    steps, k = [], 0
    while k < len(body):
        line = body[k]
        if not line.startswith("$ "):
            if line.strip():
                raise ValueError(f"output before the first command: {line!r}")
            k += 1
            continue
        command = [line[2:]]
        while command[-1].endswith("\\") and k + 1 < len(body):
            k += 1
            command.append(body[k])
        k += 1
        shown = []
        while k < len(body) and not body[k].startswith("$ "):
            shown.append(body[k])
            k += 1
        steps.append(("\n".join(command), shown))
    return steps


def matches(shown, got):
    """Line-for-line comparison; "..." stands for any run of lines."""
    shown = [s.rstrip() for s in shown]
    got = [g.rstrip() for g in got]
    while shown and not shown[-1]:
        shown.pop()
    while got and not got[-1]:
        got.pop()

    # reach[j]: the shown lines so far match the first j lines of output.
    reach = [True] + [False] * len(got)
    for s in shown:
        if s == "...":
            for j in range(1, len(got) + 1):
                reach[j] = reach[j] or reach[j - 1]
        else:
            reach = [False] + [reach[j] and got[j] == s for j in range(len(got))]
    return reach[len(got)]


def examples(build, source):
    failures, ran, skipped = [], 0, 0
    have_python = os.path.isdir(os.path.join(build, "python", "drelk"))
    for path in documents(source):
        name = os.path.relpath(path, source)
        for line in unfenced_commands(path):
            failures.append(f"{name}:{line}: a command in an indented block, which is never "
                            f"run: put it in a fenced block (console, sh or sh-norun)")
        for line, word, body in blocks(path):
            where = f"{name}:{line}"
            if word in NOT_RUN:
                continue
            if word not in RUN:
                failures.append(f"{where}: a fenced block must say what it is "
                                f"({', '.join(sorted(RUN | NOT_RUN))}), not {word!r}")
                continue
            text = "\n".join(body)
            if "build/python" in text and not have_python:
                skipped += 1
                print(f"{where}: skipped (no Python module in the build)")
                continue
            tmp = workplace(build, source)
            before = len(failures)
            try:
                if word == "sh":
                    status, out = run(text, tmp, build)
                    if status != 0:
                        failures.append(f"{where}: exit status {status}\n{text}\n--- output:\n{out}")
                else:
                    for command, shown in session(body):
                        status, out = run(command, tmp, build, stop_at_error=False)
                        if status != 0:
                            failures.append(f"{where}: exit status {status}\n$ {command}\n--- output:\n{out}")
                            break
                        if not matches(shown, out.split("\n")):
                            failures.append(f"{where}: the output differs from the one shown\n"
                                            f"$ {command}\n--- shown:\n" + "\n".join(shown) +
                                            f"\n--- got:\n{out}")
                            break
                ran += 1
                if len(failures) == before:
                    print(f"{where}: {word} ok")
            except (subprocess.TimeoutExpired, ValueError) as e:
                failures.append(f"{where}: {e}")
            finally:
                shutil.rmtree(tmp, ignore_errors=True)
    print(f"{ran} examples run, {skipped} skipped, {len(failures)} failed")
    return failures


def md_anchor(text):
    # Python-Markdown's toc extension (MkDocs): runs of hyphens and blanks
    # become one hyphen.
    text = unicodedata.normalize("NFKD", text).encode("ascii", "ignore").decode()
    text = re.sub(r"[^\w\s-]", "", text).strip().lower()
    return re.sub(r"[-\s]+", "-", text)


def gh_anchor(text):
    # GitHub: every blank becomes a hyphen, hyphens stay as they are.
    text = re.sub(r"[^\w\- ]", "", text.strip().lower())
    return text.replace(" ", "-")


def headings(path):
    out, fence = [], False
    for line in open(path, encoding="utf-8"):
        if re.match(r"^ *```", line):
            fence = not fence
        elif not fence:
            m = re.match(r"^#+ (.*)$", line)
            if m:
                out.append(m.group(1).replace("`", "").strip())
    return out


def links(source):
    failures, count = [], 0
    for path in documents(source):
        name = os.path.relpath(path, source)
        text = open(path, encoding="utf-8").read()
        text = re.sub(r"```.*?```", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
        text = re.sub(r"`[^`\n]*`", "", text)
        for m in re.finditer(r"\]\(([^)\s]+)\)", text):
            target = m.group(1)
            if re.match(r"^[a-z]+:", target):
                continue
            count += 1
            line = text.count("\n", 0, m.start()) + 1
            file, _, anchor = target.partition("#")
            full = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
            if not os.path.exists(full):
                failures.append(f"{name}:{line}: {target}: no such file")
                continue
            if anchor:
                hs = headings(full)
                md, gh = [md_anchor(h) for h in hs], [gh_anchor(h) for h in hs]
                if anchor not in md or anchor not in gh:
                    failures.append(f"{name}:{line}: {target}: no heading with this anchor "
                                    f"both on GitHub and in MkDocs")
            if path.startswith(os.path.join(source, "docs")) and not os.path.abspath(full).startswith(
                    os.path.join(os.path.abspath(source), "docs") + os.sep):
                failures.append(f"{name}:{line}: {target}: a page of docs/ links outside docs/, "
                                f"which the site does not hold")
    print(f"{count} links followed, {len(failures)} broken")
    return failures


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "examples":
        failures = examples(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "links":
        failures = links(sys.argv[2])
    else:
        sys.exit(__doc__)
    for f in failures:
        print("FAIL " + f, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
