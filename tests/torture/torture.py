#!/usr/bin/env python3
"""Torture run: the real tool fetches loopback pages while the preloaded library makes one
allocation or system call fail, call by call.

For each page the tool first runs unfaulted under the library, which counts the calls of every
function it can fail. Then each call number N of each function is failed in turn (once, and
from N on), with each error that applies. Every run must end as one of:

  complete    exit 0, standard output exactly the unfaulted one, standard error empty
  clean stop  exit 1, standard output a prefix of the unfaulted one, standard error the failure
              report, "out of memory" or a TLS library loading stop
  write lost  a write to standard output whose reader has gone (EPIPE): exit 0, standard error
              empty, the output cut where that write failed
A write to standard output failing with any other error must end as a clean stop whose report
names that error, the output cut where it failed (nothing is written after a failed write).

Three outcomes are the C library's or the TLS library's own, counted apart and failing
nothing: a death inside getaddrinfo when one of its allocations fails (libc crash), a run that
waits forever in the TLS library's start-up, nested in itself, after one of its allocations
failed (tls hang), and the TLS library ending the process itself after one of its allocations
failed, by an assertion of its own or by a recursion that exhausts the stack (tls crash).
Anything else (a signal, another hang, exit 0 with other output, a report with exit 0, a fault that must be absorbed ending the run) counts as "other" and fails
the run. The https pages run in a private mount namespace whose CA places hold a test CA (needs
root and unshare).

  torture.py --build BUILD_DIR [--depth shallow|full] [--jobs N] [--report FILE]
"""

import argparse
import concurrent.futures
import errno
import json
import os
import re
import shutil
import signal
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

# The errors tried per function. None: the function has one way to fail (no result).
ERRORS = {
    "malloc": [None],
    "calloc": [None],
    "realloc": [None],
    "tls-alloc": [None],
    "recv": ["EINTR", "EAGAIN", "ECONNRESET", "EIO", "short"],
    "send": ["EINTR", "EAGAIN", "ECONNRESET", "EPIPE", "EIO", "short"],
    "connect": ["EINTR", "EAGAIN", "ECONNRESET"],
    "socket": ["EMFILE"],
    "getaddrinfo": ["EAI_AGAIN", "EAI_MEMORY", "EAI_SYSTEM"],
    "stat": ["EIO", "ENOMEM"],
    "fopen": ["EMFILE", "EIO"],
    "opendir": ["EMFILE", "ENOMEM"],
    "readdir": ["EIO"],
    "dlopen": [None],
    "stdout-write": ["EINTR", "EAGAIN", "EIO", "ENOSPC", "EPIPE", "short"],
    "stdin-read": ["EINTR", "EAGAIN", "EIO", "short"],
    "sock-read": ["EINTR", "EAGAIN", "ECONNRESET", "EIO", "short"],
    "sock-write": ["EINTR", "EAGAIN", "ECONNRESET", "EPIPE", "EIO", "short"],
    "resolver-alloc": [None],
}

# Faults the tool must absorb: the run still completes. A short transfer is no error; an
# interrupted recv, send or line read is repeated; a would-block send is retried; an
# interrupted connect has still made the connection.
MUST_COMPLETE = {
    ("recv", "EINTR"), ("send", "EINTR"), ("send", "EAGAIN"), ("connect", "EINTR"),
    ("stdin-read", "EINTR"),
}
# EINTR without end is a run of signals, each of which ends the program: never tried from N on.
REPEATED_FOREVER = {"EINTR"}

# Spread samples: the TLS library allocates about 230,000 times while it reads the CA bundle.
FULL_TLS_SAMPLE = 300
SHALLOW_SAMPLE = 6
SHALLOW_TLS_SAMPLE = 6
RUN_TIME_LIMIT = 60
# What the preloaded library logs around each getaddrinfo, beside the calls it failed.
RESOLVER_MARKERS = {"resolver-enter", "resolver-leave"}
# What it logs when a one-time initialisation of the TLS library nests in itself, and how long
# such a run is given to end on its own all the same before it is ended.
TLS_ONCE_NESTED = "tls-once-nested"
ONCE_MARKERS = {TLS_ONCE_NESTED, "once-nested"}
# What it logs when an allocation of the TLS library is made far deeper in the stack than the
# tool ever calls it: the library recursing on its own failure.
TLS_RECURSION = "tls-recursion"
HANG_GRACE = 3
# What such a library writes before it aborts on an assertion of its own.
TLS_OWN_ASSERTION = b"OpenSSL internal error: assertion failed"

