#!/usr/bin/env python3
"""The real program's window under a private Xvfb: the window and its page, the close guard
against real close requests, and the page driving the real commands."""

import json
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from Xlib import X, display as xdisplay, protocol

BINARY = os.environ.get("TARNWICK_BINARY", "")
ARTIFACTS = os.environ.get("TARNWICK_ARTIFACTS") or os.path.join(tempfile.gettempdir(), "tarnwick-artifacts")
PORT = 4517
BASE = f"http://127.0.0.1:{PORT}"

# A bound for what the page and the agent do, generous for a loaded machine: the waits end as
# soon as what they wait for is there.
PATIENCE = 60

# Colours of the page's "Abandon Session" button text and of the page background.
DANGER_TEXT = (0xB7, 0x48, 0x3F)


def wait_until(predicate, timeout, step=0.1):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            return value
        time.sleep(step)


def port_free():
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", PORT)) != 0


def listens_on_port(pid):
    """True when process `pid` holds the listening socket on 127.0.0.1:PORT (Linux /proc)."""
    wanted = f"0100007F:{PORT:04X}"
    inodes = set()
    try:
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[1] == wanted and fields[3] == "0A":
                    inodes.add(f"socket:[{fields[9]}]")
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") in inodes:
                    return True
            except OSError:
                continue
    except OSError:
        pass
    return False


def http(method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(BASE + path, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=30) as resp:
            return resp.status, json.loads(resp.read().decode())
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read().decode() or "null")


def status_or_none():
    try:
        return http("GET", "/status")[1]
    except OSError:
        return None


def session_payload(force_level, minutes=10):
    now = int(time.time() * 1000)
    return {
        "activeSession": {
            "id": f"e2e-{force_level}-{now}",
            "sceneId": "scene-e2e",
            "sceneName": "Deep Work",
            "task": "Write the quarterly report",
            "forceLevel": force_level,
            "intervention": None,
            "startAt": now,
            "endAt": now + minutes * 60_000,
        },
        "scene": {"id": "scene-e2e", "name": "Deep Work", "durationMinutes": minutes,
                  "forceLevel": force_level, "task": "Write the quarterly report"},
        "appRules": [],
    }


class Xvfb:
    """A display of the test's own, on a free number."""

    def __init__(self):
        for _ in range(50):
            number = random.randint(200, 899)
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            proc = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if wait_until(lambda: os.path.exists(f"/tmp/.X11-unix/X{number}") or proc.poll() is not None, 10) \
                    and proc.poll() is None:
                self.proc, self.name = proc, f":{number}"
                self.display = wait_until(self._connect, 10)
                return
            proc.kill()
            proc.wait()
        raise RuntimeError("no free display for Xvfb")

    def _connect(self):
        try:
            return xdisplay.Display(self.name)
        except Exception:
            return None

    def stop(self):
        try:
            self.display.close()
        except Exception:
            pass
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Agent:
    """One run of the real binary with a temporary HOME on the test's display."""

    def __init__(self, display_name, extra_env=None):
        self.home = tempfile.mkdtemp(prefix="tarnwick-window-e2e-")
        env = {k: v for k, v in os.environ.items()
               if k not in ("APPDATA", "USERPROFILE", "LOCALAPPDATA", "WAYLAND_DISPLAY")}
        env.update(HOME=self.home, WEBKIT_DISABLE_COMPOSITING_MODE="1", NO_AT_BRIDGE="1")
        env.update(extra_env or {})
        # Under the sanitizers: what the toolkit keeps until exit is not the program's leak.
        supp = os.path.join(os.environ.get("TARNWICK_SOURCE_DIR", "."), "tests", "support", "toolkit_leaks.supp")
        if os.path.exists(supp):
            env["LSAN_OPTIONS"] = ":".join(filter(None, [env.get("LSAN_OPTIONS"), f"suppressions={supp}"]))
        if display_name is None:
            env.pop("DISPLAY", None)
        else:
            env["DISPLAY"] = display_name
        self.stderr_path = os.path.join(self.home, "stderr.txt")
        self.stderr = open(self.stderr_path, "wb")
        self.env = env
        self.proc = subprocess.Popen([BINARY], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.stderr)

    def alive(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stderr_text(self):
        self.stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def state_file(self):
        with open(os.path.join(self.home, "Tarnwick", "agent-state.json")) as f:
            return json.load(f)

    def stop(self):
        if self.alive():
            self.proc.kill()
        self.proc.wait()
        self.stderr.close()
        shutil.rmtree(self.home, ignore_errors=True)


def top_level_windows(d):
    """The mapped top-level windows of the display by id, menus and tooltips left out."""
    found = {}
    for child in d.screen().root.query_tree().children:
        try:
            attributes = child.get_attributes()
            if attributes.map_state == X.IsViewable and not attributes.override_redirect:
                found[child.id] = child
        except Exception:
            continue
    return found


def window_pid(d, window):
    """The process id the toolkit put on the window, or None."""
    try:
        prop = window.get_full_property(d.intern_atom("_NET_WM_PID"), X.AnyPropertyType)
    except Exception:
        return None
    return prop.value[0] if prop is not None and len(prop.value) else None


def tarnwick_windows(d):
    found = []
    for child in d.screen().root.query_tree().children:
        try:
            if child.get_wm_name() == "Tarnwick" and child.get_attributes().map_state == X.IsViewable:
                found.append(child)
        except Exception:
            continue
    return found


def send_close_request(d, window):
    """What a window manager sends when the user closes the window."""
    wm_protocols = d.intern_atom("WM_PROTOCOLS")
    wm_delete = d.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                         data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    d.flush()


def window_pixels(window):
    geometry = window.get_geometry()
    image = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF)
    return geometry.width, geometry.height, image.data


