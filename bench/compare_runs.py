#!/usr/bin/env python3
"""The measuring half of compare.sh: runs the tool and its peers side by side, in rounds
that alternate the commands (the order rotates every round), and prints the medians of wall
time and peak resident memory with each peer's ratio to the tool, and whether each goal is
met; draws the large-page table as an SVG bar chart with gnuplot. compare.sh sets up the
server, the pages and the builds, then calls this.
"""

import argparse
import json
import math
import os
import pathlib
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024

# Every command of the tables by its short id, with the label the tables show.
LABELS = {
    "tool": "scrap (the tool)",
    "startup": "scrap, empty input (start-up alone)",
    "startup_floor": "startup_floor (dlopen, init, context, the same CA bundle)",
    "fetch_floor": "curl -o /dev/null (fetch floor)",
    "write_floor": "replay_lines (write floor)",
    "print_floor": "replay_lines --prints",
    "print_floor_walled": "replay_lines --prints --walls (behind the tool's sandbox)",
    "tool_pipe": "scrap | cat > /dev/null",
    "print_floor_pipe": "replay_lines --prints | cat > /dev/null",
    "pup_href": "curl | pup 'div a attr{href}'",
    "pup": "curl | pup 'div a' (markup of each)",
    "cheerio": "curl | node cheerio, $('div a[href]') hrefs",
    "htmlparser2": "curl | node htmlparser2, hrefs of a under an open div (no tree)",
    "gumbo": "curl | gumbo (C), tree walk, hrefs of a inside a div",
    "lxml": "curl | python3 lxml, hrefs of a inside a div",
    "html5parser": "curl | python3 html5-parser, lxml tree, hrefs of a inside a div",
    "bs4": "curl | python3 bs4+lxml, select('div a[href]') hrefs",
    "tool_https": "scrap over https",
    "curl_https": "curl -o /dev/null over https",
    "fetch": "fetch_body (the tool's client)",
    "curl_keep": "curl -o FILE on tmpfs (keeps the body)",
    "curl_drop": "curl -o /dev/null (keeps nothing, for information)",
    "gone_head": "scrap | head -c 10",
    "gone_at_once": "scrap | true (reader gone before the first line)",
}
FLOORS = ("startup_floor", "fetch_floor", "write_floor", "print_floor", "print_floor_walled",
          "print_floor_pipe")
# The peers, in the order of the tables; each does the tool's first rule (every "a" inside a
# "div", its href) the way a user of that library would write it.
PEERS = ("pup_href", "pup", "cheerio", "htmlparser2", "gumbo", "lxml", "html5parser", "bs4")

# Every goal, in one table: the bound each is held to.
GOALS = {
    "startup_over_floor": 1.1,   # empty input: at most this times the bare start-up program
    "page_over_floors": 1.1,     # corpus page: at most this times start-up + fetch + print floors
    "big_over_print_floor": 1.05,  # large page to /dev/null: at most this times the print floor
    "pipe_over_print_floor": 1.15,  # large page through cat: the same, both through cat
    "big_rss_over_page": 2.5,    # large page: peak RSS at most this times the page size
    "reader_gone_seconds": 1.0,  # nested page, reader gone: the run ends within this time
    "fetch_over_keep": 1.1,      # 1 GB fetch: wall time at most this times curl -o FILE
    "fetch_rss_over_body": 1.1,  # 1 GB fetch: peak RSS at most this times the body...
    "fetch_rss_slack_mib": 16,   # ...plus this many MiB
    "reader_over_libxml": 6,     # reader speed: at least this times libxml2's
    "tree_bytes_per_byte": 1.0,  # tree memory: at most this many bytes per page byte
}


def python_candidates():
    """Every python3 on PATH in order, then the system's own and the one running this."""
    found = []
    folders = os.environ.get("PATH", "").split(os.pathsep)
    for path in [os.path.join(f or ".", "python3") for f in folders] + ["/usr/bin/python3",
                                                                       sys.executable]:
        real = os.path.realpath(path)
        if os.access(path, os.X_OK) and real not in (os.path.realpath(p) for p in found):
            found.append(path)
    return found


# What each Python peer must import, and the Debian package that brings it.
PEER_IMPORTS = {
    "lxml": ("import lxml.html", "python3-lxml"),
    "bs4": ('import bs4; bs4.BeautifulSoup("<p>", "lxml")', "python3-bs4"),
    "html5parser": ("import html5_parser", "python3-html5-parser"),
}
# Debian's Node.js modules live here; a Node.js from elsewhere does not look there itself.
NODE_PATH = "/usr/share/nodejs"
NODE_MODULES = {"cheerio": "node-cheerio", "htmlparser2": "node-htmlparser2"}


