#!/usr/bin/env python3
"""The measuring half of many_pages.sh: runs a list of URLs through xargs, one process per URL
as a user runs the tool over many pages, for the tool, its floors and curl | pup, one at a
time (-P 1) and with as many at once as there are cores; rounds rotate the order of the
commands, and the tables show the medians as pages per second. many_pages.sh sets up the
server, the pages and the builds, then calls this.
"""

import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import time

# Each command run per URL ("$1"), by its id: the label the tables show, and the shell command.
# The tool runs as the README's recipe runs it: the URL through a pipe, standard output and
# error to the page's own files ("$OUT/LINE", every URL ends in "?n=LINE"). Its floors run in
# the same shape, each program in the tool's place, so the loop's own cost (xargs, sh, the
# pipe, two files per page) is in every row alike.
SHAPE = 'printf "%s\\n" "$1" | {} >"$OUT/${{1##*=}}" 2>"$OUT/${{1##*=}}.err"'
PER_URL = {
    "tool": ("scrap", SHAPE.format('"$SCRAP"')),
    "startup": ("scrap, empty input (start-up alone)",
                ': | "$SCRAP" >"$OUT/${1##*=}" 2>"$OUT/${1##*=}.err"'),
    "startup_floor": ("startup_floor (the tool's library calls before its prompt)",
                      SHAPE.format('"$FLOOR"')),
    "write_floor": ("replay_lines --prints of the page's output",
                    'f=${1##*/}; ' + SHAPE.format('"$REPLAY" --prints "$SAVED/${f%%\\?*}"')),
    "exec_floor": ("replay_lines of nothing (the loop, a process, no bytes)",
                   SHAPE.format('"$REPLAY" --prints /dev/null')),
    "curl": ("curl -o /dev/null, a process per page",
             'curl -s $CACERT -o /dev/null "$1"'),
    "pup": ("curl | pup 'div a attr{href}', to a file per page",
            'curl -s $CACERT "$1" | pup "div a attr{href}" >"$OUT/${1##*=}"'),
}
FETCH_FLOOR = "curl fetching every URL, one process per job (fetch floor)"
ORDER = ("tool", "startup", "startup_floor", "fetch_floor", "write_floor", "exec_floor", "curl",
         "pup")
# Every goal's bound, in one table.
GOALS = {
    "tool_over_floors": 1.1,  # per page: at most this times start-up + fetch + write floors
}


def curl_configs(work, scheme, jobs):
    """curl config files sharing the list's URLs round-robin among `jobs`, made once."""
    configs = [work / f"{scheme}.{jobs}.{index}.curl" for index in range(jobs)]
    if not configs[0].exists():
        urls = (work / f"{scheme}.urls").read_text().split()
        for index, config in enumerate(configs):
            config.write_text("".join(f'url = "{url}"\noutput = "/dev/null"\n'
                                      for url in urls[index::jobs]))
    return configs