def corner_pixel(window):
    """Red, green and blue of a pixel near the window's top left corner, page background."""
    data = window.get_image(4, 4, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
    return data[2], data[1], data[0]


def dimmed(pixel, reference):
    """True when every channel is well below the reference's, as under a dialog's shade."""
    return all(p < 0.75 * r for p, r in zip(pixel, reference))


def distinct_colours(data):
    return len({data[i:i + 3] for i in range(0, len(data), 4)})


def find_colour(width, height, data, rgb, tolerance=24):
    """The bounding box of the pixels close to `rgb` (the image holds blue, green, red, pad)."""
    r, g, b = rgb
    xs, ys = [], []
    for y in range(0, height, 2):
        row = y * width * 4
        for x in range(0, width, 2):
            i = row + x * 4
            if abs(data[i + 2] - r) <= tolerance and abs(data[i + 1] - g) <= tolerance \
                    and abs(data[i] - b) <= tolerance:
                xs.append(x)
                ys.append(y)
    if len(xs) < 8:
        return None
    return min(xs), min(ys), max(xs), max(ys)


def save_screenshot(display_name, window, name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, name)
    subprocess.run(["import", "-display", display_name, "-window", str(window.id), path],
                   check=True, timeout=30)
    return path


@unittest.skipUnless(BINARY and shutil.which("Xvfb"), "needs the built binary and Xvfb")
class WindowEndToEnd(unittest.TestCase):
    def setUp(self):
        self.x = Xvfb()
        self.addCleanup(self.x.stop)
        self.agent = None

    def start_agent(self, display_name="default", needs_port=True, extra_env=None):
        # The machine may be shared: when another copy took the port first, try again, so
        # that every request below reaches this test's own agent.
        for _ in range(6):
            self.assertTrue(wait_until(port_free, 60), f"port {PORT} is taken by another program")
            agent = Agent(self.x.name if display_name == "default" else display_name, extra_env)
            if not needs_port or wait_until(lambda: listens_on_port(agent.proc.pid) or not agent.alive(), PATIENCE) \
                    and agent.alive():
                self.agent = agent
                self.addCleanup(agent.stop)
                return agent
            agent.stop()
        self.fail(f"could not get port {PORT} for the agent")

    def wait_for_window(self):
        windows = wait_until(lambda: tarnwick_windows(self.x.display) or (not self.agent.alive() and [None]), 60)
        self.assertTrue(windows and windows[0] is not None,
                        f"no window titled Tarnwick; stderr: {self.agent.stderr_text()}")
        self.assertTrue(wait_until(lambda: status_or_none() is not None, PATIENCE), "the agent does not answer")
        return windows[0]

    def wait_until_still(self, window, span=3.0, timeout=PATIENCE):
        """What the window shows once it has not changed for `span` seconds (the idle page
        draws the same picture at every refresh)."""
        def still():
            first = window_pixels(window)[2]
            if distinct_colours(first) <= 16:
                return None
            end = time.monotonic() + span
            while time.monotonic() < end:
                time.sleep(0.25)
                if window_pixels(window)[2] != first:
                    return None
            return first
        picture = wait_until(still, timeout, step=0.25)
        self.assertIsNotNone(picture, "the page does not settle")
        return picture

    def wait_for_redraws(self, window, count, timeout=PATIENCE):
        """Waits until the window has shown `count` new pictures (a session's remaining time
        changes at every refresh)."""
        seen = [window_pixels(window)[2]]

        def changed():
            data = window_pixels(window)[2]
            if data != seen[-1]:
                seen.append(data)
            return len(seen) > count
        self.assertTrue(wait_until(changed, timeout, step=0.1), f"the page stopped redrawing ({len(seen) - 1} seen)")

    def answer_confirmation(self, window, click, key):
        """Clicks, waits until the confirmation is shown, answers it with `key` and waits until
        it has gone. The confirmation is either a new top-level window of the agent on the
        test's display, whatever its title, or the web view's own dialog, which it draws inside
        the page and which dims the page around it."""
        d = self.x.display
        before = set(top_level_windows(d))
        corner = corner_pixel(window)
        click()

        def shown():
            for wid, other in top_level_windows(d).items():
                if wid not in before and window_pid(d, other) in (None, self.agent.proc.pid):
                    return other
            return window if dimmed(corner_pixel(window), corner) else None
        dialog = wait_until(shown, PATIENCE, step=0.05)
        self.assertIsNotNone(dialog, "no confirmation opened")
        subprocess.run(["xdotool", "windowfocus", "--sync", str(dialog.id), "key", key], check=True,
                       env={**os.environ, "DISPLAY": self.x.name}, timeout=30)
        if dialog.id == window.id:
            gone = lambda: not dimmed(corner_pixel(window), corner)
        else:
            gone = lambda: dialog.id not in top_level_windows(d)
        self.assertTrue(wait_until(gone, PATIENCE, step=0.05), f"the confirmation stays open after {key}")

    def wait_for_pixels(self, window, wanted, timeout=PATIENCE):
        """Waits until the window shows (or, with wanted False, stops showing) the danger button."""
        def check():
            w, h, data = window_pixels(window)
            box = find_colour(w, h, data, DANGER_TEXT)
            return (box or True) if (box is not None) == wanted else None
        return wait_until(check, timeout, step=0.3)

    def check_window_icon(self, window):
        """The window's icon is the pixels of icons/icon.png."""
        source = os.environ.get("TARNWICK_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
        # scripts/install-deps.sh provides ImageMagick for the tests.
        self.assertTrue(shutil.which("convert"), "ImageMagick's convert is missing")
        rgba = subprocess.run(["convert", os.path.join(source, "icons", "icon.png"), "-depth", "8", "rgba:-"],
                              check=True, capture_output=True, timeout=30).stdout
        prop = window.get_full_property(self.x.display.intern_atom("_NET_WM_ICON"), X.AnyPropertyType)
        self.assertIsNotNone(prop, "the window has no icon")
        values = list(prop.value)
        self.assertEqual(values[:2], [256, 256])
        expected = [(rgba[i + 3] << 24) | (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2]
                    for i in range(0, len(rgba), 4)]
        self.assertEqual([v & 0xFFFFFFFF for v in values[2:2 + 256 * 256]], expected)

    def test_close_refused_while_enforced_and_allowed_after_stop(self):
        self.start_agent()
        window = self.wait_for_window()
        geometry = window.get_geometry()
        self.assertEqual((geometry.width, geometry.height), (780, 720))
        hints = window.get_wm_normal_hints()
        self.assertEqual((hints.min_width, hints.min_height), (360, 520))
        self.assertEqual((hints.max_width, hints.max_height), (0, 0))  # no upper limit
        self.check_window_icon(window)

        idle = self.wait_until_still(window)
        code, body = http("POST", "/session", session_payload("deadlock"))
        self.assertEqual(code, 200, body)
        status = http("GET", "/status")[1]
        self.assertTrue(status["enforce"])
        self.assertEqual(status["session"]["forceLevel"], "deadlock")
        # Nothing but the session changes the settled page: once it looks different, it shows
        # the session.
        self.assertTrue(wait_until(lambda: window_pixels(window)[2] != idle, PATIENCE, step=0.1),
                        "the page does not show the session")
        width, height, data = window_pixels(window)
        shot = save_screenshot(self.x.name, window, "window-enforced-session.png")
        self.assertGreater(distinct_colours(data), 16, f"the window is blank ({shot})")
        # A strict session cannot be quit: the page offers no abandon button.
        self.assertIsNone(find_colour(width, height, data, DANGER_TEXT))

        for _ in range(2):
            send_close_request(self.x.display, window)
            time.sleep(2)
            self.assertTrue(self.agent.alive(), f"closed under an enforced session: {self.agent.stderr_text()}")
            self.assertEqual(len(tarnwick_windows(self.x.display)), 1)

        code, body = http("POST", "/stop")
        self.assertEqual(code, 200, body)
        send_close_request(self.x.display, window)
        self.assertEqual(self.agent.wait_exit(PATIENCE), 0, self.agent.stderr_text())

    def test_page_abandons_a_debug_session(self):
        self.start_agent()
        window = self.wait_for_window()
        self.assertEqual(http("POST", "/session", session_payload("debug"))[0], 200)
        box = self.wait_for_pixels(window, True)
        shot = save_screenshot(self.x.name, window, "window-debug-session.png")
        self.assertIsInstance(box, tuple, f"the page shows no Abandon Session button ({shot}); "
                                          f"status: {status_or_none()}")
        self.assertGreater(distinct_colours(window_pixels(window)[2]), 16, f"the window is blank ({shot})")
        x = (box[0] + box[2]) // 2
        y = (box[1] + box[3]) // 2

        def click():
            subprocess.run(["xdotool", "mousemove", "--window", str(window.id), str(x), str(y),
                            "click", "1"], check=True, env={**os.environ, "DISPLAY": self.x.name}, timeout=30)

        def abandon_events(events):
            return [e for e in events if e["action"] == "abandoned" and e["rawValue"] == "debug"]

        # Declining the confirmation calls nothing: two refreshes after it closed, the page
        # still shows the session and the agent still holds it.
        self.answer_confirmation(window, click, "Escape")
        self.wait_for_redraws(window, 2)
        status = http("GET", "/status")[1]
        self.assertIsNotNone(status["session"], status)
        self.assertNotEqual(status["lastAction"], "session-abandoned")
        self.assertEqual(abandon_events(status["events"]), [])

        self.answer_confirmation(window, click, "Return")

        # The agent lets its readers see a change only once it is saved, and the file is renamed
        # into place before the save is done: the status follows the file, never the other way.
        def status_without_session():
            status = http("GET", "/status")[1]
            return status if status["session"] is None else None
        status = wait_until(status_without_session, PATIENCE, step=0.05)
        self.assertIsNotNone(status, "the session was not abandoned")
        self.assertEqual(len(abandon_events(status["events"])), 1, status["events"])
        # The status shows "session-abandoned" only until the scanner's next tick turns it into
        # "idle" (also the word for no session at all) without saving; the saved state keeps it.
        saved = self.agent.state_file()
        self.assertEqual(saved["lastAction"], "session-abandoned")
        self.assertIsNone(saved["activeSession"])
        self.assertEqual(len(abandon_events(saved["events"])), 1, saved["events"])
        # The button goes with the session.
        self.assertTrue(self.wait_for_pixels(window, False), "the abandon button stays after the session ended")

        send_close_request(self.x.display, window)
        self.assertEqual(self.agent.wait_exit(PATIENCE), 0, self.agent.stderr_text())

    def test_without_a_display_the_run_fails_with_101(self):
        agent = self.start_agent(display_name=None, needs_port=False)
        self.assertEqual(agent.wait_exit(PATIENCE), 101)
        self.assertIn("error while running Tarnwick: ", agent.stderr_text())


if __name__ == "__main__":
    unittest.main(verbosity=2)
