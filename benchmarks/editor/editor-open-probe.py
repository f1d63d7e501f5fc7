#!/usr/bin/env python3
"""Opens the plug-in's editor in a real GTK host and measures it, run on demand.

jalv.gtk3 loads the LV2 bundle from an installed layout (cmake --install into a temporary
folder), with JACK on its dummy backend, under a private Xvfb; every process is started
here and stopped by its process id. Each run starts a fresh jalv (a cold helper) with a
fresh HOME and reports:

  open->visible     from the editor's "[Editor] Opened" trace line (the end of its
                    constructor, inside createEditor) to the first sample of the editor
                    area with enough colours to be the web app
  start->visible    the same from the moment jalv was started (plug-in load, JACK
                    activation and UI creation included)
  helper ready      from "createWebView called" (after the editor's first frame) to
                    "WebView created": how long the helper takes to start and answer (the
                    editor does not wait for it and draws "Loading" meanwhile; the UI
                    thread's stalls are below)
  PSS               Pss from /proc/<pid>/smaps_rollup of every process below jalv (the
                    web view helper, WebKit's web and network processes), 3 s after the
                    page was visible; jalv's own Pss beside it. Pss splits a shared page
                    among the processes that map it, so WebKit processes of other
                    programs running at the time lower it; the private memory of the
                    same processes (Private_Clean + Private_Dirty) is printed too
  longest stall     the longest answer to _NET_WM_PING (overdeck_ui_ping) sent to jalv's
                    window, one at a time, from the moment the window exists until the
                    page has been visible for 3 s: how long the UI thread (GTK's main
                    loop, where the editor runs) went without serving events. jalv
                    creates the plug-in's UI before its window exists, so a wait inside
                    createWebView shows in the line above, not here. The X server relays
                    the ping, so a server busy with the web view's drawing delays the
                    answer too: while each ping waits, a second connection times round
                    trips to the server; "beyond the server's" is the longest answer
                    minus the longest round trip during it (a lower bound of the UI
                    thread's own stall, the longest answer being the upper one)
  close             from SIGTERM to jalv's exit (editor and plug-in torn down)

and the medians over the runs. Timestamps of trace lines are taken when the line reaches
this script (stderr is unbuffered), so they lag the plug-in by well under a millisecond.

  benchmarks/editor/editor-open-probe.py [--build build] [--runs 5] [--timeline] [--without-web-view]

--timeline prints, for each run, every stall over 20 ms beside the trace lines around it.
--without-web-view removes the helper from the installed copy, so the editor draws only
its own failure message with JUCE: the stalls then are what jalv and a JUCE editor cost
without any web view (the window is watched for 3 s after the editor appears).
"""

import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

WEB_APP_MIN_COLOURS = 1300  # as in tests/gui_host/jalv-editor-test.sh
# A sample costs the X server and the sampler a few milliseconds of CPU; sampling more
# often would slow the page it is timing on a 2-core machine.
SAMPLE_INTERVAL_MS = 40
LV2_URI_PATTERN = re.compile(r"^<([^>]+)>\s*$")
# Trace lines whose first appearance marks a phase of opening the editor.
PHASES = (("opened", "[Editor] Opened"), ("create", "createWebView called"), ("created", "WebView created"),
          ("embedded", "Web view embedded"), ("load started", "didStartProvisionalNavigation"),
          ("committed", "didCommitNavigation"), ("finished", "didFinishNavigation"))


def now_ms():
    return time.time() * 1000.0


class Processes:
    """Everything this probe starts, stopped newest first by process id."""

    def __init__(self):
        self.started = []

    def start(self, args, **kwargs):
        process = subprocess.Popen(args, **kwargs)
        self.started.append(process)
        return process

    def stop(self, process, timeout=10.0):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process in self.started:
            self.started.remove(process)

    def stop_all(self):
        for process in reversed(list(self.started)):
            self.stop(process)


