#!/usr/bin/env python3
"""The example sessions of README.md and doc/scrap.1 are what the real tool prints: each one is
run again, against a page served on loopback where it fetches one, and compared line by line,
the trace lines' numbers included. In the manual page "..." stands for text cut short.

    doc_examples.py --tool build/release/scrap --source .           checks (the ctest)
    doc_examples.py --tool build/release/scrap --source . --write   puts the real sessions in

A session is a block whose first line starts with "$ ": a command, then what it printed. The
commands it knows: "./run.sh" or "scrap" (the prompt, then the line typed at it, then the
rest), "scrap </dev/null", and "echo $?" (the status of the command before).
"""

import argparse
import http.server
import pathlib
import re
import subprocess
import sys
import threading

# The address the documents show; the page is served on a free port and the output is compared
# with that port put back.
SHOWN = "127.0.0.1:8080"


class Page(http.server.BaseHTTPRequestHandler):
    body = b""

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(self.body)))
        self.end_headers()
        self.wfile.write(self.body)

    def log_message(self, *args):
        pass


class Document:
    """One file's session blocks, in the file's own escaping."""

    def __init__(self, path, kind, page_pattern):
        self.path, self.kind = path, kind
        self.lines = path.read_text(encoding="utf-8").split("\n")
        found = re.findall(page_pattern, "\n".join(self.lines), re.MULTILINE)
        # The page the document says its session was given.
        self.page = found[0] if len(found) == 1 else None
        self.blocks = []  # (first line index, end index) of each session's lines
        opening, closing = ("```", "```") if kind == "markdown" else (".EX", ".EE")
        start = None
        for number, line in enumerate(self.lines):
            if start is None and line.startswith(opening):
                start = number + 1
            elif start is not None and line.startswith(closing):
                if self.lines[start].startswith("$ "):
                    self.blocks.append((start, number))
                start = None

    def text(self, line):
        if self.kind == "markdown":
            return line
        out, rest = "", line
        while "\\" in rest:
            before, rest = rest.split("\\", 1)
            out += before
            escapes = {"-": "-", "e": "\\", "&": "", "\\": "\\"}
            if rest[:1] not in escapes:
                raise ValueError(f"{self.path}: unknown escape in {line!r}")
            out += escapes[rest[:1]]
            rest = rest[1:]
        return out + rest

    def source(self, text):
        if self.kind == "markdown":
            return text
        text = text.replace("\\", "\\e").replace("-", "\\-")
        return "\\&" + text if text[:1] in (".", "'") else text


def matches(shown, real):
    """Whether a document's line shows the real one: exact, or "..." standing for any text."""
    pieces = shown.split("...")
    if len(pieces) == 1:
        return shown == real
    if not (real.startswith(pieces[0]) and real.endswith(pieces[-1])):
        return False
    at, end = len(pieces[0]), len(real) - len(pieces[-1])
    for piece in pieces[1:-1]:
        at = real.find(piece, at, end)
        if at < 0:
            return False
        at += len(piece)
    return at <= end


def run(tool, stdin):
    result = subprocess.run([tool], input=stdin, capture_output=True, timeout=60)
    return result.stdout.decode(), result.stderr.decode(), result.returncode


def replay(tool, shown, page, port):
    """The session as the real tool gives it, for the one a document shows (plain lines)."""
    real, status = [], None
    index = 0
    while index < len(shown):
        line = shown[index]
        if not line.startswith("$ "):
            raise ValueError(f"expected a command, found {line!r}")
        command = line[2:]
        real.append(line)
        index += 1
        if command in ("./run.sh", "scrap"):
            # The prompt, then the line typed at it.
            if page is None:
                raise ValueError("an interactive session needs the page the document names")
            typed = shown[index + 1] if index + 1 < len(shown) else ""
            if SHOWN not in typed:
                raise ValueError(f"the typed URL {typed!r} is not at {SHOWN}")
            out, err, status = run(tool, typed.replace(SHOWN, f"127.0.0.1:{port}").encode() + b"\n")
            out = out.replace(f"127.0.0.1:{port}", SHOWN)
            prompt, _, rest = out.partition("\n")
            printed = [prompt, typed] + (rest + err).split("\n")[:-1]
        elif command == "scrap </dev/null":
            out, err, status = run(tool, b"")
            printed = (out + err).split("\n")[:-1]
        elif command == "echo $?":
            printed = [str(status)]
        else:
            raise ValueError(f"unknown command {command!r}")
        real += printed
        # The document's lines for this command: up to the next command.
        following = index
        while following < len(shown) and not shown[following].startswith("$ "):
            following += 1
        index = following
    return real


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--source", required=True, type=pathlib.Path)
    parser.add_argument("--write", action="store_true")
    args = parser.parse_args()

    documents = [
        Document(args.source / "README.md", "markdown", r"^\(The page served was `([^`]*)`\.\)$"),
        Document(args.source / "doc" / "scrap.1", "man", r"^The page\n\.B (.*)$"),
    ]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    failed = 0
    checked = 0
    updated = 0
    try:
        for document in documents:
            if not document.blocks:
                print(f"FAILED {document.path}: no example session found")
                failed += 1
            changed = False
            for start, end in reversed(document.blocks):
                shown = [document.text(line) for line in document.lines[start:end]]
                Page.body = document.text(document.page or "").encode()
                real = replay(args.tool, shown, document.page and Page.body.decode(), port)
                checked += 1
                same = len(shown) == len(real) and all(map(matches, shown, real))
                if same:
                    continue
                where = f"{document.path}:{start + 1}"
                if args.write:
                    kept = [document.lines[start + i] if len(shown) == len(real) and
                            matches(shown[i], line) else document.source(line)
                            for i, line in enumerate(real)]
                    document.lines[start:end] = kept
                    changed = True
                    updated += 1
                    print(f"updated {where}")
                    continue
                failed += 1
                print(f"FAILED {where}: the session differs from the real tool's; it prints")
                print("\n".join(real))
                print(f"(fix with: {sys.argv[0]} --tool TOOL --source SOURCE --write)")
            if changed:
                document.path.write_text("\n".join(document.lines), encoding="utf-8")
    finally:
        server.shutdown()
    if not failed:
        print(f"{checked} example sessions checked, {updated} updated" if args.write
              else f"{checked} example sessions are the tool's own")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
