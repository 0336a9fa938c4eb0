#!/usr/bin/python3
"""Peer for the comparison: BeautifulSoup on the lxml back end. Reads a page on standard
input and prints the href of every "a" inside a "div", one per line, like
pup 'div a attr{href}'.

    curl -s URL | /usr/bin/python3 peer_bs4.py
"""

import sys

from bs4 import BeautifulSoup


def main():
    soup = BeautifulSoup(sys.stdin.buffer.read(), "lxml")
    out = sys.stdout
    for link in soup.select("div a[href]"):
        out.write(link["href"])
        out.write("\n")


if __name__ == "__main__":
    main()