def start_xvfb(processes, log, screen="1920x1200x24"):
    read_end, write_end = os.pipe()
    processes.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
                    pass_fds=(write_end,), stdout=log, stderr=log)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as reader:
        while not number.endswith(b"\n"):
            byte = reader.read(1)
            if not byte:
                break
            number += byte
    if not number.strip():
        sys.exit("Xvfb reported no display number")
    return ":" + number.decode().strip()


def start_jack(processes, env, log):
    name = "overdeck-editor-probe-%d" % os.getpid()
    env.update(JACK_DEFAULT_SERVER=name, JACK_NO_START_SERVER="1", JACK_NO_AUDIO_RESERVATION="1")
    processes.start(["jackd", "--no-realtime", "-n", name, "-d", "dummy", "-r", "48000", "-p", "256"],
                    env=env, stdout=log, stderr=log)
    if subprocess.run(["timeout", "20", "jack_wait", "-s", name, "-w"], env=env,
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        sys.exit("jackd did not come up")


def find_top_window(env):
    """jalv's top-level "Overdeck" window id, or None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    return next((line.split()[0] for line in tree.splitlines() if '"Overdeck"' in line), None)


def find_editor(env):
    """The largest window below jalv's "Overdeck" window: (x, y, width, height) or None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    top = next((line.split()[0] for line in tree.splitlines() if '"Overdeck"' in line), None)
    if top is None:
        return None
    tree = subprocess.run(["xwininfo", "-id", top, "-tree"], env=env, capture_output=True, text=True).stdout
    best = None
    for match in re.finditer(r"^\s*0x[0-9a-f]+ .*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$", tree, re.M):
        width, height, x, y = (int(v) for v in match.groups())
        if width >= 100 and height >= 100 and (best is None or width * height > best[2] * best[3]):
            best = (x, y, width, height)
    return best


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            pass
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def memory_kib(pid, fields=("Pss:",)):
    """The sum of <fields> in /proc/<pid>/smaps_rollup, in KiB (0 once the process is gone)."""
    total = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as rollup:
            for line in rollup:
                if line.startswith(fields):
                    total += int(line.split()[1])
    except OSError:
        pass
    return total


def pss_kib(pid):
    return memory_kib(pid)


def private_kib(pid):
    return memory_kib(pid, ("Private_Clean:", "Private_Dirty:"))


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as comm:
            return comm.read().strip()
    except OSError:
        return "?"


def one_run(index, args, processes, env, lv2_path, uri, tools, work):
    sampler, pinger = tools
    home = os.path.join(work, "home-%d" % index)
    os.makedirs(os.path.join(home, "Desktop"))
    run_env = dict(env, HOME=home, LV2_PATH=lv2_path)
    marks = {}
    lines = []

    started = now_ms()
    jalv = processes.start(["jalv.gtk3", "--jack-name", "overdeck-editor-probe", uri], env=run_env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    stamped = []

    def read_trace():
        for raw in jalv.stdout:
            stamp = now_ms()
            text = raw.decode(errors="replace").rstrip()
            lines.append(text)
            stamped.append((stamp, text))
            for key, needle in PHASES:
                if needle in text and key not in marks:
                    marks[key] = stamp

    reader = threading.Thread(target=read_trace, daemon=True)
    reader.start()

    result = {}
    ping = None
    try:
        deadline = time.time() + 60
        top = None
        while top is None:
            if jalv.poll() is not None or time.time() > deadline:
                break
            top = find_top_window(run_env)
            if top is None:
                time.sleep(0.01)
        if top is not None:
            # From the moment the window exists until the page has been visible for 3 s.
            window_found = now_ms()
            ping = processes.start([pinger, top, "120000", "5"], env=run_env, stdout=subprocess.PIPE, text=True)
            if "opened" in marks:
                result["window_after_open"] = window_found - marks["opened"]
        editor = None
        while editor is None:
            if jalv.poll() is not None or time.time() > deadline:
                x_alive = processes.started[0].poll() is None
                raise RuntimeError("no plug-in window (X server %s); jalv said:\n%s"
                                   % ("running" if x_alive else "gone", "\n".join(lines[-20:])))
            editor = find_editor(run_env)
            if editor is None:
                time.sleep(0.02)
        x, y, width, height = editor

        if args.without_web_view:
            time.sleep(3)
            if ping is not None:
                read_stalls(ping, result, args.timeline and (index, stamped, marks.get("opened", started)))
                processes.stop(ping)
            return result

        sampled = subprocess.run([sampler, str(x), str(y), str(width), str(height), str(WEB_APP_MIN_COLOURS),
                                  "60000", str(SAMPLE_INTERVAL_MS)], env=run_env, capture_output=True, text=True)
        samples = [tuple(int(v) for v in line.split()) for line in sampled.stdout.splitlines()]
        if sampled.returncode != 0 or not samples:
            raise RuntimeError("the web app never showed (last samples %s)" % samples[-3:])
        visible = samples[-1][0]
        if args.timeline and "opened" in marks:
            phases = sorted([(stamp, key) for key, stamp in marks.items()] + [(visible, "visible")])
            print("run %d phases (ms after the editor opened): %s"
                  % (index, ", ".join("%s %.0f" % (key, stamp - marks["opened"]) for stamp, key in phases)))
        result["start_to_visible"] = visible - started
        if "opened" in marks:
            result["open_to_visible"] = visible - marks["opened"]
        if "create" in marks and "created" in marks:
            result["create_web_view"] = marks["created"] - marks["create"]

        time.sleep(3)
        if ping is not None:
            read_stalls(ping, result, args.timeline and (index, stamped, marks.get("opened", started)))
            processes.stop(ping)
        per_process = {}
        for pid in descendants(jalv.pid):
            name = process_name(pid)
            per_process[name] = per_process.get(name, 0) + pss_kib(pid)
        result["editor_pss_kib"] = sum(per_process.values())
        result["editor_private_kib"] = sum(private_kib(pid) for pid in descendants(jalv.pid))
        result["per_process_kib"] = per_process
        result["jalv_pss_kib"] = pss_kib(jalv.pid)

        closing = now_ms()
        processes.stop(jalv, timeout=30)
        result["close"] = now_ms() - closing
    finally:
        if ping is not None:
            processes.stop(ping)
        processes.stop(jalv)
        reader.join(timeout=5)
    return result


def read_stalls(ping, result, timeline):
    """Stops overdeck_ui_ping and puts its figures into result. Its output is one line per
    answer over 20 ms ("start latency server") and a last line of "name value" pairs.
    timeline: (run index, trace lines, origin) to print the stalls beside, or False."""
    ping.send_signal(signal.SIGTERM)
    lines = ping.communicate(timeout=10)[0].strip().splitlines()
    summary = lines[-1].split()
    values = dict(zip(summary[0::2], summary[1::2]))
    stalls = [tuple(float(v) for v in line.split()) for line in lines[:-1]]
    result["longest_stall"] = max(float(values["longest"]), float(values["unanswered_for"]))
    result["stalls_over_20ms"] = len(stalls)
    result["longest_server_round_trip"] = float(values["server_longest"])
    result["longest_stall_beyond_server"] = max([0.0] + [latency - server for _, latency, server in stalls])
    if timeline:
        print_timeline(timeline[0], stalls, timeline[1], timeline[2])


def print_timeline(index, stalls, stamped, origin):
    """Each stall over 20 ms, in ms after the editor opened, with the longest X server
    round trip while it lasted and the plug-in's trace lines printed in the 100 ms before
    the stall began and during it."""
    print("run %d timeline (ms after the editor opened):" % index)
    for start, latency, server in stalls:
        print("  stall at %7.0f for %5.1f ms (X server round trip up to %5.1f ms)" % (start - origin, latency, server))
        for stamp, text in stamped:
            if start - 100 <= stamp <= start + latency:
                print("      %7.0f  %s" % (stamp - origin, text[:150]))


def collect_runs(count, run):
    """count results of run(index), 2 s apart; a run that raises RuntimeError is reported
    and run again, up to count times in all."""
    results, failures = [], 0
    while len(results) < count:
        # What the run before left ending (the host's helper and WebKit's processes) must
        # not compete with this one.
        if results or failures:
            time.sleep(2)
        try:
            result = run(len(results) + failures)
        except RuntimeError as error:
            failures += 1
            print("run %d failed: %s" % (len(results) + 1, error), flush=True)
            if failures > count:
                sys.exit("too many failed runs")
            continue
        results.append(result)
        print("run %d: %s" % (len(results), result), flush=True)
    return results


def median_text(results, key, unit, scale=1.0):
    values = [r[key] * scale for r in results if key in r]
    if not values:
        return "n/a"
    return "%.0f %s (runs: %s)" % (statistics.median(values), unit, ", ".join("%.0f" % v for v in values))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="a built tree (Release, with tests)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--timeline", action="store_true",
                        help="print each stall over 20 ms beside the plug-in's trace lines around it")
    parser.add_argument("--without-web-view", action="store_true",
                        help="remove the helper from the installed copy: jalv with a JUCE-only editor")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    tools = tuple(os.path.join(build, "benchmarks", name) for name in ("overdeck_screen_colours", "overdeck_ui_ping"))
    for tool in tools:
        if not os.access(tool, os.X_OK):
            sys.exit("build %s first" % tool)
    for tool in ("Xvfb", "jackd", "jack_wait", "jalv.gtk3", "xwininfo"):
        if shutil.which(tool) is None:
            sys.exit("%s is not installed (scripts/install-deps.sh --with-tests)" % tool)

    work = tempfile.mkdtemp(prefix="overdeck-editor-probe-")
    processes = Processes()
    try:
        prefix = os.path.join(work, "prefix")
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
        lv2_path = os.path.join(prefix, "lib", "lv2")
        if args.without_web_view:
            for root, _, files in os.walk(os.path.join(lv2_path, "Overdeck.lv2")):
                for name in files:
                    if name == "overdeck-webview-helper":
                        os.remove(os.path.join(root, name))
        with open(os.path.join(lv2_path, "Overdeck.lv2", "manifest.ttl")) as manifest:
            uri = next(m.group(1) for m in map(LV2_URI_PATTERN.match, manifest) if m and m.group(1).startswith("http"))

        log = open(os.path.join(work, "servers.log"), "w")
        env = dict(os.environ)
        env["DISPLAY"] = start_xvfb(processes, log)
        start_jack(processes, env, log)

        results = collect_runs(args.runs, lambda index: one_run(index, args, processes, env, lv2_path, uri, tools, work))

        print()
        print("medians over %d runs (jalv.gtk3, Xvfb, JACK dummy backend):" % len(results))
        print("  editor opened -> page visible:        %s" % median_text(results, "open_to_visible", "ms"))
        print("  jalv started -> page visible:         %s" % median_text(results, "start_to_visible", "ms"))
        print("  createWebView called -> helper ready: %s" % median_text(results, "create_web_view", "ms"))
        print("  window found after the editor opened: %s" % median_text(results, "window_after_open", "ms"))
        print("  longest UI-thread stall after that:   %s" % median_text(results, "longest_stall", "ms"))
        print("    X server round trip, longest:       %s" % median_text(results, "longest_server_round_trip", "ms"))
        print("    longest stall beyond the server's:  %s" % median_text(results, "longest_stall_beyond_server", "ms"))
        print("  UI-thread stalls over 20 ms:          %s" % median_text(results, "stalls_over_20ms", ""))
        print("  PSS of the editor's processes:        %s" % median_text(results, "editor_pss_kib", "MiB", 1 / 1024))
        names = sorted({name for r in results for name in r.get("per_process_kib", {})})
        for name in names:
            values = [r["per_process_kib"].get(name, 0) / 1024 for r in results]
            print("    %-34s %.0f MiB" % (name, statistics.median(values)))
        print("  private memory of those processes:    %s" % median_text(results, "editor_private_kib", "MiB", 1 / 1024))
        print("  PSS of jalv itself (host + plug-in):  %s" % median_text(results, "jalv_pss_kib", "MiB", 1 / 1024))
        print("  SIGTERM -> jalv exited:               %s" % median_text(results, "close", "ms"))
    finally:
        processes.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
