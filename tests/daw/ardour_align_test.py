#!/usr/bin/env python3
"""The "Align Dub to Guide" editor action inside the real Ardour 7, end to end.

ardour7-lua builds a session with two mono tracks holding an espeak-ng Guide and Dub (at
different time-line positions, both regions trimmed); Ardour opens it under Xvfb with the None
(Dummy) audio backend, in a scratch HOME and XDG_CONFIG_HOME whose prepared configuration
answers the first-run wizard and the audio setup and installs the action (slot 1) and a test
hook.  The hook selects the two regions, runs the action, saves the session; the test answers
the action's dialogs with xdotool and quits Ardour.  The saved session and the audio it
references are then checked against `dubsmith align` run by hand on the same ranges.  A second
run with a damaged Dub file checks the error dialog and that the session is left unchanged.

Usage: ardour_align_test.py DUBSMITH [--keep]
Exit status: 0 passed, 1 failed, 77 skipped (Ardour or a helper program is missing).
"""

import base64
import os
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
ACTION = os.path.join(SOURCE_DIR, "integrations", "ardour", "align_dub_to_guide.lua")
SKIP = 77

RATE = 48000
# Ardour 7 stores audio time in superclock ticks, 282240000 per second.
TICKS_PER_SAMPLE = 282240000 // RATE
SESSION = "dubtest"
TITLE = "Align Dub to Guide"
# Where the regions lie after editing (samples): the Guide trimmed at its front and moved, the
# Dub trimmed at both ends and placed elsewhere.
GUIDE_POS, GUIDE_TRIM = 96000, 2400
DUB_POS, DUB_TRIM, DUB_LENGTH = 12000, 9600, 200000
PRESET, METHOD = 7, "time"
# The recordings' names in the session: the Guide's holds a quote and shell syntax, which the
# action must pass to the command line as they are.
FILES = {"Guide": "guide's take $(touch PWNED).wav", "Dub": "dub.wav"}
# The index of LuaTimerDS among Ardour 7's Lua hook signals (the hook checks it on every call).
LUA_TIMER_DS = 47
TIMEOUT = 120


class Failure(Exception):
    pass


def check(condition, text):
    if not condition:
        raise Failure(text)


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


def missing_programs():
    needed = ["ardour", "ardour7-lua", "Xvfb", "xdotool", "openbox", "espeak-ng", "sox", "soxi"]
    return [p for p in needed if shutil.which(p) is None]


def frames(path):
    return int(run(["soxi", "-s", path]).stdout.strip())


def samples(path):
    """The file's samples as raw 32-bit words, decoded by sox (an independent reader)."""
    out = subprocess.run(["sox", path, "-t", "s32", "-"], stdout=subprocess.PIPE, check=True).stdout
    return out


def seconds(n):
    return "%.9f" % (n / RATE)


# --------------------------------------------------------------------------------------------
# Fixtures


def make_speech(work):
    """A Guide and a slower, higher Dub saying the same line, 48 kHz mono 24-bit."""
    line = "Meet me at the north gate before the bells ring seven."
    guide_raw, dub_raw = os.path.join(work, "guide-raw.wav"), os.path.join(work, "dub-raw.wav")
    subprocess.run(["espeak-ng", "-v", "en", "-s", "165", "-w", guide_raw, line], check=True)
    subprocess.run(["espeak-ng", "-v", "en", "-s", "125", "-p", "70", "-w", dub_raw, line], check=True)
    guide, dub = os.path.join(work, "guide.wav"), os.path.join(work, "dub.wav")
    subprocess.run(["sox", guide_raw, "-r", str(RATE), "-b", "24", "-c", "1", guide, "pad", "0.3", "0.3"], check=True)
    subprocess.run(["sox", dub_raw, "-r", str(RATE), "-b", "24", "-c", "1", dub, "pad", "0.5", "0.5"], check=True)
    return guide, dub


