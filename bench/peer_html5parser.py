#!/usr/bin/python3
"""Peer for the comparison: html5-parser (an HTML5 parser in C that builds an lxml tree).
Reads a page on standard input and prints the href of every "a" inside a "div", one per
line, like pup 'div a attr{href}'.

    curl -s URL | /usr/bin/python3 peer_html5parser.py
"""

import sys

from html5_parser import parse

# The same walk as the lxml peer's, from this script's folder.
from peer_lxml import print_div_links


def main():
    data = sys.stdin.buffer.read()
    if not data.strip():
        return
    print_div_links(parse(data), sys.stdout)


if __name__ == "__main__":
    main()
