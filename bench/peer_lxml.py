#!/usr/bin/python3
"""Peer for the comparison: lxml alone. Reads a page on standard input and prints the href
of every "a" inside a "div", one per line, like pup 'div a attr{href}'.

    curl -s URL | /usr/bin/python3 peer_lxml.py
"""

import sys

import lxml.html


def print_div_links(root, out):
    """Prints the href of every "a" inside a "div" of an lxml tree (html5-parser's peer too)."""
    # Walking up from each link is linear in the tree; an XPath ancestor test or "//div//a"
    # takes minutes on the large page.
    for link in root.iter("a"):
        href = link.get("href")
        if href is not None and any(up.tag == "div" for up in link.iterancestors()):
            out.write(href)
            out.write("\n")


def main():
    data = sys.stdin.buffer.read()
    if not data.strip():
        return
    print_div_links(lxml.html.document_fromstring(data), sys.stdout)


if __name__ == "__main__":
    main()