def peer_pythons():
    """Peer -> the first python3 (PATH order, then the system's) in which its modules import,
    or None; and what was tried. A python3 first on PATH, a virtual environment's say, need
    not have the modules that the system's packages put beside its own interpreter."""
    tried = python_candidates()
    found = {}
    for peer, (code, _) in PEER_IMPORTS.items():
        found[peer] = None
        for path in tried:
            result = subprocess.run([path, "-c", code], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if result.returncode == 0:
                found[peer] = path
                break
    return found, tried


def gnu_time():
    """GNU time, for the peak RSS of each run; the shell's own time keyword reports none."""
    for path in (shutil.which("time"), "/usr/bin/time"):
        if path:
            result = subprocess.run([path, "--version"], stdin=subprocess.DEVNULL,
                                    capture_output=True)
            if b"GNU" in result.stdout + result.stderr:
                return path
    sys.exit("compare: GNU time is needed for the peak RSS of each run (Debian package time)")


PYTHONS, PYTHONS_TRIED = peer_pythons()
NODE = shutil.which("node") or shutil.which("nodejs")
TIME = gnu_time()


def run_timed(command, rss_file):
    """Wall seconds, peak resident KiB (largest single process) and exit status of one run."""
    wrapped = [TIME, "-f", "%M", "-o", rss_file, "bash", "-o", "pipefail", "-c", command]
    start = time.perf_counter()
    result = subprocess.run(wrapped, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    rss = 0
    try:
        lines = pathlib.Path(rss_file).read_text().split()
        rss = int(lines[-1]) if lines else 0
    except (OSError, ValueError):
        pass
    return wall, rss, result.returncode, result.stderr.decode(errors="replace")[-300:]


def measure(commands, rounds):
    """commands: list of (id, shell command). Returns id -> dict of medians."""
    samples = {name: [] for name, _ in commands}
    failures = {}
    with tempfile.NamedTemporaryFile(prefix="rss") as rss:
        for round_index in range(rounds):
            shift = round_index % len(commands)
            for name, command in commands[shift:] + commands[:shift]:
                wall, kib, status, err = run_timed(command, rss.name)
                if status != 0:
                    failures[name] = f"exit {status}: {err.strip().splitlines()[-1] if err.strip() else ''}"
                samples[name].append((wall, kib))
    result = {}
    for name, runs in samples.items():
        result[name] = {
            "wall": statistics.median(w for w, _ in runs),
            "rss_mib": statistics.median(k for _, k in runs) / 1024,
            "failed": failures.get(name),
            "command": dict(commands)[name],
        }
    return result


def output_bytes(command):
    """Bytes a command writes to standard output, from one run of its own; None if it failed."""
    result = subprocess.run(["bash", "-o", "pipefail", "-c", f"{command} | wc -c"],
                            stdin=subprocess.DEVNULL, capture_output=True)
    try:
        return int(result.stdout.split()[0]) if result.returncode == 0 else None
    except (IndexError, ValueError):
        return None


def verdict(ok):
    return "met" if ok else "NOT met"


class Report:
    def __init__(self):
        self.text = []
        self.md = []

    def table(self, title, results, tool_id, order, bundles, outputs=None):
        """bundles: command id -> the CA certificates that command loads; outputs: command id
        -> bytes it writes (left empty where not known)."""
        outputs = outputs or {}
        self.text.append(f"\n== {title}")
        self.md.append(f"\n**{title}**\n")
        self.md.append("| command | CA certificates loaded | median wall (s) | peak RSS (MiB) | ratio to tool (time) | ratio to tool (RSS) | output (MB) |")
        self.md.append("|---|---|---:|---:|---:|---:|---:|")
        tool = results[tool_id]
        self.text.append(f"{'command':<66} {'wall s':>9} {'RSS MiB':>9} {'t/tool':>7} {'m/tool':>7} {'out MB':>8}  CA certificates")
        for key in order:
            if key not in results:
                continue
            r = results[key]
            name = LABELS[key]
            t_ratio = r["wall"] / tool["wall"] if tool["wall"] else float("nan")
            m_ratio = r["rss_mib"] / tool["rss_mib"] if tool["rss_mib"] else float("nan")
            note = f"  (FAILED: {r['failed']})" if r["failed"] else ""
            bundle = bundles.get(key, "none")
            out = outputs.get(key)
            out_text = "" if out is None else f"{out / 1e6:.{1 if out >= 100_000 else 3}f}"
            self.text.append(f"{name:<66} {r['wall']:9.3f} {r['rss_mib']:9.1f} {t_ratio:7.2f} {m_ratio:7.2f} {out_text:>8}  {bundle}{note}")
            cell = name.replace("|", "\\|")
            self.md.append(f"| {cell}{' (failed)' if r['failed'] else ''} | {bundle} | {r['wall']:.3f} | {r['rss_mib']:.1f} | {t_ratio:.2f} | {m_ratio:.2f} | {out_text} |")

    def goals(self, lines):
        self.md.append("")
        for text, ok in lines:
            self.text.append(f"  goal: {text}: {verdict(ok)}")
            self.md.append(f"- {text}: **{verdict(ok)}**")
        self.md.append("")

    def note(self, text):
        self.text.append(text)
        self.md.append(text)


def unavailable_peers():
    """Peer name -> why it cannot run here. Checked before any timing, so that a missing
    module shows as one clear line instead of a row of failed runs."""
    missing = {}
    if not shutil.which("pup"):
        missing["pup"] = "pup is not installed"
    for peer, (code, package) in PEER_IMPORTS.items():
        if PYTHONS[peer] is None:
            missing[peer] = (f"no python3 here runs {shlex.quote(code)} (tried "
                             f"{', '.join(PYTHONS_TRIED)}; Debian package {package})")
    for peer, package in NODE_MODULES.items():
        if NODE is None:
            missing[peer] = "Node.js is not installed (Debian package nodejs)"
            continue
        result = subprocess.run([NODE, "-e", f"require('{peer}')"], stdin=subprocess.DEVNULL,
                                capture_output=True, env={**os.environ, "NODE_PATH": NODE_PATH})
        if result.returncode != 0:
            missing[peer] = f"Node.js finds no {peer} in {NODE_PATH} (Debian package {package})"
    if not shutil.which("gnuplot"):
        missing["gnuplot"] = "gnuplot is not installed"
    return missing


def whole_run(args, report, title, url, page_path, rounds, missing, https_url=None,
              startup=False, pipes=False):
    """The tool's whole run against its floors and the peers doing the same selection on one
    URL. Returns the results, the tool's, the goals, the page size, the row order and the
    output bytes of each row."""
    saved = pathlib.Path(args.work) / (pathlib.Path(page_path).name + ".out")
    with open(saved, "wb") as out:
        subprocess.run([args.tool], input=(url + "\n").encode(), stdout=out,
                       stderr=subprocess.DEVNULL)
    q = shlex.quote
    bench = pathlib.Path(args.bench_dir)
    curl = f"curl -s {q(url)}"
    node = f"NODE_PATH={q(NODE_PATH)} {q(str(NODE))} --max-old-space-size=16384"
    tool_run = f"printf '%s\\n' {q(url)} | {q(args.tool)}"
    prints = f"{q(args.replay)} --prints {q(str(saved))}"
    # (id, command, peer it needs or None, CA certificates it loads)
    rows = [
        ("tool", f"{tool_run} > /dev/null", None, args.bundle_label),
    ]
    if startup:
        # Standard input ends before a URL: the tool loads the TLS library and the CA bundle,
        # prints the prompt and stops with status 1. That is the fixed cost of every run; the
        # bare program beside it makes the same library calls on the same bundle.
        rows += [
            ("startup", f"{q(args.tool)} < /dev/null > /dev/null 2>&1; test $? -eq 1", None,
             args.bundle_label),
            ("startup_floor", f"{q(args.startup_floor)} {q(args.bundle)}", None,
             args.bundle_label),
        ]
    rows += [
        ("fetch_floor", f"curl -s -o /dev/null {q(url)}", None, "none"),
        ("write_floor", f"{q(args.replay)} {q(str(saved))} > /dev/null", None, "none"),
        ("print_floor", f"{prints} > /dev/null", None, "none"),
        # The same writes behind the tool's Landlock ruleset and system-call filter: the tool
        # over this row is the tool over its floor with the walls' price taken out.
        ("print_floor_walled", f"{q(args.replay)} --prints --walls {q(str(saved))} > /dev/null",
         None, "none"),
    ]
    if pipes:
        # Through a pipe the reader wakes for what each write hands it, so the cost of every
        # line shows twice.
        rows += [
            ("tool_pipe", f"{tool_run} | cat > /dev/null", None, args.bundle_label),
            ("print_floor_pipe", f"{prints} | cat > /dev/null", None, "none"),
        ]
    # Each peer as the command whose standard output is its result.
    peers = {
        "pup_href": f"{curl} | pup 'div a attr{{href}}'",
        "pup": f"{curl} | pup 'div a'",
        "cheerio": f"{curl} | {node} {q(str(bench / 'peer_cheerio.js'))}",
        "htmlparser2": f"{curl} | {node} {q(str(bench / 'peer_htmlparser2.js'))}",
        "gumbo": f"{curl} | {q(str(args.gumbo))}",
    }
    for peer, script in (("lxml", "peer_lxml.py"), ("html5parser", "peer_html5parser.py"),
                         ("bs4", "peer_bs4.py")):
        peers[peer] = f"{curl} | {q(str(PYTHONS[peer]))} {q(str(bench / script))}"
    need = {"pup_href": "pup", "pup": "pup"}
    rows += [(key, f"{peers[key]} > /dev/null", need.get(key, key), "none") for key in PEERS]
    if https_url:
        # curl is given the very file the tool loads, so both parse the same certificates.
        rows += [
            ("tool_https", f"printf '%s\\n' {q(https_url)} | {q(args.tool)} > /dev/null", None,
             args.bundle_label),
            ("curl_https",
             f"curl -s --cacert {q(args.bundle)} -o /dev/null {q(https_url)}", None,
             f"{args.bundle_label}, by --cacert"),
        ]
    commands = []
    for key, command, peer, _ in rows:
        if peer in missing:
            report.note(f"\nrow left out, peer unavailable: {LABELS[key]}: {missing[peer]}")
            print(f"warning: peer unavailable, row left out: {LABELS[key]}: {missing[peer]}", file=sys.stderr)
        else:
            commands.append((key, command))
    bundles = {key: bundle for key, _, _, bundle in rows}
    results = measure(commands, rounds)
    order = [key for key, _ in commands]
    page_bytes = os.path.getsize(page_path)
    out_bytes = saved.stat().st_size
    outputs = {key: out_bytes for key in ("tool", "write_floor", "print_floor",
                                          "print_floor_walled", "tool_pipe", "print_floor_pipe",
                                          "tool_https")}
    for key in order:
        if key in peers:
            outputs[key] = output_bytes(peers[key])
    report.table(f"{title}: {page_bytes / 1e6:.2f} MB page, output {out_bytes / 1e6:.1f} MB, "
                 f"{rounds} alternating rounds", results, "tool", order, bundles, outputs)
    tool = results["tool"]
    goals = []
    bare, walled = results["print_floor"]["wall"], results["print_floor_walled"]["wall"]
    report.note(f"\nThe walls' price on the output: the print floor takes {walled:.3f} s behind the "
                f"tool's sandbox and {bare:.3f} s without, {walled / bare:.2f} x; the tool takes "
                f"{tool['wall'] / walled:.2f} x the floor behind the same walls.")
    if startup:
        alone = results["startup"]["wall"]
        floor = results["startup_floor"]["wall"]
        report.note(f"\nStart-up alone (TLS library and CA bundle, no fetch) takes {alone:.3f} s, "
                    f"{alone / tool['wall']:.2f} of the tool's whole run on this page; the bare "
                    f"program making the same library calls takes {floor:.3f} s.")
        bound = GOALS["startup_over_floor"]
        goals.append((f"start-up within {bound} x the bare program's: {alone:.3f} s vs "
                      f"{floor:.3f} s = {alone / floor:.2f} x",
                      alone <= bound * floor and not results["startup_floor"]["failed"]))
        floors = floor + results["fetch_floor"]["wall"] + results["print_floor"]["wall"]
        bound = GOALS["page_over_floors"]
        goals.append((f"tool within {bound} x (start-up floor + fetch floor + print floor): "
                      f"{tool['wall']:.3f} s vs {floors:.3f} s = {tool['wall'] / floors:.2f} x",
                      tool["wall"] <= bound * floors and not tool["failed"]))
    if pipes:
        for key, floor_key, bound_key, how in (
                ("tool", "print_floor", "big_over_print_floor", "to /dev/null"),
                ("tool_pipe", "print_floor_pipe", "pipe_over_print_floor", "through | cat")):
            ours, floor = results[key]["wall"], results[floor_key]["wall"]
            bound = GOALS[bound_key]
            goals.append((f"tool {how} within {bound} x the print floor {how}: {ours:.3f} s vs "
                          f"{floor:.3f} s = {ours / floor:.2f} x",
                          ours <= bound * floor and not results[key]["failed"]))
        for key in PEERS:
            if key not in results:
                report.note(f"(goal against {LABELS[key]} not measured: the peer is unavailable)")
                continue
            peer = results[key]
            ratio = peer["wall"] / tool["wall"]
            text = f"tool ahead of {LABELS[key]}: the peer takes {ratio:.2f} x the tool's time"
            ahead = tool["wall"] < peer["wall"] and not tool["failed"]
            printed = outputs.get(key)
            if not ahead and printed is not None and printed < out_bytes:
                text += (f"; it prints {printed / 1e6:.1f} MB (the hrefs alone) where the tool "
                         f"prints {out_bytes / 1e6:.1f} MB (the trace of every candidate)")
            goals.append((text, ahead))
    return results, tool, goals, page_bytes, order


def reader_gone(args, report, url, rounds):
    """A page whose trace is far larger than anyone reads (links nested in links inside nested
    contexts), with a reader that goes early: once a write has failed, nothing more is built."""
    q = shlex.quote
    tool_run = f"printf '%s\\n' {q(url)} | {q(args.tool)}"
    commands = [("gone_head", f"{tool_run} | head -c 10 > /dev/null"),
                ("gone_at_once", f"{tool_run} | true")]
    results = measure(commands, rounds)
    page_bytes = os.path.getsize(args.nested)
    report.table(f"Reader gone early: {page_bytes / 1e3:.1f} KB page of nested links, "
                 f"{rounds} alternating rounds", results, "gone_head",
                 [key for key, _ in commands], {key: args.bundle_label for key, _ in commands})
    bound = GOALS["reader_gone_seconds"]
    report.goals([(f"{LABELS[key]} ends within {bound:g} s: {results[key]['wall']:.3f} s",
                   results[key]["wall"] <= bound and not results[key]["failed"])
                  for key, _ in commands])


def gnuplot_text(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_chart(results, order, tool_id, title, svg_path, work):
    """A horizontal bar chart of each command's median wall time relative to the tool's, on a
    log scale (the rows span three orders of magnitude), floors in their own colour."""
    tool_wall = results[tool_id]["wall"]
    rows = [(key, results[key]["wall"] / tool_wall) for key in order]
    low = 10 ** math.floor(math.log10(min(r for _, r in rows) / 1.5))
    high = 10 ** math.ceil(math.log10(max(r for _, r in rows) * 2.5))
    kinds = {tool_id: 0, "tool_pipe": 0}
    data = []
    for index, (key, ratio) in enumerate(rows):
        kind = kinds.get(key, 1 if key in FLOORS else 2)
        data.append(f"{index} {ratio:.6g} {kind}")
    tics = ", ".join(f"{gnuplot_text(LABELS[key])} {-index}" for index, (key, _) in enumerate(rows))
    height = 140 + 38 * len(rows)
    # A legend of our own along the bottom edge: gnuplot's key lays out keyentry rows unevenly.
    legend = []
    for number, (x, colour, text) in enumerate(((0.24, "#1f4e9a", "the tool"),
                                                (0.42, "#9a9a9a", "floor (fetch or writes alone)"),
                                                (0.80, "#e07b24", "peer")), start=1):
        legend.append(f"set object {number} rect from screen {x}, screen {10 / height:.4f} to "
                      f"screen {x + 0.02}, screen {24 / height:.4f} fillcolor rgb \"{colour}\" "
                      f"fillstyle solid noborder")
        legend.append(f"set label {number} {gnuplot_text(text)} at screen {x + 0.027}, "
                      f"screen {17 / height:.4f} left")
    legend_text = "\n".join(legend)
    script = f"""set terminal svg size 900,{height} dynamic font "sans,13" background rgb "white"
set output {gnuplot_text(str(svg_path))}
set termoption noenhanced
set title {gnuplot_text(title)}
set xlabel "median wall time relative to the tool (log scale)"
set logscale x
set xrange [{low}:{high}]
set yrange [{-len(rows) + 0.4}:0.6]
set ytics ({tics}) nomirror
set xtics nomirror
set grid xtics
set border 3
set bmargin 6
unset key
set style fill solid 0.85 noborder
set arrow from 1, graph 0 to 1, graph 1 nohead dashtype 2 linecolor rgb "#333333"
{legend_text}
$data << EOD
{chr(10).join(data)}
EOD
colour(k) = k == 0 ? 0x1f4e9a : (k == 1 ? 0x9a9a9a : 0xe07b24)
plot $data using (sqrt({low} * $2)):(-$1):({low}):2:(-$1 - 0.36):(-$1 + 0.36):(colour($3)) \\
       with boxxyerror linecolor rgb variable, \\
     $data using ($2 * 1.08):(-$1):(sprintf("%.2f", $2)) with labels left
"""
    script_path = pathlib.Path(work) / "chart.gp"
    script_path.write_text(script)
    subprocess.run(["gnuplot", str(script_path)], check=True)


def fetch_run(args, report, title, url, body_bytes, rounds, curl_extra="", bundle="none"):
    q = shlex.quote
    commands = [("fetch", f"{q(args.fetch)} {q(url)}")]
    if args.keep_dir:
        # The file lands in memory as the tool's body does; removing it frees that memory, as
        # the tool's exit does.
        body = q(os.path.join(args.keep_dir, "body"))
        commands.append(("curl_keep", f"curl -s {curl_extra} -o {body} {q(url)}; status=$?; rm -f {body}; exit $status"))
    commands.append(("curl_drop", f"curl -s {curl_extra} -o /dev/null {q(url)}"))
    results = measure(commands, rounds)
    bundles = {key: bundle for key, _ in commands}
    bundles["fetch"] = args.bundle_label
    report.table(f"{title}: {body_bytes / 1e9:.2f} GB body, {rounds} alternating rounds", results,
                 "fetch", [key for key, _ in commands], bundles)
    tool = results["fetch"]
    rss_bound, slack = GOALS["fetch_rss_over_body"], GOALS["fetch_rss_slack_mib"]
    limit_mib = rss_bound * body_bytes / MIB + slack
    goals = []
    if args.keep_dir:
        keep = results["curl_keep"]
        bound = GOALS["fetch_over_keep"]
        goals.append((f"wall time within {bound} x curl -o FILE on tmpfs: {tool['wall']:.3f} s vs "
                      f"{keep['wall']:.3f} s = {tool['wall'] / keep['wall']:.2f} x",
                      tool["wall"] <= bound * keep["wall"] and not tool["failed"] and not keep["failed"]))
    else:
        report.note("\n(no tmpfs folder for curl -o FILE, so the wall-time goal is not measured)")
    goals.append((f"peak RSS within {rss_bound} x body + {slack} MiB: {tool['rss_mib']:.0f} MiB vs {limit_mib:.0f} MiB",
                  tool["rss_mib"] <= limit_mib and not tool["failed"]))
    report.goals(goals)


def gbench(program, filters, extra, min_time):
    cmd = [program, f"--benchmark_filter={filters}", f"--benchmark_min_time={min_time}",
           "--benchmark_format=json"] + extra
    result = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return {b["name"]: b for b in json.loads(result.stdout)["benchmarks"]}


def reader_goals(args, report, rounds):
    """Reader against libxml2, alternating the two programs, medians of the throughput."""
    big = [f"--big_page={args.big}"]
    reader_runs, libxml_runs = [], []
    for _ in range(rounds):
        reader_runs.append(gbench(args.reader_bench, "Reader/(corpus|big)$", big, 0.3))
        libxml_runs.append(gbench(args.libxml_bench, "Libxml/(corpus|big)$", big, 0.3))
    per_page_reader = gbench(args.reader_bench, "Reader/", [], 0.05)
    per_page_libxml = gbench(args.libxml_bench, "Libxml/", [], 0.05)

    def med(runs, name, key):
        return statistics.median(r[name][key] for r in runs)

    report.md.append(f"\n**Reader against libxml2 htmlReadMemory (Google Benchmark, {rounds} alternating rounds, medians)**\n")
    report.md.append("| pages | reader MB/s | libxml2 MB/s | speed ratio | reader bytes/byte | libxml2 bytes/byte |")
    report.md.append("|---|---:|---:|---:|---:|---:|")
    report.text.append(f"\n== Reader against libxml2 ({rounds} alternating rounds, medians)")
    goals = []
    for label in ("corpus", "big"):
        ours = med(reader_runs, f"Reader/{label}", "bytes_per_second") / 1e6
        theirs = med(libxml_runs, f"Libxml/{label}", "bytes_per_second") / 1e6
        mem = reader_runs[0][f"Reader/{label}"]["mem_per_byte"]
        peer_mem = libxml_runs[0][f"Libxml/{label}"]["mem_per_byte"]
        name = "whole corpus" if label == "corpus" else "100 MB page"
        report.text.append(f"{name:<14} reader {ours:9.1f} MB/s  libxml2 {theirs:8.1f} MB/s  ratio {ours / theirs:6.2f}  "
                           f"memory {mem:.3f} vs {peer_mem:.3f} bytes per byte")
        report.md.append(f"| {name} | {ours:.1f} | {theirs:.1f} | {ours / theirs:.2f} | {mem:.3f} | {peer_mem:.3f} |")
        speed, per_byte = GOALS["reader_over_libxml"], GOALS["tree_bytes_per_byte"]
        goals.append((f"reader at least {speed} x libxml2 on the {name}: {ours / theirs:.2f} x",
                      ours >= speed * theirs))
        goals.append((f"tree memory at most {per_byte:g} byte per byte on the {name}: {mem:.3f}",
                      mem <= per_byte))
    corpus_dir = pathlib.Path(args.corpus)
    ratios, mems = [], []
    for name, bench in per_page_reader.items():
        page = name.split("/", 1)[1]
        if page in ("corpus", "many_attributes"):
            continue
        peer = per_page_libxml.get("Libxml/" + page)
        if peer:
            ratios.append((bench["bytes_per_second"] / peer["bytes_per_second"], page))
        size = (corpus_dir / page).stat().st_size if (corpus_dir / page).exists() else 0
        mems.append((bench["mem_per_byte"], page, size))
    ratios.sort()
    mems.sort(reverse=True)
    if ratios:
        slow = [p for r, p in ratios if r < GOALS["reader_over_libxml"]]
        heavy = [(m, p, n) for m, p, n in mems if m > GOALS["tree_bytes_per_byte"]]
        line = (f"Per page: speed ratio median {statistics.median(r for r, _ in ratios):.2f}, "
                f"lowest {ratios[0][0]:.2f} ({ratios[0][1]}), {len(slow)} of {len(ratios)} pages "
                f"below {GOALS['reader_over_libxml']} x{': ' + ', '.join(slow) if slow else ''}. Tree "
                f"memory above {GOALS['tree_bytes_per_byte']:g} byte per byte on {len(heavy)} of {len(mems)} pages")
        if heavy:
            line += (f", the largest of them {max(n for _, _, n in heavy)} bytes long "
                     f"(highest {heavy[0][0]:.2f} on {heavy[0][1]}, {heavy[0][2]} bytes)")
        line += "."
        report.text.append(line)
        report.md.append("")
        report.md.append(line)
    report.goals(goals)


def scrap_figures(args, report):
    runs = gbench(args.scrap_bench, "(Markup|Extract)/(corpus|big)$", [f"--big_page={args.big}"], 0.3)
    report.md.append("\n**Markup writer and extraction pass (Google Benchmark)**\n")
    report.md.append("| benchmark | MB/s of page | output bytes per page byte | lines per KB |")
    report.md.append("|---|---:|---:|---:|")
    report.text.append("\n== Markup writer and extraction pass")
    for name, b in runs.items():
        lines = b.get("lines_per_kb")
        lines_text = f"{lines:.1f}" if lines is not None else ""
        report.text.append(f"{name:<16} {b['bytes_per_second'] / 1e6:9.1f} MB/s  out/byte {b['out_per_byte']:.2f}  {lines_text}")
        report.md.append(f"| {name} | {b['bytes_per_second'] / 1e6:.1f} | {b['out_per_byte']:.2f} | {lines_text} |")


def other_figures(args, report):
    """Throughput of the attribute table and of the body decoders, for the record."""
    runs = {}
    if args.attr_bench:
        runs.update(gbench(args.attr_bench, "AttrTable/", [], 0.3))
    if args.chunked_bench:
        runs.update(gbench(args.chunked_bench, "(Chunked/64MiB|Counted)", [], 0.3))
    if not runs:
        return
    report.md.append("\n**Attribute table and body decoders (Google Benchmark)**\n")
    report.md.append("| benchmark | time per iteration (ms) | MB/s |")
    report.md.append("|---|---:|---:|")
    report.text.append("\n== Attribute table and body decoders")
    for name, b in runs.items():
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        ms = b["real_time"] * scale
        # Rows that count elements rather than bytes have no byte rate.
        rate = b.get("bytes_per_second")
        mbs = f"{rate / 1e6:.1f}" if rate is not None else "-"
        report.text.append(f"{name:<44} {ms:9.2f} ms  {mbs:>9} MB/s")
        report.md.append(f"| {name} | {ms:.2f} | {mbs} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for flag in ("tool", "replay", "fetch", "startup-floor", "gumbo", "nested", "reader-bench", "libxml-bench", "scrap-bench", "attr-bench", "chunked-bench",
                 "bench-dir", "work", "http", "page", "big", "huge", "out-md"):
        parser.add_argument("--" + flag, required=flag in ("tool", "replay", "fetch", "startup-floor", "bench-dir", "work", "http", "page", "big", "huge", "out-md"))
    parser.add_argument("--corpus", required=True, help="folder of the saved pages")
    parser.add_argument("--https")
    parser.add_argument("--bundle", required=True, help="the CA file the tool loads; curl gets it too")
    parser.add_argument("--bundle-label", required=True, help="what that file holds, for the tables")
    parser.add_argument("--keep-dir", help="a tmpfs folder for curl -o FILE")
    parser.add_argument("--chart", help="SVG bar chart of the large-page table")
    parser.add_argument("--rounds-page", type=int, default=7)
    parser.add_argument("--rounds-big", type=int, default=3)
    parser.add_argument("--rounds-huge", type=int, default=3)
    args = parser.parse_args()
    report = Report()
    missing = unavailable_peers()
    if not args.gumbo or not os.access(args.gumbo, os.X_OK):
        missing["gumbo"] = "peer_gumbo is not built (Debian package libgumbo-dev)"

    page_name = pathlib.Path(args.page).name
    results, tool, goals, _, _ = whole_run(args, report, "Corpus page " + page_name,
                                           f"{args.http}/{page_name}", args.page, args.rounds_page,
                                           missing,
                                           f"{args.https}/{page_name}" if args.https else None,
                                           startup=True)
    report.goals(goals)

    big_name = pathlib.Path(args.big).name
    big_title = "Large page"
    results, tool, goals, big_bytes, order = whole_run(args, report, big_title,
                                                       f"{args.http}/{big_name}", args.big,
                                                       args.rounds_big, missing, pipes=True)
    bound = GOALS["big_rss_over_page"]
    goals.append((f"tool peak RSS at most {bound} x page size: {tool['rss_mib'] * MIB / big_bytes:.2f} x",
                  tool["rss_mib"] * MIB <= bound * big_bytes and not tool["failed"]))
    report.goals(goals)
    if args.chart:
        if "gnuplot" in missing:
            report.note(f"(chart not drawn: {missing['gnuplot']})")
        else:
            write_chart(results, order, "tool",
                        f"{big_title}, {big_bytes / 1e6:.0f} MB: wall time relative to the tool",
                        args.chart, args.work)
            print(f"chart written to {args.chart}", file=sys.stderr)

    if args.nested:
        reader_gone(args, report, f"{args.http}/{pathlib.Path(args.nested).name}",
                    args.rounds_page)

    huge_name = pathlib.Path(args.huge).name
    huge_bytes = os.path.getsize(args.huge)
    fetch_run(args, report, "Fetch over http, counted body", f"{args.http}/{huge_name}", huge_bytes,
              args.rounds_huge)
    fetch_run(args, report, "Fetch over http, chunked body", f"{args.http}/chunked/{huge_name}",
              huge_bytes, args.rounds_huge)
    if args.https:
        fetch_run(args, report, "Fetch over https, counted body", f"{args.https}/{huge_name}",
                  huge_bytes, args.rounds_huge, curl_extra=f"--cacert {shlex.quote(args.bundle)}",
                  bundle=f"{args.bundle_label}, by --cacert")
    else:
        report.note("\n(https rows skipped: no mount namespace for the test CA, see compare.sh)")

    if args.reader_bench and args.libxml_bench:
        reader_goals(args, report, 3)
    if args.scrap_bench:
        scrap_figures(args, report)
    other_figures(args, report)

    print("\n".join(report.text))
    pathlib.Path(args.out_md).write_text("\n".join(report.md).strip() + "\n")
    print(f"\nmarkdown table written to {args.out_md}")


if __name__ == "__main__":
    main()