REPORT_LAST_LINE = re.compile(rb"Error: unhandled exception: .* \[[A-Za-z]+\]\n\Z", re.S)


def spread(count, wanted):
    """Up to `wanted` call numbers from 1 to `count`, first and last included."""
    if count <= wanted:
        return list(range(1, count + 1))
    if wanted == 1:
        return [1]
    return sorted({1 + round(i * (count - 1) / (wanted - 1)) for i in range(wanted)})


# ---- the peers ----

def read_head(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = connection.recv(65536)
        if not piece:
            return None
        data += piece
    return data.split(b"\r\n", 1)[0]


class ScriptedServer(socketserver.ThreadingTCPServer):
    """Answers each request by its path with fixed bytes; keeps the connection unless told."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, routes):
        self.routes = routes
        super().__init__(("127.0.0.1", 0), ScriptedHandler)


class ScriptedHandler(socketserver.BaseRequestHandler):
    def handle(self):
        try:
            while True:
                line = read_head(self.request)
                if line is None:
                    return
                parts = line.split(b" ")
                path = parts[1].decode("latin-1") if len(parts) > 1 else ""
                answer, keep = self.server.routes.get(path, (b"HTTP/1.1 404 Not Found\r\n"
                                                             b"Content-Length: 0\r\n\r\n", True))
                self.request.sendall(answer)
                if not keep:
                    return
        except OSError:
            return


def chunked(body, size):
    out = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
    for at in range(0, len(body), size):
        piece = body[at:at + size]
        out += b"%x\r\n" % len(piece) + piece + b"\r\n"
    return out + b"0\r\n\r\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_certificates(directory):
    def openssl(*arguments):
        subprocess.run(["openssl", *arguments], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    ca, key = f"{directory}/ca.pem", f"{directory}/ca.key"
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-days", "2", "-subj", "/CN=Torture CA", "-keyout", key, "-out", ca)
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-subj", "/CN=localhost", "-keyout", f"{directory}/server.key",
            "-out", f"{directory}/server.csr")
    with open(f"{directory}/ext.cnf", "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", f"{directory}/server.csr", "-CA", ca, "-CAkey", key,
            "-set_serial", "2", "-days", "2", "-extfile", f"{directory}/ext.cnf",
            "-out", f"{directory}/server.pem")
    hashed = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", ca], check=True,
                            capture_output=True, text=True).stdout.strip()
    return ca, hashed


class Nginx:
    """nginx from the system on two loopback ports: plain and TLS, serving `root`."""

    def __init__(self, directory, root, certificate, key):
        self.plain, self.tls = free_port(), free_port()
        os.makedirs(f"{directory}/temp", exist_ok=True)
        user = "user root;\n" if os.geteuid() == 0 else ""
        temps = "".join(f"  {t}_temp_path {directory}/temp/{t};\n"
                        for t in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        config = (f"daemon off;\nworker_processes 2;\n{user}pid {directory}/nginx.pid;\n"
                  f"error_log {directory}/error.log;\nevents {{ worker_connections 1024; }}\n"
                  f"http {{\n  access_log off;\n  default_type text/html;\n{temps}"
                  f"  server {{ listen 127.0.0.1:{self.plain}; root {root}; }}\n"
                  f"  server {{ listen 127.0.0.1:{self.tls} ssl; root {root};\n"
                  f"    ssl_certificate {certificate}; ssl_certificate_key {key}; }}\n}}\n")
        with open(f"{directory}/nginx.conf", "w") as f:
            f.write(config)
        program = shutil.which("nginx") or "/usr/sbin/nginx"
        self.process = subprocess.Popen([program, "-p", f"{directory}/", "-e",
                                         f"{directory}/error.log", "-c",
                                         f"{directory}/nginx.conf"])
        for port in (self.plain, self.tls):
            while True:
                try:
                    socket.create_connection(("127.0.0.1", port)).close()
                    break
                except OSError:
                    if self.process.poll() is not None:
                        raise RuntimeError("nginx did not start")
                    time.sleep(0.05)

    def stop(self):
        self.process.terminate()
        self.process.wait()


# ---- one run of the tool ----

def stuck_in_tls_start_up(log):
    """Whether the preloaded library saw the TLS library's start-up nest in itself: a wait
    that never ends, inside the library."""
    if log is None:
        return False
    try:
        with open(log) as f:
            return TLS_ONCE_NESTED in f.read().splitlines()
    except FileNotFoundError:
        return False


def run_watched(command, data, env, log):
    """Runs the tool to its end, RUN_TIME_LIMIT at most; a run stuck in the TLS library's
    start-up is ended after HANG_GRACE seconds and marked as such."""
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env)
    started = time.monotonic()
    stuck_since = None
    while True:
        try:
            # The input goes with the first call only; later calls carry on with it.
            out, err = process.communicate(data, timeout=0.5)
            return {"rc": process.returncode, "out": out, "err": err}
        except subprocess.TimeoutExpired:
            data = None
        now = time.monotonic()
        if stuck_since is None and stuck_in_tls_start_up(log):
            stuck_since = now
        over = now - started > RUN_TIME_LIMIT
        if over or (stuck_since is not None and now - stuck_since > HANG_GRACE):
            process.kill()
            out, err = process.communicate()
            rc = "tls hang" if stuck_since is not None else "timeout"
            return {"rc": rc, "out": out, "err": err}

def run_tool(case, fault=None, counts=None):
    """Runs the tool on the case's URL; `fault` is (function, n, error, from_on)."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C",
           "LD_PRELOAD": case["preload"]}
    log = None
    if fault is not None:
        function, n, error, from_on = fault
        env["TORTURE_FAIL"] = ":".join([function, str(n)] + ([error] if error else []) +
                                       (["from"] if from_on else []))
        descriptor, log = tempfile.mkstemp(prefix="torture-log-")
        os.close(descriptor)
        env["TORTURE_LOG"] = log
    if counts is not None:
        env["TORTURE_COUNTS"] = counts
    outcome = run_watched([case["tool"]], case["url"].encode() + b"\n", env, log)
    outcome["injected"] = False
    outcome["died_in_resolver"] = False
    outcome["tls_recursion"] = False
    outcome["stdout_offset"] = None
    if log is not None:
        with open(log) as f:
            lines = f.read().splitlines()
        os.unlink(log)
        markers = [line for line in lines if line in RESOLVER_MARKERS]
        outcome["died_in_resolver"] = bool(markers) and markers[-1] == "resolver-enter"
        outcome["tls_recursion"] = TLS_RECURSION in lines
        lines = [line for line in lines if line not in
                 RESOLVER_MARKERS | ONCE_MARKERS | {TLS_RECURSION}]
        outcome["injected"] = bool(lines)
        offsets = [int(line.split()[1]) for line in lines if line.startswith("stdout-offset ")]
        if offsets:
            outcome["stdout_offset"] = offsets[0]
    return outcome


