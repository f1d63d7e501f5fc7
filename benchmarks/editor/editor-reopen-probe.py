#!/usr/bin/env python3
"""Opens, closes and reopens the plug-in's editor in one host process, then opens a second
instance's editor beside it, and measures both; run on demand.

The host is overdeck_editor_host (benchmarks/editor/EditorHost.cpp): two plug-in instances
in one process with the real web view helper and local web app, under a private Xvfb, with
a fresh HOME per run. Every process is started here and stopped by its process id. Each run
starts a fresh host and:

  1. opens editor 1 (a cold helper), waits until the page is visible, closes it;
  2. waits a second and opens editor 1 again (the helper is still warm);
  3. waits 3 s, reads PSS, opens editor 2 beside it, waits until its page is visible and
     3 s more, and reads PSS again.

It reports, with medians over the runs:

  open->visible      from the editor's "[Editor] Opened" trace line (the end of its
                     constructor, inside createEditor) to the first sample of the editor's
                     window with enough colours to be the web app: cold (1), warm (2), and
                     the second editor while the first is open (3)
  createEditor       how long creating and showing the editor held the host's message thread
  longest stall      the longest the host's message thread went without serving a 1 ms
                     timer, from the open until the page has been visible for 3 s
  second editor      PSS added by editor 2: the host and every process below it, before and
                     after; the per-process figures of the state with both editors open

  benchmarks/editor/editor-reopen-probe.py [--build build] [--runs 5]
"""

import argparse
import importlib.util
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("editor_open_probe", os.path.join(HERE, "editor-open-probe.py"))
probe = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(probe)

WINDOWS = {1: (0, 0, 1440, 900), 2: (1440, 0, 1440, 900)}


class Host:
    """overdeck_editor_host with its trace lines time-stamped as they arrive."""

    def __init__(self, processes, build, env):
        self.process = processes.start([os.path.join(build, "benchmarks", "overdeck_editor_host"),
                                        os.path.join(build, "source", "webview", "overdeck-webview-helper")],
                                       env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE)
        self.lines = []
        self.condition = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.process.stderr:
            with self.condition:
                self.lines.append((probe.now_ms(), raw.decode(errors="replace").rstrip()))
                self.condition.notify_all()

    def send(self, command):
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()

    def mark(self):
        with self.condition:
            return len(self.lines)

    def wait_for(self, needle, since, timeout=60.0):
        """The time stamp and text of the first line containing needle after mark since."""
        deadline = time.time() + timeout
        with self.condition:
            while True:
                for stamp, text in self.lines[since:]:
                    if needle in text:
                        return stamp, text
                if self.process.poll() is not None or time.time() > deadline:
                    tail = "\n".join(text for _, text in self.lines[-20:])
                    raise RuntimeError("no line with %r; the host said:\n%s" % (needle, tail))
                self.condition.wait(0.1)


def longest_stall(host):
    since = host.mark()
    host.send("stalls")
    _, text = host.wait_for("[Host] longest stall", since)
    return float(text.split()[-2])


def open_editor(host, index, env, sampler):
    """Opens editor <index> and waits until its page is visible, then 3 s more: (ms from
    "[Editor] Opened" to visible, ms the host's message thread spent creating it, the
    longest stall of the message thread meanwhile)."""
    longest_stall(host)
    since = host.mark()
    host.send("open %d" % index)
    opened, _ = host.wait_for("[Editor] Opened", since)
    _, shown = host.wait_for("[Host] opened %d" % index, since)
    create_ms = float(shown.split(" in ")[1].split()[0])

    x, y, width, height = WINDOWS[index]
    sampled = subprocess.run([sampler, str(x), str(y), str(width), str(height), str(probe.WEB_APP_MIN_COLOURS),
                              "60000", str(probe.SAMPLE_INTERVAL_MS)], env=env, capture_output=True, text=True)
    samples = [tuple(int(v) for v in line.split()) for line in sampled.stdout.splitlines()]
    if sampled.returncode != 0 or not samples:
        shot = os.path.join(tempfile.gettempdir(), "overdeck-reopen-probe-editor-%d.png" % index)
        subprocess.run(["import", "-window", "root", shot], env=env)
        tail = "\n".join(text for _, text in host.lines[since:][-15:])
        raise RuntimeError("editor %d's page never showed (last samples %s, screen in %s); the host said:\n%s"
                           % (index, samples[-3:], shot, tail))
    time.sleep(3)
    return samples[-1][0] - opened, create_ms, longest_stall(host)