def lua_session(*args):
    r = run(["ardour7-lua", os.path.join(HERE, "make_session.lua")] + [str(a) for a in args], timeout=TIMEOUT)
    if r.returncode != 0 or "Error:" in r.stdout or (args[0] == "place" and r.stdout.count("region ") != 2):
        raise Failure("ardour7-lua make_session.lua %s failed:\n%s" % (args[0], r.stdout))
    return r.stdout


def build_session(work, guide, dub):
    """ardour7-lua creates the session and its tracks; each track gets one whole-file region of
    its recording (the files copied into the session as an import would), and ardour7-lua then
    trims and places the regions."""
    folder = os.path.join(work, SESSION)
    lua_session("create", folder, SESSION, RATE)
    audio = os.path.join(folder, "interchange", SESSION, "audiofiles")
    path = os.path.join(folder, SESSION + ".ardour")
    tree = ET.parse(path)
    root = tree.getroot()
    next_id = int(root.get("id-counter")) + 1000
    for track, src in (("Guide", guide), ("Dub", dub)):
        name = FILES[track]
        shutil.copy(src, os.path.join(audio, name))
        length = "a%d@a0" % (frames(src) * TICKS_PER_SAMPLE)
        source_id, whole_id, region_id = str(next_id), str(next_id + 1), str(next_id + 2)
        next_id += 3
        ET.SubElement(root.find("Sources"), "Source", {"name": name, "take-id": "", "type": "audio", "flags": "",
                                                        "id": source_id, "channel": "0", "origin": "", "gain": "1"})
        region = {"name": track.lower(), "muted": "0", "opaque": "1", "locked": "0", "whole-file": "1",
                  "start": "a0", "length": length, "sync-position": "a0", "id": whole_id, "type": "audio",
                  "source-0": source_id, "master-source-0": source_id, "channels": "1"}
        ET.SubElement(root.find("Regions"), "Region", region)
        playlist = [p for p in root.find("Playlists") if p.get("name") == track][0]
        ET.SubElement(playlist, "Region", dict(region, **{"whole-file": "0", "id": region_id}))
    root.set("id-counter", str(next_id + 100))
    tree.write(path, encoding="UTF-8", xml_declaration=True)
    placed = lua_session("place", folder, SESSION, GUIDE_POS, GUIDE_TRIM, DUB_POS, DUB_TRIM, DUB_LENGTH)
    print("\n".join(line for line in placed.splitlines() if line.startswith("region ")))
    return folder


def ui_scripts(work, hook):
    """The ui_scripts file Ardour's script manager writes once the action sits in slot 1 and
    the hook is registered."""
    actions, hooks = os.path.join(work, "actions.state"), os.path.join(work, "hooks.state")
    r = run(["ardour7-lua", os.path.join(HERE, "ui_scripts.lua"), ACTION, hook, actions, hooks], timeout=TIMEOUT)
    check(r.returncode == 0 and os.path.exists(hooks), "ui_scripts.lua failed:\n" + r.stdout)
    a = base64.b64encode(open(actions, "rb").read()).decode()
    h = base64.b64encode(open(hooks, "rb").read()).decode()
    signals = "1" + "0" * LUA_TIMER_DS
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<UIScripts>\n'
            '  <ActionScript lua="Lua 5.3">%s</ActionScript>\n'
            '  <ActionHooks>\n'
            '    <LuaCallback lua="Lua 5.3" id="990001" name="drive" signals="%s">%s</LuaCallback>\n'
            '  </ActionHooks>\n</UIScripts>\n') % (a, signals, h)


ARDOUR_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="periodic-safety-backups" value="0"/>
    <Option name="check-announcements" value="0"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device=""
               sample-rate="%d" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0"
               lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