def clean_stop_text(err):
    if err == b"out of memory\n":
        return True
    if err.startswith(b"could not load: ") or err.startswith(b"could not import: "):
        return True
    lines = err.split(b"\n")
    return (REPORT_LAST_LINE.search(err) is not None and len(lines) >= 3 and
            lines[0].endswith(b" main"))


def stdout_outcome(reference, error, outcome):
    """A failed standard output write: nothing after it is written, so the output is the
    unfaulted one cut where it broke off; a gone reader leaves the run a success, any other
    error is reported at the end."""
    rc, out, err = outcome["rc"], outcome["out"], outcome["err"]
    if out != reference[:outcome["stdout_offset"]]:
        return "other"
    if error == "EPIPE":
        return "write lost" if rc == 0 and err == b"" else "other"
    last = ("Error: unhandled exception: Could not write to standard output: " +
            os.strerror(getattr(errno, error)) + " [InputOutput]\n").encode()
    return "clean stop" if rc == 1 and clean_stop_text(err) and err.endswith(last) else "other"


def classify(reference, fault, outcome):
    function, _, error, from_on = fault
    rc, out, err = outcome["rc"], outcome["out"], outcome["err"]
    complete = rc == 0 and out == reference and err == b""
    if complete:
        return "complete"
    must_complete = (not outcome["injected"] or error == "short" or
                     ((function, error) in MUST_COMPLETE and not from_on))
    if must_complete:
        return "other"
    if function == "stdout-write" and outcome["stdout_offset"] is not None:
        return stdout_outcome(reference, error, outcome)
    if rc == 1 and reference.startswith(out) and clean_stop_text(err):
        return "clean stop"
    if function == "tls-alloc" and (
            (rc == -signal.SIGABRT and TLS_OWN_ASSERTION in err) or
            (rc == -signal.SIGSEGV and outcome["tls_recursion"])):
        # Some TLS libraries end the process themselves when one of their allocations fails:
        # OpenSSL 3.5 and later on an assertion in their thread-local data, 3.6 by recording
        # the failure again and again until the stack runs out. Counted and shown apart, as
        # their own.
        return "tls crash"
    if rc == "tls hang":
        # Some TLS libraries wait forever on their own start-up when one of its allocations
        # fails (OpenSSL 3.5 and later): counted and shown, not the tool's doing. A hang
        # anywhere else is a timeout, and fails.
        return "tls hang"
    if (function == "resolver-alloc" and isinstance(rc, int) and rc < 0 and
            outcome["died_in_resolver"]):
        # The C library's resolver does not survive every failed allocation (it dies by
        # SIGSEGV or its own assertion before getaddrinfo returns): counted and shown, not
        # the tool's doing. A death after it has returned is the tool's, and fails.
        return "libc crash"
    return "other"