def tree_memory(pid):
    """PSS and private memory of the process and all below it, and PSS per process name
    with the number of such processes."""
    pids = [pid] + probe.descendants(pid)
    per_process = {}
    for each in pids:
        name = probe.process_name(each)
        pss, count = per_process.get(name, (0, 0))
        per_process[name] = (pss + probe.pss_kib(each), count + 1)
    return (sum(pss for pss, _ in per_process.values()), sum(probe.private_kib(each) for each in pids), per_process)


def one_run(index, build, processes, env, tools, work):
    sampler = tools[0]
    home = os.path.join(work, "home-%d" % index)
    os.makedirs(home)
    host = Host(processes, build, dict(env, HOME=home))
    result = {}
    try:
        result["cold_open_to_visible"], result["cold_create_editor"], result["cold_stall"] = open_editor(host, 1, env, sampler)
        since = host.mark()
        host.send("close 1")
        host.wait_for("[Host] closed 1", since)
        time.sleep(1.0)

        result["warm_open_to_visible"], result["warm_create_editor"], result["warm_stall"] = open_editor(host, 1, env, sampler)

        before_pss, before_private, before = tree_memory(host.process.pid)
        result["second_open_to_visible"], _, result["second_stall"] = open_editor(host, 2, env, sampler)
        after_pss, after_private, per_process = tree_memory(host.process.pid)
        result["processes_before"] = {name: count for name, (_, count) in before.items()}
        result["one_editor_pss_kib"] = before_pss
        result["second_editor_pss_kib"] = after_pss - before_pss
        result["second_editor_private_kib"] = after_private - before_private
        result["per_process_kib"] = per_process
        host.send("quit")
        host.process.wait(30)
    finally:
        processes.stop(host.process)
        host.reader.join(timeout=5)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="a built tree (Release, with tests)")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    tools = (os.path.join(build, "benchmarks", "overdeck_screen_colours"),)
    for tool in tools[:1] + (os.path.join(build, "benchmarks", "overdeck_editor_host"),):
        if not os.access(tool, os.X_OK):
            sys.exit("build %s first" % tool)
    for tool in ("Xvfb", "import"):
        if shutil.which(tool) is None:
            sys.exit("%s is not installed (scripts/install-deps.sh --with-tests)" % tool)

    work = tempfile.mkdtemp(prefix="overdeck-reopen-probe-")
    processes = probe.Processes()
    try:
        log = open(os.path.join(work, "xvfb.log"), "w")
        env = dict(os.environ)
        env["DISPLAY"] = probe.start_xvfb(processes, log, "2880x900x24")

        results = probe.collect_runs(args.runs, lambda index: one_run(index, build, processes, env, tools, work))

        median = probe.median_text
        print()
        print("medians over %d runs (one host process per run, Xvfb):" % len(results))
        print("  cold open -> page visible:            %s" % median(results, "cold_open_to_visible", "ms"))
        print("  warm reopen -> page visible:          %s" % median(results, "warm_open_to_visible", "ms"))
        print("  second editor -> page visible:        %s" % median(results, "second_open_to_visible", "ms"))
        print("  createEditor, cold:                   %s" % median(results, "cold_create_editor", "ms"))
        print("  createEditor, warm:                   %s" % median(results, "warm_create_editor", "ms"))
        print("  longest message-thread stall, cold:   %s" % median(results, "cold_stall", "ms"))
        print("  longest message-thread stall, warm:   %s" % median(results, "warm_stall", "ms"))
        print("  longest stall, second editor:         %s" % median(results, "second_stall", "ms"))
        print("  PSS with one editor open:             %s" % median(results, "one_editor_pss_kib", "MiB", 1 / 1024))
        print("  PSS added by the second editor:       %s" % median(results, "second_editor_pss_kib", "MiB", 1 / 1024))
        print("  private memory it added:              %s" % median(results, "second_editor_private_kib", "MiB", 1 / 1024))
        names = sorted({name for r in results for name in r.get("per_process_kib", {})})
        print("  PSS per process name, both editors open (number of processes):")
        for name in names:
            values = [r["per_process_kib"].get(name, (0, 0))[0] / 1024 for r in results]
            counts = sorted({r["per_process_kib"].get(name, (0, 0))[1] for r in results})
            print("    %-34s %.0f MiB (%s)" % (name, statistics.median(values), ", ".join(map(str, counts))))
    finally:
        processes.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
