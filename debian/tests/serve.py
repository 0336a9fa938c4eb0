#!/usr/bin/python3
"""Serves the current directory on 127.0.0.1 with Python's http.server, on a port the system
picks; prints that port first, on a line of its own."""

import http.server

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                         http.server.SimpleHTTPRequestHandler)
print(server.server_address[1], flush=True)
server.serve_forever()