""" % RATE


def prepare_home(work):
    """A scratch HOME and XDG_CONFIG_HOME: the marker that the first-run wizard has been
    answered, a configuration that shows the None (Dummy) backend and starts it, and the
    scripts."""
    home, config = os.path.join(work, "home"), os.path.join(work, "config")
    ardour = os.path.join(config, "ardour7")
    os.makedirs(ardour)
    os.makedirs(home)
    open(os.path.join(ardour, ".a7"), "w").close()
    open(os.path.join(ardour, "config"), "w").write(ARDOUR_CONFIG)
    open(os.path.join(ardour, "ui_scripts"), "w").write(ui_scripts(work, os.path.join(HERE, "drive_align.lua")))
    # The dialog's remembered choice, as a previous run would have left it.
    open(os.path.join(ardour, "dubsmith-align.conf"), "w").write("preset=%d\nmethod=%s\nrefine=0\n" % (PRESET, METHOD))
    return home, config


# --------------------------------------------------------------------------------------------
# The X server and Ardour


class Display:
    def __init__(self, work):
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        check(number.strip(), "Xvfb did not start")
        self.name = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.name)
        self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def xdotool(self, *args, timeout=TIMEOUT):
        return run(["xdotool"] + list(args), env=self.env, timeout=timeout)

    def windows(self, name):
        r = self.xdotool("search", "--onlyvisible", "--name", name)
        return [w for w in r.stdout.split() if w.isdigit()] if r.returncode == 0 else []

    def wait_window(self, name, exclude=(), deadline=None):
        """The first visible window named NAME that is not in EXCLUDE, waiting for it."""
        while True:
            found = [w for w in self.windows(name) if w not in exclude]
            if found:
                return found[0]
            check(time.time() < deadline, "no window named %r appeared" % name)
            time.sleep(0.2)

    def press(self, window, key):
        self.xdotool("windowactivate", "--sync", window)
        self.xdotool("key", "--clearmodifiers", key)

    def primary_selection(self):
        code = ("import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk, Gdk; "
                "print(Gtk.Clipboard.get(Gdk.SELECTION_PRIMARY).wait_for_text() or '')")
        # Debian's own interpreter has PyGObject (python3-gi); another python3 on PATH may not.
        for python in (sys.executable, "/usr/bin/python3"):
            r = run([python, "-c", code], env=self.env, timeout=30)
            if r.returncode == 0:
                return r.stdout
        raise Failure("cannot read the X selection (python3-gi missing?): " + r.stdout)

    def close(self):
        for p in (self.wm, self.xvfb):
            p.terminate()
            p.wait()


def wait_marker(path, text, deadline, ardour, display=None, answered=()):
    """Waits for the hook to report TEXT.  With DISPLAY, a dialog of the action's that is not
    among ANSWERED ends the wait with its message."""
    while True:
        if os.path.exists(path) and text in open(path).read():
            return
        check(ardour.poll() is None, "Ardour ended (status %s) before %r" % (ardour.returncode, text))
        if display:
            unexpected = [w for w in display.windows("^%s$" % TITLE) if w not in answered]
            if unexpected:
                display.press(unexpected[0], "Tab")
                raise Failure("the action showed a dialog: %r" % display.primary_selection().strip())
        check(time.time() < deadline, "the hook did not report %r in time" % text)
        time.sleep(0.2)


def run_ardour(work, display, home, config, folder, dubsmith, tag, before_go=None, answer_error=False):
    """Opens the session in Ardour, lets the hook run the action, answers its dialogs and quits.
    Returns the error dialog's text (answer_error) and Ardour's output."""
    drive = os.path.join(work, "drive-%s.log" % tag)
    go = os.path.join(work, "go-%s" % tag)
    env = dict(display.env, HOME=home, XDG_CONFIG_HOME=config, DUBSMITH=dubsmith,
               DS_DRIVE_LOG=drive, DS_DRIVE_GO=go)
    log = open(os.path.join(work, "ardour-%s.log" % tag), "w")
    ardour = subprocess.Popen(["ardour", "--no-splash", "--no-announcements", folder], env=env,
                              stdout=log, stderr=subprocess.STDOUT)
    deadline = time.time() + TIMEOUT
    message = None
    try:
        wait_marker(drive, "loaded", deadline, ardour)
        if before_go:
            before_go()
        open(go, "w").close()
        options = display.wait_window("^%s$" % TITLE, deadline=deadline)
        display.press(options, "alt+o")
        answered = [options]
        if answer_error:
            error = display.wait_window("^%s$" % TITLE, exclude=(options,), deadline=deadline)
            # Tab moves the focus to the message, which selects it (the X primary selection).
            display.press(error, "Tab")
            message = ""
            while not message.strip():
                check(time.time() < deadline, "the error dialog's text was never selected")
                message = display.primary_selection()
            display.press(error, "Escape")
            answered.append(error)
        wait_marker(drive, "saved", deadline, ardour, display, answered)
        editor = display.wait_window("%s - Ardour" % SESSION, deadline=deadline)
        display.press(editor, "ctrl+q")
        ardour.wait(timeout=max(1, deadline - time.time()))
        check(ardour.returncode == 0, "Ardour exited with status %d" % ardour.returncode)
    finally:
        if ardour.poll() is None:
            ardour.kill()
            ardour.wait()
        log.close()
    return message, open(drive).read()


# --------------------------------------------------------------------------------------------
# The saved session


def ticks(value):
    """Samples of an Ardour 7 time value: "a<ticks>" or a length "a<ticks>@a<position>"."""
    check(value.startswith("a"), "not an audio time: " + value)
    return int(value[1:].split("@")[0]) // TICKS_PER_SAMPLE


def session_state(folder):
    root = ET.parse(os.path.join(folder, SESSION + ".ardour")).getroot()
    sources = {s.get("id"): s for s in root.find("Sources")}
    playlists = {p.get("id"): p for p in root.find("Playlists")}
    tracks = {}
    for route in root.find("Routes"):
        pl = route.get("audio-playlist")
        if not pl:
            continue
        regions = []
        for r in playlists[pl].findall("Region"):
            length = r.get("length")
            regions.append({"name": r.get("name"), "source": sources[r.get("source-0")].get("name"),
                            "start": ticks(r.get("start")), "length": ticks(length),
                            "position": ticks("a" + length.split("@a")[1]), "muted": r.get("muted")})
        tracks[route.get("name")] = regions
    return tracks, sorted(s.get("name") for s in sources.values())


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    dubsmith = os.path.abspath(sys.argv[1])
    keep = "--keep" in sys.argv
    missing = missing_programs()
    if missing:
        print("SKIPPED: not installed: %s (scripts/install-deps installs them)" % ", ".join(missing))
        return SKIP
    check(os.access(dubsmith, os.X_OK), "no dubsmith program at " + dubsmith)

    work = tempfile.mkdtemp(prefix="ds-daw-")
    display = None
    try:
        guide, dub = make_speech(work)
        folder = build_session(work, guide, dub)
        pristine = os.path.join(work, "pristine")
        shutil.copytree(folder, os.path.join(pristine, SESSION))
        tracks0, sources0 = session_state(folder)
        check(set(tracks0) == {"Guide", "Dub"}, "the built session has tracks %s" % sorted(tracks0))
        g, d = tracks0["Guide"][0], tracks0["Dub"][0]
        check((g["position"], g["start"]) == (GUIDE_POS, GUIDE_TRIM), "the Guide region is not where it was placed: %s" % g)
        check((d["position"], d["start"], d["length"]) == (DUB_POS, DUB_TRIM, DUB_LENGTH),
              "the Dub region is not where it was placed: %s" % d)

        home, config = prepare_home(work)
        display = Display(work)

        # 1. The action on the real recordings.
        _, drive = run_ardour(work, display, home, config, folder, dubsmith, "align")
        print(drive.strip())
        tracks1, sources1 = session_state(folder)
        check(set(tracks0) <= set(tracks1), "tracks removed: %s" % sorted(set(tracks0) - set(tracks1)))
        new = [t for t in tracks1 if t not in tracks0]
        check(new == ["Dub aligned"], "new tracks: %s (expected one, \"Dub aligned\")" % new)
        regions = tracks1["Dub aligned"]
        check(len(regions) == 1, "the new track holds %d regions" % len(regions))
        aligned = regions[0]
        check(aligned["position"] == g["position"], "the Aligned region lies at %d, the Guide region at %d"
              % (aligned["position"], g["position"]))
        # The take covers the Guide selection alone: the region plays it from its first sample.
        check(aligned["start"] == 0 and aligned["length"] == g["length"],
              "the Aligned region covers %d+%d of its file, the Guide region %d+%d of its own"
              % (aligned["start"], aligned["length"], g["start"], g["length"]))
        check(aligned["muted"] == "0", "the Aligned region is muted")
        check(tracks1["Guide"] == tracks0["Guide"], "the Guide track changed: %s" % tracks1["Guide"])
        check(tracks1["Dub"] == [dict(d, muted="1")], "the Dub track is not just muted: %s" % tracks1["Dub"])
        added = [s for s in sources1 if s not in sources0]
        check(added == [aligned["source"]], "sources added: %s" % added)
        written = os.path.join(folder, "interchange", SESSION, "audiofiles", aligned["source"])
        check(os.path.exists(written), "the Aligned file is not in the interchange folder: " + written)

        expected = os.path.join(work, "expected.wav")
        r = run([dubsmith, "align", guide, dub, "-o", expected, "--quiet",
                 "--guide-range", seconds(g["start"]) + ":" + seconds(g["start"] + g["length"]),
                 "--dub-range", seconds(d["start"]) + ":" + seconds(d["start"] + d["length"]),
                 "--preset", str(PRESET), "--method", METHOD])
        check(r.returncode == 0, "dubsmith align by hand failed:\n" + r.stdout)
        check(samples(written) == samples(expected), "the Aligned file's samples differ from dubsmith align's output")
        words = samples(written)[4 * aligned["start"]:4 * (aligned["start"] + aligned["length"])]
        check(any(words[i:i + 4] != b"\0\0\0\0" for i in range(0, len(words), 4)), "the placed audio is silent")
        choice = open(os.path.join(config, "ardour7", "dubsmith-align.conf")).read()
        check("preset=%d" % PRESET in choice and "method=%s" % METHOD in choice, "the choice was not kept: " + choice)
        print("aligned: track \"Dub aligned\", region at %d, start %d, length %d, %s"
              % (aligned["position"], aligned["start"], aligned["length"], aligned["source"]))

        # 2. A damaged Dub (its RIFF header overwritten once Ardour has opened it): the command
        # line's message in the dialog, and nothing changed.
        folder2 = os.path.join(pristine, SESSION)
        audio2 = os.path.join(folder2, "interchange", SESSION, "audiofiles")
        before2 = session_state(folder2)

        def damage():
            with open(os.path.join(audio2, FILES["Dub"]), "r+b") as f:
                f.write(b"JUNK" * 3)

        message, drive = run_ardour(work, display, home, config, folder2, dubsmith, "damaged", before_go=damage,
                                    answer_error=True)
        print(drive.strip())
        print("error dialog: " + message.strip())
        check("dubsmith align failed" in message, "the error dialog says: %r" % message)
        r = run([dubsmith, "align", guide, os.path.join(audio2, FILES["Dub"]), "-o", os.path.join(work, "x.wav"), "--quiet"])
        cli_message = r.stdout.strip().splitlines()[-1] if r.stdout.strip() else ""
        check(r.returncode == 1 and cli_message and cli_message in message,
              "the dialog does not show the command line's message %r: %r" % (cli_message, message))
        check(session_state(folder2) == before2, "the session changed after a failed alignment")
        check(sorted(os.listdir(audio2)) == sorted(FILES.values()), "files left: %s" % sorted(os.listdir(audio2)))
        pwned = [os.path.join(dp, f) for dp, _, fs in os.walk(work) for f in fs if f == "PWNED"]
        pwned += [p for p in (os.path.join(home, "PWNED"), os.path.join(os.getcwd(), "PWNED")) if os.path.exists(p)]
        check(not pwned, "a file name ran as a command: %s" % pwned)
        print("PASSED")
        return 0
    except Failure as e:
        print("FAILED: %s (work folder %s)" % (e, work))
        keep = True
        return 1
    finally:
        if display:
            display.close()
        if not keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