def plan(counts, depth, every=()):
    """The faults to try: (function, n, error, from_on). `every` lists the functions whose
    calls are all tried even in a shallow run."""
    faults = []
    for function, errors in ERRORS.items():
        count = counts.get(function, 0)
        if depth == "full" or function in every:
            wanted = FULL_TLS_SAMPLE if function == "tls-alloc" else count
        else:
            wanted = SHALLOW_TLS_SAMPLE if function == "tls-alloc" else SHALLOW_SAMPLE
        numbers = spread(count, wanted)
        lasting = [e for e in errors if e not in REPEATED_FOREVER and e != "short"] or [None]
        for i, n in enumerate(numbers):
            for error in errors:
                faults.append((function, n, error, False))
            # Shallow: from the first and the last call number on only.
            if depth == "full" or i in (0, len(numbers) - 1):
                faults.append((function, n, lasting[0], True))
    return faults


def torture_case(case, depth, jobs):
    """Counts, then fails each planned call; returns the tally and the odd runs."""
    descriptor, counts_file = tempfile.mkstemp(prefix="torture-counts-")
    os.close(descriptor)
    base = run_tool(case, counts=counts_file)
    with open(counts_file) as f:
        counts = {name: int(n) for name, n in (line.split() for line in f if line.strip())}
    os.unlink(counts_file)
    if base["rc"] != 0 or base["err"] != b"" or b"given url is: " not in base["out"]:
        return {"error": f"the unfaulted run failed: rc {base['rc']}\n" +
                         base["err"].decode("utf-8", "replace")}
    reference = base["out"]
    faults = plan(counts, depth, case.get("every", ()))
    for extra in case.get("extra", []):
        if extra not in faults:
            faults.append(extra)
    tally, odd, stops = {}, [], {}

    def one(fault):
        return fault, run_tool(case, fault)

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for fault, outcome in pool.map(one, faults):
            kind = classify(reference, fault, outcome)
            row = tally.setdefault(fault[0], {"complete": 0, "clean stop": 0, "write lost": 0,
                                              "libc crash": 0, "tls hang": 0, "tls crash": 0,
                                              "other": 0, "n": set()})
            row[kind] += 1
            row["n"].add(fault[1])
            if kind == "clean stop":
                last = outcome["err"].rstrip(b"\n").split(b"\n")[-1]
                key = fault[0] + ": " + last.decode("utf-8", "replace")[:100]
                stops[key] = stops.get(key, 0) + 1
            if kind == "other":
                odd.append({"fault": list(fault), "rc": str(outcome["rc"]),
                            "injected": outcome["injected"],
                            "err": outcome["err"][-600:].decode("utf-8", "replace"),
                            "out_size": len(outcome["out"]), "reference_size": len(reference)})
    for row in tally.values():
        row["n"] = len(row["n"])
    return {"counts": counts, "tally": tally, "odd": odd, "stops": stops, "runs": len(faults)}


# ---- cases in a private mount namespace ----

def namespace_problem():
    if os.geteuid() != 0:
        return "not root"
    if shutil.which("unshare") is None:
        return "unshare (util-linux) is not installed"
    probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    return "" if probe.returncode == 0 else "unshare -m failed: " + probe.stderr.decode()


