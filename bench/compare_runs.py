#!/usr/bin/python3
"""The measuring half of compare.sh: runs the tool and its peers side by side, in rounds
that alternate the commands (the order rotates every round), and prints the medians of wall
time and peak resident memory with each peer's ratio to the tool, and whether each goal is
met. compare.sh sets up the server, the pages and the builds, then calls this.
"""

import argparse
import json
import os
import pathlib
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024


def run_timed(command, rss_file):
    """Wall seconds, peak resident KiB (largest single process) and exit status of one run."""
    wrapped = ["/usr/bin/time", "-f", "%M", "-o", rss_file, "bash", "-o", "pipefail", "-c", command]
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
    """commands: list of (name, shell command). Returns name -> dict of medians."""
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


def verdict(ok):
    return "met" if ok else "NOT met"


class Report:
    def __init__(self):
        self.text = []
        self.md = []

    def table(self, title, results, tool_name, order):
        self.text.append(f"\n== {title}")
        self.md.append(f"\n**{title}**\n")
        self.md.append("| command | median wall (s) | peak RSS (MiB) | ratio to tool (time) | ratio to tool (RSS) |")
        self.md.append("|---|---:|---:|---:|---:|")
        tool = results[tool_name]
        self.text.append(f"{'command':<34} {'wall s':>9} {'RSS MiB':>9} {'t/tool':>7} {'m/tool':>7}")
        for name in order:
            if name not in results:
                continue
            r = results[name]
            t_ratio = r["wall"] / tool["wall"] if tool["wall"] else float("nan")
            m_ratio = r["rss_mib"] / tool["rss_mib"] if tool["rss_mib"] else float("nan")
            note = f"  (FAILED: {r['failed']})" if r["failed"] else ""
            self.text.append(f"{name:<34} {r['wall']:9.3f} {r['rss_mib']:9.1f} {t_ratio:7.2f} {m_ratio:7.2f}{note}")
            cell = name.replace("|", "\\|")
            self.md.append(f"| {cell}{' (failed)' if r['failed'] else ''} | {r['wall']:.3f} | {r['rss_mib']:.1f} | {t_ratio:.2f} | {m_ratio:.2f} |")

    def goals(self, lines):
        self.md.append("")
        for text, ok in lines:
            self.text.append(f"  goal: {text}: {verdict(ok)}")
            self.md.append(f"- {text}: **{verdict(ok)}**")
        self.md.append("")

    def note(self, text):
        self.text.append(text)
        self.md.append(text)


def whole_run(args, report, title, url, page_path, rounds, https_url=None):
    """The tool's whole run against the peers doing the same selection on one URL."""
    saved = pathlib.Path(args.work) / (pathlib.Path(page_path).name + ".out")
    with open(saved, "wb") as out:
        subprocess.run([args.tool], input=(url + "\n").encode(), stdout=out,
                       stderr=subprocess.DEVNULL)
    q = shlex.quote
    tool_cmd = f"printf '%s\\n' {q(url)} | {q(args.tool)} > /dev/null"
    commands = [
        ("scrap (the tool)", tool_cmd),
        ("curl -o /dev/null (fetch floor)", f"curl -s -o /dev/null {q(url)}"),
        ("replay_lines (write floor)", f"{q(args.replay)} {q(str(saved))} > /dev/null"),
        ("replay_lines --prints", f"{q(args.replay)} --prints {q(str(saved))} > /dev/null"),
        ("curl | pup 'div a attr{href}'", f"curl -s {q(url)} | pup 'div a attr{{href}}' > /dev/null"),
        ("curl | pup 'div a'", f"curl -s {q(url)} | pup 'div a' > /dev/null"),
        ("curl | python3 lxml", f"curl -s {q(url)} | /usr/bin/python3 {q(args.bench_dir + '/peer_lxml.py')} > /dev/null"),
        ("curl | python3 bs4+lxml", f"curl -s {q(url)} | /usr/bin/python3 {q(args.bench_dir + '/peer_bs4.py')} > /dev/null"),
    ]
    if https_url:
        commands += [
            ("scrap over https", f"printf '%s\\n' {q(https_url)} | {q(args.tool)} > /dev/null"),
            ("curl -o /dev/null over https",
             f"curl -s --cacert {q(args.cafile)} -o /dev/null {q(https_url)}"),
        ]
    results = measure(commands, rounds)
    order = [name for name, _ in commands]
    page_bytes = os.path.getsize(page_path)
    out_bytes = saved.stat().st_size
    report.table(f"{title}: {page_bytes / 1e6:.2f} MB page, output {out_bytes / 1e6:.1f} MB, "
                 f"{rounds} alternating rounds", results, "scrap (the tool)", order)
    tool = results["scrap (the tool)"]
    floor = results["curl -o /dev/null (fetch floor)"]["wall"] + results["replay_lines (write floor)"]["wall"]
    print_floor = (results["curl -o /dev/null (fetch floor)"]["wall"] +
                   results["replay_lines --prints"]["wall"])
    goals = [(f"tool within 1.5 x (fetch floor + write floor, one write per line): "
              f"{tool['wall']:.3f} s vs {floor:.3f} s = {tool['wall'] / floor:.2f} x",
              tool["wall"] <= 1.5 * floor and not tool["failed"]),
             (f"stricter: tool within 1.5 x (fetch floor + one write per print, as the tool "
              f"writes): {tool['wall']:.3f} s vs {print_floor:.3f} s = "
              f"{tool['wall'] / print_floor:.2f} x",
              tool["wall"] <= 1.5 * print_floor and not tool["failed"])]
    return results, tool, goals, page_bytes