def run_once(row, scheme, jobs, args, env):
    """Wall seconds of one pass over the list."""
    out = pathlib.Path(env["OUT"])
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir()
    if row == "fetch_floor":
        # One curl per job, each fetching its share of the list: a new connection and a full
        # handshake for every page, as the tool makes them, and no start-up per page. curl
        # loads its CA file again for every connection, so over https it trusts the test CA
        # alone: loading the bundle is start-up, which the start-up floor counts.
        command = ["curl", "-s", "-H", "Connection: close", "--no-sessionid"]
        if scheme == "https":
            command += ["--cacert", args.ca]
        configs = curl_configs(args.work, scheme, jobs)
        start = time.perf_counter()
        curls = [subprocess.Popen(command + ["-K", str(config)], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                 for config in configs]
        failed = [curl.stderr.read() for curl in curls if curl.wait() != 0]
        wall = time.perf_counter() - start
        if failed:
            sys.exit(f"many_pages: the fetch floor over {scheme} failed: {failed[0].decode()}")
        return wall
    command = ["xargs", "-d", "\n", "-n", "1", "-P", str(jobs), "sh", "-c", PER_URL[row][1], "sh"]
    with open(args.work / f"{scheme}.urls", "rb") as stdin:
        start = time.perf_counter()
        result = subprocess.run(command, stdin=stdin, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
    # Every run must succeed (the empty-input start-up ends with status 1 by design).
    if result.returncode != 0 and row != "startup":
        sys.exit(f"many_pages: {row} over {scheme} with -P {jobs} failed "
                 f"(status {result.returncode}): {result.stderr.decode()[-2000:]}")
    if row == "tool" and not (out / "1").stat().st_size:
        sys.exit("many_pages: the tool wrote nothing for the first page")
    return wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--startup-floor", required=True)
    parser.add_argument("--replay", required=True)
    parser.add_argument("--work", required=True, type=pathlib.Path)
    parser.add_argument("--saved", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--schemes", default="http")
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--ca", required=True, help="the test CA alone, for the fetch floor")
    parser.add_argument("--bundle-label", required=True)
    parser.add_argument("--pages", type=int, required=True)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--out-md", type=pathlib.Path)
    args = parser.parse_args()

    schemes = args.schemes.split(",")
    modes = (1, args.jobs)
    runs = [(row, scheme, jobs) for scheme in schemes for jobs in modes for row in ORDER]
    walls = {run: [] for run in runs}
    for number in range(args.rounds):
        # Each round starts at another place in the list, spread over the rounds, so that a
        # busy spell of the machine falls on different commands each time.
        shift = number * len(runs) // args.rounds
        for run in runs[shift:] + runs[:shift]:
            row, scheme, jobs = run
            env = dict(os.environ, SCRAP=args.tool, FLOOR=args.startup_floor, REPLAY=args.replay,
                       SAVED=args.saved, OUT=args.out,
                       CACERT=f"--cacert {args.bundle}" if scheme == "https" else "")
            walls[run].append(run_once(row, scheme, jobs, args, env))
        print(f"round {number + 1} of {args.rounds} done", file=sys.stderr)
    shutil.rmtree(args.out, ignore_errors=True)

    def per_page(row, scheme, jobs):
        """Median wall seconds per page."""
        return statistics.median(walls[(row, scheme, jobs)]) / args.pages

    lines = []
    for scheme in schemes:
        lines += [f"### {scheme}: {args.pages} pages, {args.rounds} rounds", "",
                  f"| command | CA certificates loaded | pages/s, -P 1 | ms per page, -P 1 "
                  f"| pages/s, -P {args.jobs} | ms per page, -P {args.jobs} |",
                  "|---|---|---:|---:|---:|---:|"]
        for row in ORDER:
            label = FETCH_FLOOR if row == "fetch_floor" else PER_URL[row][0]
            if row in ("tool", "startup", "startup_floor"):
                loads = args.bundle_label
            elif scheme == "https" and row == "fetch_floor":
                loads = "the test CA alone, by --cacert, for each connection"
            elif scheme == "https" and row in ("curl", "pup"):
                loads = args.bundle_label + ", by --cacert"
            else:
                loads = "none"
            cells = []
            for jobs in modes:
                seconds = per_page(row, scheme, jobs)
                cells += [f"{1 / seconds:.0f}", f"{seconds * 1000:.2f}"]
            label = label.replace("|", "\\|")  # a bar inside a table cell
            lines.append(f"| {label} | {loads} | " + " | ".join(cells) + " |")
        lines.append("")
        for jobs in modes:
            tool = per_page("tool", scheme, jobs)
            startup = per_page("startup", scheme, jobs)
            floor = per_page("startup_floor", scheme, jobs)
            fetch = per_page("fetch_floor", scheme, jobs)
            write = per_page("write_floor", scheme, jobs) - per_page("exec_floor", scheme, jobs)
            floors = floor + fetch + write
            pup = per_page("pup", scheme, jobs)
            bound = GOALS["tool_over_floors"]
            lines.append(
                f"- -P {jobs}: per page the tool takes {tool * 1000:.2f} ms, of which start-up "
                f"{startup * 1000:.2f} ms ({startup / tool:.0%}) and the rest (fetch, read, "
                f"pass, output) {(tool - startup) * 1000:.2f} ms")
            lines.append(
                f"- -P {jobs}: tool within {bound} x (start-up floor {floor * 1000:.2f} + fetch "
                f"floor {fetch * 1000:.2f} + writing its output {write * 1000:.2f} ms): "
                f"{tool * 1000:.2f} ms vs {floors * 1000:.2f} ms = {tool / floors:.2f} x: "
                f"**{'met' if tool <= bound * floors else 'NOT met'}**")
            verdict = "ahead" if tool < pup else "behind"
            if scheme == "https":
                lines.append(
                    f"- -P {jobs}: tool ahead of curl | pup per URL: curl | pup takes "
                    f"{pup / tool:.2f} x the tool's time per page: "
                    f"**{'met' if tool < pup else 'NOT met'}**")
            else:
                lines.append(
                    f"- -P {jobs}: against curl | pup per URL (no CA certificates): {verdict}, "
                    f"curl | pup takes {pup / tool:.2f} x the tool's time per page "
                    f"({(tool - pup) * 1000:+.2f} ms per page; the tool's start-up alone is "
                    f"{startup * 1000:.2f} ms)")
        lines.append("")
    text = "\n".join(lines)
    print(text)
    if args.out_md:
        args.out_md.write_text(text + "\n")


if __name__ == "__main__":
    main()