def cover_places(case):
    """Inside the namespace: leave only the test CA where the tool looks for trusted CAs."""
    def sh(command):
        subprocess.run(["sh", "-c", "set -e\n" + command], check=True)
    bundle = "/etc/ssl/certs/ca-certificates.crt"
    scratch = case["scratch"]
    if case["trust"] == "bundle":
        if os.path.exists(bundle):
            sh(f"mount --bind '{case['ca']}' '{bundle}'")
        else:
            sh(f"mkdir -p /etc/ssl/certs; mount -t tmpfs tmpfs /etc/ssl/certs; "
               f"cp '{case['ca']}' '{bundle}'")
        return
    # Only the directory place: /etc seen through an overlay whose changes live in memory,
    # with the bundle files emptied and the hashed CA directory added.
    sh(f"mkdir -p '{scratch}/overlay'; mount -t tmpfs tmpfs '{scratch}/overlay'; "
       f"mkdir '{scratch}/overlay/upper' '{scratch}/overlay/work'; "
       f"mount -t overlay overlay -o lowerdir=/etc,upperdir='{scratch}/overlay/upper',"
       f"workdir='{scratch}/overlay/work' /etc")
    for place in ("/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/ca-bundle.pem",
                  "/etc/pki/tls/certs/ca-bundle.crt"):
        if os.path.lexists(place):
            sh(f"rm -f '{place}'")
    sh(f"mkdir -p /etc/pki/tls/certs; cp '{case['ca']}' /etc/pki/tls/certs/torture-ca.pem; "
       f"ln -s torture-ca.pem /etc/pki/tls/certs/{case['hash']}.0; "
       f"echo 'not a certificate' > /etc/pki/tls/certs/README")
    for place in ("/usr/share/ssl/certs/ca-bundle.crt",):
        if os.path.exists(place):
            sh(f"mount --bind /dev/null '{place}'")


def inside_namespace(arguments):
    case = json.loads(arguments.inside)
    cover_places(case)
    result = torture_case(case, arguments.depth, arguments.jobs)
    json.dump(result, sys.stdout)


def run_in_namespace(case, arguments):
    command = ["unshare", "-m", sys.executable, os.path.abspath(__file__), "--depth",
               arguments.depth, "--jobs", str(arguments.jobs), "--inside", json.dumps(case)]
    result = subprocess.run(command, capture_output=True)
    if result.returncode != 0:
        return {"error": "namespace run failed:\n" + result.stderr.decode("utf-8", "replace")}
    return json.loads(result.stdout)


