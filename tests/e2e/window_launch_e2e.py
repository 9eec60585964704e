#!/usr/bin/env python3
"""The real program's window under a private Xvfb: what the browser started by "Open Extension"
gets from the agent, its environment and its signal state."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import window_e2e as base
from window_e2e import PATIENCE, wait_until

# Where the agent looks for the browser before it falls back to the system's opener.
BROWSERS = ("/opt/google/chrome/chrome", "/usr/bin/google-chrome-stable", "/usr/bin/google-chrome")

# A stand-in for the system's opener: records its environment (NUL-separated, as the kernel
# holds it) and the signal lines of its own status, each file written aside, then renamed.
OPENER = """#!/bin/sh
cat /proc/self/environ > '{out}/environ.part' && mv '{out}/environ.part' '{out}/environ'
grep -E '^Sig(Blk|Ign):' /proc/self/status > '{out}/signals.part' && mv '{out}/signals.part' '{out}/signals'
printf '%s\\n' "$@" > '{out}/args.part' && mv '{out}/args.part' '{out}/args'
"""

SIGXFSZ, SIGPIPE = 25, 13


class WindowLaunchEndToEnd(base.WindowEndToEnd):
    test_close_refused_while_enforced_and_allowed_after_stop = None
    test_page_abandons_a_debug_session = None
    test_without_a_display_the_run_fails_with_101 = None

    @unittest.skipIf(any(os.path.exists(p) for p in BROWSERS), "a browser is installed here")
    def test_the_browser_gets_the_agents_own_environment_and_default_signals(self):
        out = tempfile.mkdtemp(prefix="tarnwick-opener-")
        self.addCleanup(shutil.rmtree, out, True)
        bin_dir = os.path.join(out, "bin")
        os.makedirs(bin_dir)
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write(OPENER.format(out=out))
        os.chmod(opener, 0o755)

        # No tuning of the user's own: whatever the window sets for its engine stays with it.
        agent = self.start_agent(extra_env={
            "PATH": bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
            "TARNWICK_E2E_MARK": "kept as given",
        })
        for name in ("JSC_useJIT", "JSC_numberOfGCMarkers"):
            self.assertNotIn(name, agent.env)
        window = self.wait_for_window()
        self.wait_until_still(window)

        # "Open Extension" is the page's first focusable element.
        env = {**os.environ, "DISPLAY": self.x.name}
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id)], check=True, env=env, timeout=30)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "Tab", "key", "space"], check=True, env=env, timeout=30)
        self.assertTrue(wait_until(lambda: all(os.path.exists(os.path.join(out, n))
                                               for n in ("environ", "signals", "args")), PATIENCE),
                        f"the opener was not started; stderr: {agent.stderr_text()}")

        with open(os.path.join(out, "args")) as f:
            self.assertRegex(f.read(), r"^https://\S+/detail/tarnwick-mvp/[a-p]{32}\n$")
        with open(os.path.join(out, "environ"), "rb") as f:
            entries = [e.decode(errors="replace") for e in f.read().split(b"\0") if e]
        seen = dict(e.split("=", 1) for e in entries)
        self.assertEqual(len(seen), len(entries), "a variable is given twice")
        for name in ("JSC_useJIT", "JSC_numberOfGCMarkers"):
            self.assertNotIn(name, seen)
        self.assertEqual(seen, agent.env, "the opener's environment is not the one the agent was given")

        with open(os.path.join(out, "signals")) as f:
            lines = dict(line.split(":\t") for line in f.read().split("\n") if line)
        ignored, blocked = int(lines["SigIgn"], 16), int(lines["SigBlk"], 16)
        for number in (SIGXFSZ, SIGPIPE):
            self.assertFalse(ignored & (1 << (number - 1)), f"signal {number} is ignored")
        self.assertEqual(ignored, 0, "some signals are ignored")
        self.assertEqual(blocked, 0, "some signals are blocked")
        self.assertTrue(agent.alive(), agent.stderr_text())

        base.send_close_request(self.x.display, window)
        self.assertEqual(agent.wait_exit(PATIENCE), 0, agent.stderr_text())


if __name__ == "__main__":
    unittest.main(verbosity=2)
