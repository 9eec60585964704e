#!/usr/bin/env python3
"""The real program's window under a private Xvfb: the abandon confirmation is the program's own
dialog, and the page comes back when its web process dies."""

import os
import signal
import subprocess
import time
import unittest

from Xlib import X

# The display, the agent and the X helpers of the window's main scenarios; imported as a module
# so that its own test case does not run again here.
import window_e2e as base
from window_e2e import (http, send_close_request, session_payload, status_or_none, tarnwick_windows,
                        wait_until, window_pixels)


def descendants(root):
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        parents.setdefault(int(stat[stat.rindex(")") + 2:].split()[1]), []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        for child in parents.get(pid, []):
            found.append(child)
            todo.append(child)
    return found


def web_processes(root):
    found = []
    for pid in descendants(root):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    found.append(pid)
        except OSError:
            continue
    return found


def rows(window):
    width, height, data = window_pixels(window)
    return [data[y * width * 4:(y + 1) * width * 4] for y in range(height)]


class WindowDialogEndToEnd(base.WindowEndToEnd):
    # The scenarios of the base class run in their own script.
    test_close_refused_while_enforced_and_allowed_after_stop = None
    test_page_abandons_a_debug_session = None
    test_without_a_display_the_run_fails_with_101 = None

    def dialogs(self, main):
        return [w for w in tarnwick_windows(self.x.display)
                if w.id != main.id and w.get_wm_transient_for() is not None
                and w.get_wm_transient_for().id == main.id]

    def assert_close_refused(self, window):
        send_close_request(self.x.display, window)
        time.sleep(2)
        self.assertTrue(self.agent.alive(), f"closed under an enforced session: {self.agent.stderr_text()}")
        self.assertEqual(len(tarnwick_windows(self.x.display)), 1)

    def stop_and_close(self, window):
        """Ends the session; the window then closes and the program exits cleanly."""
        self.assertEqual(http("POST", "/stop")[0], 200)
        send_close_request(self.x.display, window)
        self.assertEqual(self.agent.wait_exit(20), 0, self.agent.stderr_text())

    def test_abandon_asks_in_a_tarnwick_dialog_modal_to_the_window(self):
        self.start_agent()
        window = self.wait_for_window()
        self.assertEqual(http("POST", "/session", session_payload("debug"))[0], 200)
        box = self.wait_for_pixels(window, True)
        self.assertIsInstance(box, tuple, "the page shows no Abandon Session button")
        x, y = (box[0] + box[2]) // 2, (box[1] + box[3]) // 2
        env = {**os.environ, "DISPLAY": self.x.name}
        d = self.x.display
        modal = d.intern_atom("_NET_WM_STATE_MODAL")
        wm_state = d.intern_atom("_NET_WM_STATE")

        for key, abandoned in (("Escape", False), ("Return", True)):
            subprocess.run(["xdotool", "mousemove", "--window", str(window.id), str(x), str(y),
                            "click", "1"], check=True, env=env, timeout=10)
            found = wait_until(lambda: self.dialogs(window), 10)
            self.assertEqual(len(found or []), 1, "no dialog titled Tarnwick over the window")
            dialog = found[0]
            state = dialog.get_full_property(wm_state, X.AnyPropertyType)
            self.assertIn(modal, list(state.value) if state else [], "the dialog is not modal")
            # Mapped and focused, then answered from the keyboard.
            time.sleep(0.5)
            subprocess.run(["xdotool", "key", key], check=True, env=env, timeout=10)
            self.assertTrue(wait_until(lambda: not self.dialogs(window), 10), "the dialog stays")
            if abandoned:
                self.assertTrue(wait_until(lambda: (status_or_none() or {}).get("session", 1) is None, 10),
                                "OK did not abandon the session")
            else:
                time.sleep(1.5)
                self.assertIsNotNone(http("GET", "/status")[1]["session"], "Cancel abandoned the session")

        send_close_request(self.x.display, window)
        self.assertEqual(self.agent.wait_exit(20), 0, self.agent.stderr_text())

    def test_a_confirmation_goes_with_its_killed_page(self):
        self.start_agent()
        window = self.wait_for_window()
        debug = session_payload("debug")
        self.assertEqual(http("POST", "/session", debug)[0], 200)
        box = self.wait_for_pixels(window, True)
        self.assertIsInstance(box, tuple, "the page shows no Abandon Session button")
        x, y = (box[0] + box[2]) // 2, (box[1] + box[3]) // 2
        subprocess.run(["xdotool", "mousemove", "--window", str(window.id), str(x), str(y), "click", "1"],
                       check=True, env={**os.environ, "DISPLAY": self.x.name}, timeout=10)
        self.assertEqual(len(wait_until(lambda: self.dialogs(window), 10) or []), 1, "no confirmation")

        old = web_processes(self.agent.proc.pid)
        self.assertEqual(len(old), 1, old)
        os.kill(old[0], signal.SIGKILL)
        self.assertTrue(wait_until(lambda: not self.dialogs(window), 10), "the confirmation outlives its page")
        self.assertTrue(wait_until(lambda: [p for p in web_processes(self.agent.proc.pid) if p not in old], 15),
                        "no new web process")

        # Declined: the session goes on, and nothing was recorded for it.
        time.sleep(1.5)
        status = http("GET", "/status")[1]
        self.assertIsNotNone(status["session"], status)
        self.assertEqual(status["session"]["id"], debug["activeSession"]["id"])
        self.assertNotEqual(status["lastAction"], "session-abandoned")
        self.assertEqual([e for e in status["events"] if e["action"] == "abandoned"], [])

        # The new page follows the session as it is now: an enforced one has no abandon button,
        # and the window refuses to close.
        self.assertEqual(http("POST", "/session", session_payload("deadlock"))[0], 200)
        def enforced_shown():
            width, height, data = window_pixels(window)
            return base.distinct_colours(data) > 16 and base.find_colour(width, height, data, base.DANGER_TEXT) is None
        shown = wait_until(enforced_shown, 30, step=0.3)
        shot = base.save_screenshot(self.x.name, window, "dialog-gone-enforced-session.png")
        self.assertTrue(shown, f"the reloaded page does not follow the session ({shot})")
        self.assert_close_refused(window)
        self.stop_and_close(window)

    def test_page_comes_back_after_its_web_process_is_killed(self):
        self.start_agent()
        window = self.wait_for_window()
        self.assertEqual(http("POST", "/session", session_payload("deadlock"))[0], 200)
        self.assertTrue(http("GET", "/status")[1]["enforce"])
        # The rows above the first one that changes from one second to the next hold the
        # session's title; that line below them is the remaining time.
        def counting_down():
            before = rows(window)
            time.sleep(1.2)
            later = rows(window)
            changed = next((i for i, (a, b) in enumerate(zip(before, later)) if a != b), None)
            return (changed, later) if changed is not None and changed > 60 else None

        def steady():
            first, second = counting_down(), counting_down()
            return second if first and second and first[0] == second[0] else None

        shown = wait_until(steady, 60, step=0.3)
        self.assertIsNotNone(shown, "the page does not count down")
        first_change, later = shown
        band = later[:first_change - 2]
        self.assertGreater(len(band), 60)

        old = web_processes(self.agent.proc.pid)
        self.assertEqual(len(old), 1, old)
        # The window may go on showing the dead page's last frame: the page is back when the
        # title is the session's again and the remaining time has moved on from that frame.
        countdown = slice(first_change, first_change + 60)
        os.kill(old[0], signal.SIGKILL)
        stale = rows(window)[countdown]

        def back():
            shown = rows(window)
            fresh = [p for p in web_processes(self.agent.proc.pid) if p not in old]
            return fresh and shown[:len(band)] == band and shown[countdown] != stale

        # Within 5 s; on a machine with more runnable work than cores (a shared one) starting
        # the new web process alone takes seconds, so there it gets three times as long.
        limit = 5 if os.getloadavg()[0] <= (os.cpu_count() or 1) else 15
        self.assertTrue(wait_until(back, limit, step=0.2),
                        f"the page did not show the session again within {limit} s")
        self.assertTrue(self.agent.alive(), self.agent.stderr_text())

        for _ in range(2):
            self.assert_close_refused(window)
        self.stop_and_close(window)


if __name__ == "__main__":
    unittest.main(verbosity=2)
