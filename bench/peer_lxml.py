#!/usr/bin/python3
"""Peer for the comparison: lxml alone. Reads a page on standard input and prints the href
of every "a" inside a "div", one per line, like pup 'div a attr{href}'.

    curl -s URL | /usr/bin/python3 peer_lxml.py
"""

import sys

import lxml.html


def main():
    data = sys.stdin.buffer.read()
    if not data.strip():
        return
    root = lxml.html.document_fromstring(data)
    out = sys.stdout
    for link in root.xpath("//a[@href][ancestor::div]"):
        out.write(link.get("href"))
        out.write("\n")


if __name__ == "__main__":
    main()
