#!/usr/bin/env python3
"""Idle cost of the window against its engine's floor: CPU and memory of a program's whole
process tree (the program, its web process and its network process) while its window sits idle
under Xvfb, no environment variable set but HOME, DISPLAY and PATH.

The floor is bench/window_idle_floor.c (target window_idle_floor): one GTK window with one web
view tuned as the program's window is, whose page changes one line of text a second. Each
program given with --program runs with an enforced session (force level "deadlock", a rule that
matches nothing) and 200 events in its state. All of them run interleaved, round by round in a
rotating order, and each program's figures are given as ratios of the floor's:

    unshare --net bash -c 'ip link set lo up; python3 bench/window_idle_bench.py \\
        --floor build/release/bench/window_idle_floor \\
        --program before=/path/to/old/tarnwick --program after=build/release/src/tarnwick'

(the private network namespace keeps the agents off another engineer's port 4517). CPU is the
sum of utime + stime over every process of the tree, from /proc/<pid>/stat at the start and the
end of the measured window. Private memory is Private_Clean + Private_Dirty of
/proc/<pid>/smaps_rollup summed over the tree at the end; its clean part holds the library pages
that no other process on the machine maps at the moment, so it moves with other programs of the
same engine, and private dirty memory alone is shown beside it, and PSS. The load average is
printed with every round."""

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

TICKS = os.sysconf("SC_CLK_TCK")


def wait_until(predicate, timeout, step=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def start_xvfb():
    for _ in range(50):
        number = random.randint(200, 899)
        if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
            continue
        proc = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if wait_until(lambda: os.path.exists(f"/tmp/.X11-unix/X{number}") or proc.poll() is not None, 10) \
                and proc.poll() is None:
            return proc, f":{number}"
        proc.kill()
        proc.wait()
    raise RuntimeError("no free display for Xvfb")


def children_map():
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        parents.setdefault(int(fields[1]), []).append(int(entry))
    return parents


def tree(root):
    parents = children_map()
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(parents.get(pid, []))
    return found


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return 0
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def memory_kib(pid):
    """Private (clean + dirty), private dirty and proportional set size of one process, in KiB."""
    private = dirty = pss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("Private_Clean", "Private_Dirty"):
                    private += int(rest.split()[0])
                    if key == "Private_Dirty":
                        dirty = int(rest.split()[0])
                elif key == "Pss":
                    pss = int(rest.split()[0])
    except OSError:
        pass
    return private, dirty, pss


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def state_with_session(now_ms):
    rule = f"tarnwick-bench-nothing-{random.randrange(1 << 30)}"
    events = []
    for i in range(200):
        created = now_ms - i * 97_000  # spread over the last few days
        events.append({
            "id": f"bench-{i}", "sessionId": "bench-session", "targetType": "app",
            "targetName": ["Game", "Chat", "Video", "Shop"][i % 4], "rawValue": "game.exe",
            "pid": 10_000 + i, "action": "closed", "createdAt": str(created),
        })
    return {
        "activeSession": {
            "id": "bench-session", "sceneId": "bench-scene", "sceneName": "Deep Work",
            "task": "Idle-cost bench", "forceLevel": "deadlock", "intervention": None,
            "startAt": now_ms, "endAt": now_ms + 24 * 3_600_000,
        },
        "scene": {"id": "bench-scene", "name": "Deep Work", "durationMinutes": 1440,
                  "forceLevel": "deadlock", "task": "Idle-cost bench"},
        "appRules": [{"id": "bench-rule", "label": rule, "processNames": [rule], "bundleIds": []}],
        "events": events,
        "enforce": True,
        "lastAction": "session-synced",
        "lastScan": None,
    }


def write_profiles(home):
    """Three browser profiles without the companion extension, so every search reads them all."""
    base = os.path.join(home, ".config", "google-chrome")
    settings = {}
    for i in range(60):
        key = "".join("abcdefghijklmnop"[(i * 7 + j * 3) % 16] for j in range(32))
        settings[key] = {"manifest": {"name": f"Extension {i}", "description": "x" * 400},
                         "path": f"/opt/ext/{i}", "state": 1}
    text = json.dumps({"extensions": {"settings": settings}, "padding": ["y" * 100] * 200})
    for profile in ("Default", "Profile 1", "Profile 2"):
        os.makedirs(os.path.join(base, profile))
        for name in ("Secure Preferences", "Preferences"):
            with open(os.path.join(base, profile, name), "w") as f:
                f.write(text)


def window_mapped(display, title="Tarnwick"):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                         env={"DISPLAY": display, "PATH": os.environ.get("PATH", "")},
                         capture_output=True, text=True)
    return out.returncode == 0 and out.stdout.strip() != ""


