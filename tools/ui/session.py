"""The DAW form's window in jalv.gtk3, as a person meets it, for the window's tests and its
screenshots: an Xvfb of its own (it picks a free display itself), a JACK dummy server of
its own name, jalv.gtk3 with the plugin and its window, and the project's JACK client
(jack_feeder) playing a stream through it and capturing both outputs. The window is found
by its class name, clicked and dragged with xdotool, and saved with ombrelune-x11-grab.
Nothing touches a user's setup: HOME is the work folder, no sound card, no real display."""
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time

DAW_URI = "https://ombrelune.example.org/plugins/arc2-daw"
WINDOW_CLASS = "ombrelune-arc2-window"
RATE = 48000
PERIOD = 256
SERVER_STOP_SECONDS = 20  # more than the server's client timeout (-t 10000)
SERVER_NAMES = 8  # as many as JACK's table of servers holds


def start_xvfb(size="1600x1000", dpi=96):
    """An Xvfb process and its display name (":N"), the number chosen by the server."""
    read, write = os.pipe()
    log = tempfile.TemporaryFile()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", size + "x24", "-dpi", str(dpi),
                               "-nolisten", "tcp", "-noreset"], pass_fds=(write,), stdout=log, stderr=log,
                              start_new_session=True)
    os.close(write)
    number = b""
    with os.fdopen(read, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                log.seek(0)
                raise RuntimeError("Xvfb did not start: " + log.read().decode(errors="replace"))
            number += chunk
    return server, ":" + number.decode().strip()


def stop(process, seconds=10):
    """SIGTERM to the process's group, SIGKILL after seconds."""
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def wait_for(what, seconds, done):
    deadline = time.monotonic() + seconds
    while True:
        value = done()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def write_floats(path, samples):
    with open(path, "wb") as f:
        f.write(struct.pack("<%df" % len(samples), *samples))


def read_floats(path):
    with open(path, "rb") as f:
        data = f.read()
    return list(struct.unpack("<%df" % (len(data) // 4), data))


class Session:
    """One run of jalv.gtk3 with the window. tools: a dict with the paths of "feeder",
    "grab" and "layout"; lv2_path: the folder holding both bundles; scale: GTK's scale
    (GDK_SCALE), which jalv passes to the window as its scale factor."""

    def __init__(self, work, lv2_path, tools, stream, marks, scale=1, controls=None):
        self.work, self.tools, self.scale = work, tools, scale
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        self.processes = []
        self.logs = []
        # Room for the window at its default size, at any scale.
        self.xvfb, display = start_xvfb("%dx%d" % (1600 * scale, 1000 * scale), 96 * scale)
        # A HiDPI desktop as GNOME makes one: GTK at an integer scale with its fonts not
        # scaled twice, and the X resource Xft.dpi, from which the window takes its scale
        # where the host gives it none (jalv gives none).
        self.env = dict(os.environ, DISPLAY=display, JACK_NO_START_SERVER="1",
                        JACK_NO_AUDIO_RESERVATION="1", LV2_PATH=lv2_path, HOME=work, GDK_SCALE=str(scale),
                        GDK_DPI_SCALE=str(1.0 / scale), NO_AT_BRIDGE="1")
        self.source = os.path.join(work, "stream.f32")
        self.captured_path = os.path.join(work, "captured.f32")
        write_floats(self.source, stream)
        self.marks = list(marks)
        self.seconds = len(stream) / RATE
        try:
            subprocess.run(["xrdb", "-merge"], input="Xft.dpi: %d\n" % (96 * scale), env=self.env, text=True,
                           check=True, timeout=20)
            self._start(controls or {})
        except BaseException:
            self.close()
            raise

    def _log(self, name):
        log = open(os.path.join(self.work, name + ".log"), "w")
        self.logs.append(log)
        return log

    def start(self, command, kill_after=5, **options):
        # Each process ends by itself within three minutes, even if the caller is killed;
        # kill_after seconds after a SIGTERM, timeout kills it.
        process = subprocess.Popen(["timeout", "-k", str(kill_after), "180"] + command, env=self.env,
                                   start_new_session=True, **options)
        self.processes.append(process)
        return process

    def _start_server(self):
        """A JACK server under the first of a few names no running server has. JACK keeps a
        machine-wide table of eight servers, and a server killed (rarely, one hangs on its
        way out) leaves its entry there until a server of the same name starts: names of
        their own for each run would fill it, and then no server starts, anyone's. JACK
        refuses a name a live server has, so concurrent runs never share one."""
        log = self._log("jackd")
        for slot in range(SERVER_NAMES):
            server = "ombrelune-ui-%d" % slot
            self.env["JACK_DEFAULT_SERVER"] = server
            # Synchronous (-S), no realtime scheduling, cycles waiting up to 10 s: a busy
            # machine slows the stream down rather than dropping cycles. Given longer to stop
            # than that client timeout.
            process = self.start(["jackd", "-n", server, "-r", "-S", "-t", "10000", "-d", "dummy", "-r", str(RATE),
                                  "-p", str(PERIOD)], kill_after=SERVER_STOP_SECONDS, stdout=log,
                                 stderr=subprocess.STDOUT)
            started = wait_for("the JACK server", 20,
                               lambda: "exited" if process.poll() is not None else self.ports() is not None)
            # A server refused its name ends at once; the ports seen may be the one that has it.
            if started is True:
                time.sleep(0.5)
                if process.poll() is None:
                    return
            self.processes.remove(process)
        raise AssertionError("no JACK server started under any of %d names" % SERVER_NAMES)

    def _start(self, controls):
        self._start_server()
        settings = [a for s, v in controls.items() for a in ("-c", "%s=%r" % (s, v))]
        self.console_path = os.path.join(self.work, "jalv.log")
        self.jalv = self.start(["jalv.gtk3", "--jack-name", "shaper", "-x", "--print-controls"] + settings +
                               [DAW_URI], stdout=self._log("jalv"), stderr=subprocess.STDOUT)
        wait_for("jalv's ports", 30, lambda: "shaper:out_right" in (self.ports() or []))
        self.window = wait_for("the plugin's window", 30, self.find_window)
        self.feeder = self.start([self.tools["feeder"], self.source, self.captured_path] + [str(m) for m in self.marks],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        assert self.feeder.stdout.readline().strip() == "ready", "jack_feeder did not start"
        for a, b in (("feeder:out", "shaper:input"), ("shaper:out_left", "capture:left"),
                     ("shaper:out_right", "capture:right")):
            done = subprocess.run(["jack_connect", a, b], env=self.env, capture_output=True, text=True, timeout=20)
            assert done.returncode == 0, "jack_connect %s %s: %s" % (a, b, done.stderr)
        # The view's layout at the size the window has, in the view's units.
        width, height = self.geometry()[2:]
        self.layout = json.loads(subprocess.run([self.tools["layout"], str(width / self.scale), str(height / self.scale)],
                                                capture_output=True, text=True, check=True).stdout)

    def ports(self):
        """The server's ports, or None while it does not answer."""
        try:
            done = subprocess.run(["jack_lsp"], env=self.env, capture_output=True, text=True, timeout=5)
        except subprocess.TimeoutExpired:
            return None
        return done.stdout.split() if done.returncode == 0 else None

    def xdotool(self, *args):
        done = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, capture_output=True, text=True,
                              timeout=20)
        assert done.returncode == 0, "xdotool %s: %s" % (" ".join(map(str, args)), done.stderr)
        return done.stdout

    def find_window(self):
        done = subprocess.run(["xdotool", "search", "--classname", WINDOW_CLASS], env=self.env, capture_output=True,
                              text=True, timeout=20)
        found = done.stdout.split()
        return int(found[0]) if done.returncode == 0 and found else None

    def geometry(self):
        """The window's place on the screen and size, in pixels."""
        values = dict(line.split("=", 1) for line in self.xdotool("getwindowgeometry", "--shell", self.window).split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def screen_point(self, x, y):
        """A point of the view (its units, at its default size) on the screen."""
        left, top, width, height = self.geometry()
        size = self.layout["size"]
        return left + round(x * width / size[0]), top + round(y * height / size[1])

    def drag(self, control, dx, dy=0, steps=5):
        """Presses on a control's middle and moves by (dx, dy) view units, then lets go."""
        x, y, w, h = self.layout["controls"][control]
        start = self.screen_point(x + w / 2, y + h / 2)
        self.xdotool("mousemove", *start)
        self.xdotool("mousedown", 1)
        for i in range(1, steps + 1):
            self.xdotool("mousemove", start[0] + round(dx * self.scale * i / steps),
                         start[1] + round(dy * self.scale * i / steps))
        self.xdotool("mouseup", 1)

    def click(self, control, fraction=0.5):
        x, y, w, h = self.layout["controls"][control]
        self.xdotool("mousemove", *self.screen_point(x + w * fraction, y + h / 2))
        self.xdotool("click", 1)

    def grab(self, name):
        path = os.path.join(self.work, name)
        done = subprocess.run([self.tools["grab"], str(self.window), path], env=self.env, capture_output=True,
                              text=True, timeout=20)
        assert done.returncode == 0, "grab: " + done.stderr
        return path

    def console(self):
        with open(self.console_path) as f:
            return f.read()

    def last_value(self, symbol):
        """The last value jalv printed for an output port, or None."""
        found = re.findall(r"^%s = (\S+)$" % re.escape(symbol), self.console(), re.M)
        return float(found[-1]) if found else None

    def play(self):
        self.feeder.stdin.write("start\n")
        self.feeder.stdin.flush()

    def reached(self, mark):
        line = self.feeder.stdout.readline().strip()
        assert line == "reached %d" % mark, "jack_feeder: expected mark %d, got %r" % (mark, line)

    def finish(self):
        """Waits for the stream's end: the capture, left and right."""
        output, _ = self.feeder.communicate(timeout=120)
        assert self.feeder.returncode == 0, "jack_feeder failed: " + output
        interleaved = read_floats(self.captured_path)
        return interleaved[0::2], interleaved[1::2]

    def close(self):
        # A stream played to its end: a feeder stopped in the middle of one, now and then,
        # leaves the server and jalv hanging on their way out, to be killed.
        feeder = getattr(self, "feeder", None)
        if feeder is not None and feeder.poll() is None:
            try:
                feeder.wait(timeout=self.seconds * 4 + 30)
            except subprocess.TimeoutExpired:
                pass
        # The feeder first (it closes its clients on SIGTERM) while jalv still runs the graph,
        # then jalv, the server last, with time to wait out a client that did not close: a
        # server killed leaves its entry in JACK's machine-wide table of servers (eight, and
        # then no server starts, anyone's).
        ends = []
        for process in reversed(self.processes):
            began = time.monotonic()
            stop(process, SERVER_STOP_SECONDS + 5 if process is self.processes[0] else 10)
            ends.append("%s: %s after %.2f s" % (process.args[4], process.returncode, time.monotonic() - began))
            for stream in (process.stdin, process.stdout):
                if stream is not None and not stream.closed:
                    stream.close()
        # How each ended, for a run that left something behind.
        with open(os.path.join(self.work, "stopped.log"), "w") as f:
            f.write("\n".join(ends) + "\n")
        stop(self.xvfb)
        for log in self.logs:
            log.close()
