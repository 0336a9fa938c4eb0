#!/usr/bin/python3
"""Checks make_big_page.py with the real reader behind its checker: only pages that leave
no element open (and do not end the body early) are joined, in name order, the same bytes on
every run.

    make_big_page_test.py PAGE_CLOSES_PROGRAM
"""

import pathlib
import subprocess
import sys
import tempfile

PAGES = {
    "a.html": b"<div><a href=x>1</a></div>",
    "b.html": b"<p>open <div>never closed",
    "c.html": b"<ul><li>one<li>two</ul>",  # the second li skips </ul>: the list stays open
    "d.html": b"<table><tr><td>1</td></tr></table><br>",
    "e.html": b"</body><i>after a stray end tag</i>",
    "f.html": b"<div>cut\0</div>",
}


def main():
    checker = sys.argv[1]
    script = pathlib.Path(__file__).with_name("make_big_page.py")
    with tempfile.TemporaryDirectory() as work:
        corpus = pathlib.Path(work) / "corpus"
        corpus.mkdir()
        for name, data in PAGES.items():
            (corpus / name).write_bytes(data)
        outputs = []
        for run in range(2):
            out = pathlib.Path(work) / f"big{run}.html"
            subprocess.run([sys.executable, script, "--checker", checker, "--corpus", corpus,
                            "--size", "150", "--out", out], check=True, stderr=subprocess.DEVNULL)
            outputs.append(out.read_bytes())
    expected = (b"<html><body>\n" + (PAGES["a.html"] + b"\n" + PAGES["d.html"] + b"\n") * 2 +
                b"</body></html>\n")
    if outputs[0] != expected or outputs[1] != expected:
        sys.exit(f"unexpected page:\n{outputs[0]!r}\nwanted:\n{expected!r}")


if __name__ == "__main__":
    main()