def enforced_status():
    try:
        with urllib.request.urlopen("http://127.0.0.1:4517/status", timeout=5) as resp:
            status = json.loads(resp.read().decode())
    except (OSError, ValueError):
        return None
    return status if status.get("enforce") is True and status.get("session") else None


def measure(kind, binary, display, settle_s, measure_s):
    home = tempfile.mkdtemp(prefix="tarnwick-idle-bench-")
    try:
        title = "Tarnwick"
        args = [binary]
        if kind == "floor":
            title = "Tarnwick floor"
        else:
            os.makedirs(os.path.join(home, "Tarnwick"))
            with open(os.path.join(home, "Tarnwick", "agent-state.json"), "w") as f:
                json.dump(state_with_session(int(time.time() * 1000)), f, indent=2)
            write_profiles(home)
        env = {"HOME": home, "DISPLAY": display, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if not wait_until(lambda: window_mapped(display, title) or proc.poll() is not None, 60) \
                    or proc.poll() is not None:
                raise RuntimeError(f"{binary}: no window")
            if kind != "floor" and not wait_until(enforced_status, 30):
                raise RuntimeError(f"{binary}: no enforced session on 127.0.0.1:4517")
            time.sleep(settle_s)
            pids = tree(proc.pid)
            start = {pid: cpu_ticks(pid) for pid in pids}
            began = time.monotonic()
            time.sleep(measure_s)
            elapsed = time.monotonic() - began
            pids_end = tree(proc.pid)
            by_process = {}
            for pid in pids_end:
                kind_of = "program" if pid == proc.pid else process_name(pid)
                by_process[kind_of] = by_process.get(kind_of, 0) + cpu_ticks(pid) - start.get(pid, 0)
            ticks = sum(by_process.values())
            memory = [memory_kib(pid) for pid in pids_end]
            return {"cpu_percent": 100.0 * ticks / TICKS / elapsed,
                    "cpu_by_process": {k: 100.0 * v / TICKS / elapsed for k, v in by_process.items()},
                    "private_mib": sum(m[0] for m in memory) / 1024.0,
                    "dirty_mib": sum(m[1] for m in memory) / 1024.0,
                    "pss_mib": sum(m[2] for m in memory) / 1024.0,
                    "processes": len(pids_end)}
        finally:
            proc.kill()
            proc.wait()
            # The web and network processes follow their parent; give them a moment.
            time.sleep(1)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--floor", required=True, help="the window_idle_floor program")
    parser.add_argument("--program", action="append", required=True, metavar="LABEL=PATH",
                        help="a build of the program; may be given more than once")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--settle", type=float, default=10.0, help="seconds before measuring")
    parser.add_argument("--seconds", type=float, default=30.0, help="measured seconds")
    args = parser.parse_args()

    runs = [("floor", "floor", args.floor)]
    for item in args.program:
        label, _, path = item.partition("=")
        if not path:
            parser.error(f"--program {item}: expected LABEL=PATH")
        runs.append((label, "program", path))
    results = {label: [] for label, _, _ in runs}

    print(f"load average at start: {' '.join(f'{x:.2f}' for x in os.getloadavg())}, "
          f"{os.cpu_count()} cores", flush=True)
    xvfb, display = start_xvfb()
    try:
        for round_no in range(args.rounds):
            shift = round_no % len(runs)
            for label, kind, path in runs[shift:] + runs[:shift]:
                r = measure(kind, path, display, args.settle, args.seconds)
                results[label].append(r)
                load = os.getloadavg()[0]
                print(f"round {round_no + 1} {label:10}: cpu {r['cpu_percent']:6.2f} % of one core, "
                      f"private {r['private_mib']:7.1f} MiB (dirty {r['dirty_mib']:6.1f}), "
                      f"pss {r['pss_mib']:7.1f} MiB, "
                      f"{r['processes']} processes, load {load:.2f}", flush=True)
                print("    cpu by process: " + ", ".join(f"{k} {v:.2f} %" for k, v in
                                                         sorted(r["cpu_by_process"].items())), flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait()

    def med(label, key):
        return statistics.median(r[key] for r in results[label])

    print()
    print(f"load average at end: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    print(f"{'median':10}  {'cpu %':>7} {'x floor':>8}  {'private MiB':>11} {'x floor':>8}"
          f"  {'dirty MiB':>9} {'x floor':>8}  {'pss MiB':>8}")
    for label, _, _ in runs:
        row = f"{label:10}"
        for key, width in (("cpu_percent", 7), ("private_mib", 11), ("dirty_mib", 9)):
            value, floor = med(label, key), med("floor", key)
            row += f"  {value:{width}.2f} {value / floor if floor else float('nan'):8.2f}"
        print(row + f"  {med(label, 'pss_mib'):8.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