# ---- main ----

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", help="build directory holding scrap and the library")
    parser.add_argument("--corpus", default=None, help="folder of saved pages")
    parser.add_argument("--depth", choices=["shallow", "full"],
                        default=os.environ.get("TORTURE_DEPTH", "shallow"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--report", help="also write the table to this file")
    parser.add_argument("--skip", action="store_true", help="report a skip (sanitized builds)")
    parser.add_argument("--inside", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.inside:
        inside_namespace(arguments)
        return 0
    if arguments.skip:
        print("torture: skipped: the sanitizers' own allocator cannot sit under the library")
        return 77
    if shutil.which("nginx") is None and not os.path.exists("/usr/sbin/nginx"):
        print("torture: skipped: nginx is not installed")
        return 77
    tool = os.path.join(arguments.build, "scrap")
    preload = os.path.join(arguments.build, "tests", "torture", "libtorture.so")
    corpus = arguments.corpus
    if corpus is None:  # the folder the build was configured with (SCRAP_CORPUS_DIR)
        with open(os.path.join(arguments.build, "CMakeCache.txt")) as cache:
            corpus = next((line.split("=", 1)[1].strip() for line in cache
                           if line.startswith("SCRAP_CORPUS_DIR:")), "")
    # Saved real pages where present; a small page of links in their place otherwise.
    fallback = b"<html><body>" + b"".join(
        b"<div class=d%d><p>text %d <a href='/%d'>a link</a></p></div>\n" % (i, i, i)
        for i in range(40)) + b"</body></html>\n"
    pages = {}
    for name in ("daringfireball-1.html", "001.html", "table-style-attributes.html",
                 "base-url.html"):
        path = os.path.join(corpus, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                pages[name] = f.read()
        else:
            pages[name] = fallback

    scratch = tempfile.mkdtemp(prefix="scrap-torture-")
    routes = {
        "/chunked": (chunked(pages["001.html"], 700), True),
        "/start": (b"HTTP/1.1 302 Found\r\nLocation: /moved\r\nContent-Length: 0\r\n\r\n", True),
        "/moved": (b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" %
                   len(pages["table-style-attributes.html"]) +
                   pages["table-style-attributes.html"], False),
    }
    scripted = ScriptedServer(routes)
    threading.Thread(target=scripted.serve_forever, daemon=True).start()
    www = os.path.join(scratch, "www")
    os.makedirs(www)
    for name, body in pages.items():
        with open(os.path.join(www, name), "wb") as f:
            f.write(body)
    ca, hashed = make_certificates(scratch)
    nginx = Nginx(scratch, www, f"{scratch}/server.pem", f"{scratch}/server.key")
    scripted_url = f"http://127.0.0.1:{scripted.server_address[1]}"
    base = {"tool": tool, "preload": preload, "scratch": scratch, "ca": ca, "hash": hashed}
    cases = [
        dict(base, name="counted", url=f"http://127.0.0.1:{nginx.plain}/daringfireball-1.html",
             extra=[("connect", 1, "EINTR", False)]),
        dict(base, name="chunked", url=f"{scripted_url}/chunked"),
        dict(base, name="redirect", url=f"{scripted_url}/start"),
        dict(base, name="https", url=f"https://localhost:{nginx.tls}/base-url.html",
             trust="bundle"),
        # Every allocation of the run, those of the directory listing among them.
        dict(base, name="ca-dir", url=f"https://localhost:{nginx.tls}/base-url.html",
             trust="directory", every=["malloc", "calloc", "realloc", "opendir", "readdir"]),
    ]
    problem = namespace_problem()
    results, failed = {}, False
    try:
        for case in cases:
            if "trust" in case:
                if problem:
                    print(f"torture: {case['name']}: skipped, no private mount namespace: "
                          f"{problem}")
                    continue
                results[case["name"]] = run_in_namespace(case, arguments)
            else:
                results[case["name"]] = torture_case(case, arguments.depth, arguments.jobs)
    finally:
        nginx.stop()
        scripted.shutdown()
        shutil.rmtree(scratch, ignore_errors=True)

    lines = [f"torture ({arguments.depth}): calls failed per function, over the pages "
             + ", ".join(results), "",
             f"{'function':<16}{'N tried':>9}{'complete':>10}{'clean stop':>12}"
             f"{'write lost':>12}{'libc crash':>12}{'tls hang':>10}{'tls crash':>11}"
             f"{'other':>7}"]
    total = {}
    for name, result in results.items():
        if "error" in result:
            print(f"torture: {name}: {result['error']}")
            failed = True
            continue
        for function, row in result["tally"].items():
            into = total.setdefault(function, {"n": 0, "complete": 0, "clean stop": 0,
                                               "write lost": 0, "libc crash": 0, "tls hang": 0,
                                               "tls crash": 0, "other": 0})
            for key in into:
                into[key] += row[key]
        for odd in result["odd"][:10]:
            print(f"torture: {name}: other outcome: {json.dumps(odd)}")
        failed = failed or bool(result["odd"])
    for function in ERRORS:
        row = total.get(function)
        if row is not None:
            lines.append(f"{function:<16}{row['n']:>9}{row['complete']:>10}"
                         f"{row['clean stop']:>12}{row['write lost']:>12}"
                         f"{row['libc crash']:>12}{row['tls hang']:>10}{row['tls crash']:>11}"
                         f"{row['other']:>7}")
    lines.append("")
    lines.append("calls of the unfaulted runs:")
    for name, result in results.items():
        if "counts" in result:
            lines.append(f"  {name}: " + ", ".join(f"{f} {n}" for f, n in result["counts"].items()
                                                   if n))
    stops = {}
    for result in results.values():
        for key, n in result.get("stops", {}).items():
            stops[key] = stops.get(key, 0) + n
    lines.append("")
    lines.append("clean stops by their last line:")
    lines.extend(f"{n:>7}  {key}" for key, n in sorted(stops.items()))
    runs = sum(r.get("runs", 0) for r in results.values())
    lines.append(f"{runs} runs")
    text = "\n".join(lines) + "\n"
    print(text, end="")
    if arguments.report:
        with open(arguments.report, "w") as f:
            f.write(text)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
