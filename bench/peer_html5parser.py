#!/usr/bin/python3
"""Peer for the comparison: html5-parser (an HTML5 parser in C that builds an lxml tree).
Reads a page on standard input and prints the href of every "a" inside a "div", one per
line, like pup 'div a attr{href}'.

    curl -s URL | /usr/bin/python3 peer_html5parser.py
"""

import sys

from html5_parser import parse


def main():
    data = sys.stdin.buffer.read()
    if not data.strip():
        return
    root = parse(data)
    out = sys.stdout
    # Walking up from each link, as the lxml peer does.
    for link in root.iter("a"):
        href = link.get("href")
        if href is not None and any(up.tag == "div" for up in link.iterancestors()):
            out.write(href)
            out.write("\n")


if __name__ == "__main__":
    main()
