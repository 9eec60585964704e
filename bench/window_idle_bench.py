#!/usr/bin/env python3
"""Idle cost of the window: CPU and memory of the program's whole process tree (the program,
its web process and its network process) while the window sits idle under Xvfb with an
enforced session and 200 events, no environment variable set but HOME and DISPLAY.

Runs two builds side by side, interleaved round by round, and gives the candidate's figures as
ratios of the baseline's:

    unshare --net bash -c 'ip link set lo up; python3 bench/window_idle_bench.py \\
        --baseline /path/to/old/tarnwick --candidate build/release/tarnwick'

(the private network namespace keeps the agents off another engineer's port 4517). CPU is the
sum of utime + stime over every process of the tree, read from /proc/<pid>/stat at the start
and the end of the measured window; memory is the sum of "Pss:" of /proc/<pid>/smaps_rollup at
the end."""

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


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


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
            "task": "Idle-cost bench", "forceLevel": "strict", "intervention": None,
            "startAt": now_ms, "endAt": now_ms + 24 * 3_600_000,
        },
        "scene": {"id": "bench-scene", "name": "Deep Work", "durationMinutes": 1440,
                  "forceLevel": "strict", "task": "Idle-cost bench"},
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


def measure(binary, display, settle_s, measure_s):
    home = tempfile.mkdtemp(prefix="tarnwick-idle-bench-")
    try:
        os.makedirs(os.path.join(home, "Tarnwick"))
        with open(os.path.join(home, "Tarnwick", "agent-state.json"), "w") as f:
            json.dump(state_with_session(int(time.time() * 1000)), f, indent=2)
        write_profiles(home)
        env = {"HOME": home, "DISPLAY": display, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        proc = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if not wait_until(lambda: window_mapped(display) or proc.poll() is not None, 60) \
                    or proc.poll() is not None:
                raise RuntimeError(f"{binary}: no window")
            time.sleep(settle_s)
            pids = tree(proc.pid)
            start = {pid: cpu_ticks(pid) for pid in pids}
            began = time.monotonic()
            time.sleep(measure_s)
            elapsed = time.monotonic() - began
            pids_end = tree(proc.pid)
            ticks = sum(cpu_ticks(pid) - start.get(pid, 0) for pid in pids_end)
            pss = sum(pss_kib(pid) for pid in pids_end)
            return {"cpu_percent": 100.0 * ticks / TICKS / elapsed, "pss_mib": pss / 1024.0,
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
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--candidate", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--settle", type=float, default=10.0, help="seconds before measuring")
    parser.add_argument("--seconds", type=float, default=30.0, help="measured seconds")
    args = parser.parse_args()

    xvfb, display = start_xvfb()
    results = {"baseline": [], "candidate": []}
    try:
        for round_no in range(args.rounds):
            order = ["baseline", "candidate"] if round_no % 2 == 0 else ["candidate", "baseline"]
            for name in order:
                r = measure(getattr(args, name), display, args.settle, args.seconds)
                results[name].append(r)
                print(f"round {round_no + 1} {name:9}: cpu {r['cpu_percent']:6.2f} % of one core, "
                      f"pss {r['pss_mib']:7.1f} MiB, {r['processes']} processes", flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait()

    def med(name, key):
        return statistics.median(r[key] for r in results[name])

    print()
    for key, unit in (("cpu_percent", "% of one core"), ("pss_mib", "MiB PSS")):
        b, c = med("baseline", key), med("candidate", key)
        print(f"{key:12}: baseline {b:7.2f} {unit}, candidate {c:7.2f} {unit}, "
              f"ratio candidate/baseline {c / b if b else float('nan'):.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
