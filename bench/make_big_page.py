#!/usr/bin/env python3
"""Makes one large page from the corpus pages, the same bytes on every run.

The page is "<html><body>", then whole corpus pages in name order (starting over at the first
when the list runs out) until the size is reached, then "</body></html>". Only pages that
leave no element open are used, so that joining them never deepens the tree: the checker
program (page_closes, built beside the benchmarks) reads each page with the tool's own reader
and names the pages that qualify.

    make_big_page.py --checker BUILD/bench/page_closes --corpus PAGES --size 100M --out big.html
"""

import argparse
import pathlib
import subprocess
import sys

HEAD = b"<html><body>\n"
TAIL = b"</body></html>\n"


def parse_size(text):
    factors = {"K": 10**3, "M": 10**6, "G": 10**9}
    if text and text[-1].upper() in factors:
        return int(text[:-1]) * factors[text[-1].upper()]
    return int(text)


def closed_pages(checker, corpus):
    pages = sorted(p for p in corpus.iterdir() if p.is_file())
    result = subprocess.run([checker, *map(str, pages)], check=True, stdout=subprocess.PIPE)
    closed = set(result.stdout.decode().splitlines())
    return [p for p in pages if str(p) in closed], len(pages)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--checker", required=True, help="path of the page_closes program")
    parser.add_argument("--corpus", type=pathlib.Path, required=True,
                        help="folder of saved pages (the build's SCRAP_CORPUS_DIR)")
    parser.add_argument("--size", default="100M", help="at least this many bytes (K, M, G: powers of 1000)")
    parser.add_argument("--out", type=pathlib.Path, required=True)
    args = parser.parse_args()

    size = parse_size(args.size)
    pages, total = closed_pages(args.checker, args.corpus)
    if not pages:
        sys.exit("no corpus page leaves all its elements closed")
    contents = [p.read_bytes() for p in pages]
    written = 0
    with open(args.out, "wb") as out:
        out.write(HEAD)
        written += len(HEAD)
        index = 0
        while written + len(TAIL) < size:
            out.write(contents[index])
            out.write(b"\n")
            written += len(contents[index]) + 1
            index = (index + 1) % len(contents)
        out.write(TAIL)
        written += len(TAIL)
    print(f"{args.out}: {written} bytes from {len(pages)} of {total} pages", file=sys.stderr)


if __name__ == "__main__":
    main()