def fetch_run(args, report, title, url, body_bytes, rounds, curl_extra=""):
    q = shlex.quote
    commands = [
        ("fetch_body (the tool's client)", f"{q(args.fetch)} {q(url)}"),
        ("curl -o /dev/null", f"curl -s {curl_extra} -o /dev/null {q(url)}"),
    ]
    results = measure(commands, rounds)
    report.table(f"{title}: {body_bytes / 1e9:.2f} GB body, {rounds} alternating rounds", results,
                 "fetch_body (the tool's client)", [n for n, _ in commands])
    tool = results["fetch_body (the tool's client)"]
    curl = results["curl -o /dev/null"]
    limit_mib = 1.1 * body_bytes / MIB + 16
    report.goals([
        (f"wall time within 1.2 x curl: {tool['wall'] / curl['wall']:.2f} x",
         tool["wall"] <= 1.2 * curl["wall"] and not tool["failed"]),
        (f"peak RSS within 1.1 x body + 16 MiB: {tool['rss_mib']:.0f} MiB vs {limit_mib:.0f} MiB",
         tool["rss_mib"] <= limit_mib and not tool["failed"]),
    ])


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
        goals.append((f"reader at least 6 x libxml2 on the {name}: {ours / theirs:.2f} x", ours >= 6 * theirs))
        goals.append((f"tree memory at most 1 byte per byte on the {name}: {mem:.3f}", mem <= 1.0))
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
        slow = [p for r, p in ratios if r < 6]
        heavy = [(m, p, n) for m, p, n in mems if m > 1]
        line = (f"Per page: speed ratio median {statistics.median(r for r, _ in ratios):.2f}, "
                f"lowest {ratios[0][0]:.2f} ({ratios[0][1]}), {len(slow)} of {len(ratios)} pages "
                f"below 6 x{': ' + ', '.join(slow) if slow else ''}. Tree memory above 1 byte per "
                f"byte on {len(heavy)} of {len(mems)} pages")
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
        report.text.append(f"{name:<44} {ms:9.2f} ms  {b['bytes_per_second'] / 1e6:9.1f} MB/s")
        report.md.append(f"| {name} | {ms:.2f} | {b['bytes_per_second'] / 1e6:.1f} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for flag in ("tool", "replay", "fetch", "reader-bench", "libxml-bench", "scrap-bench", "attr-bench", "chunked-bench",
                 "bench-dir", "work", "http", "page", "big", "huge", "out-md"):
        parser.add_argument("--" + flag, required=flag in ("tool", "replay", "fetch", "bench-dir", "work", "http", "page", "big", "huge", "out-md"))
    parser.add_argument("--corpus", required=True, help="folder of the saved pages")
    parser.add_argument("--https")
    parser.add_argument("--cafile")
    parser.add_argument("--rounds-page", type=int, default=7)
    parser.add_argument("--rounds-big", type=int, default=3)
    parser.add_argument("--rounds-huge", type=int, default=3)
    args = parser.parse_args()
    report = Report()

    page_name = pathlib.Path(args.page).name
    results, tool, goals, _ = whole_run(args, report, "Corpus page " + page_name,
                                        f"{args.http}/{page_name}", args.page, args.rounds_page,
                                        f"{args.https}/{page_name}" if args.https else None)
    report.goals(goals)

    big_name = pathlib.Path(args.big).name
    results, tool, goals, big_bytes = whole_run(args, report, "Large page", f"{args.http}/{big_name}",
                                                args.big, args.rounds_big)
    for peer in ("curl | pup 'div a'", "curl | python3 lxml"):
        goals.append((f"tool faster than {peer}: the peer takes {results[peer]['wall'] / tool['wall']:.2f} x the tool's time",
                      tool["wall"] < results[peer]["wall"] and not tool["failed"]))
    goals.append((f"tool peak RSS at most 2.5 x page size: {tool['rss_mib'] * MIB / big_bytes:.2f} x",
                  tool["rss_mib"] * MIB <= 2.5 * big_bytes and not tool["failed"]))
    report.goals(goals)

    huge_name = pathlib.Path(args.huge).name
    huge_bytes = os.path.getsize(args.huge)
    fetch_run(args, report, "Fetch over http, counted body", f"{args.http}/{huge_name}", huge_bytes,
              args.rounds_huge)
    fetch_run(args, report, "Fetch over http, chunked body", f"{args.http}/chunked/{huge_name}",
              huge_bytes, args.rounds_huge)
    if args.https:
        fetch_run(args, report, "Fetch over https, counted body", f"{args.https}/{huge_name}",
                  huge_bytes, args.rounds_huge, curl_extra=f"--cacert {shlex.quote(args.cafile)}")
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
