# Private servers and probes for the Wayland tests: a session bus, headless or nested weston,
# the player, AT-SPI, monitor recordings and screenshots. Every server lives in one private
# runtime folder and is stopped by its PID.
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time


def wait_until(predicate, timeout=10.0, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            return value
        time.sleep(step)


class Servers:
    """Owns a private runtime folder and every process started in it."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kelto-wayland.")
        os.chmod(self.root, 0o700)
        self.procs = []
        self.bus_address = None

    def start(self, argv, env=None, name="proc", stdout=None):
        log = open(os.path.join(self.root, name + ".log"), "wb")
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                stdout=stdout if stdout is not None else log, stderr=log,
                                cwd=self.root)
        proc.log_path = log.name
        self.procs.append(proc)
        return proc

    def stop(self, proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        if proc in self.procs:
            self.procs.remove(proc)

    def close(self):
        for proc in reversed(list(self.procs)):
            self.stop(proc)
        shutil.rmtree(self.root, ignore_errors=True)

    def env(self, **extra):
        env = dict(os.environ)
        for key in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM", "WAYLAND_DEBUG",
                    "QT_SCALE_FACTOR"):
            env.pop(key, None)
        env.update(XDG_RUNTIME_DIR=self.root, HOME=self.root,
                   XDG_CONFIG_HOME=os.path.join(self.root, "config"))
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        # A sanitised build: system libraries' allocations kept to the end are suppressed,
        # and only a full unwind sees through the Wayland libraries to match them.
        env.setdefault("LSAN_OPTIONS", "suppressions=" + os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "..", "lsan.supp"))
        if "ASAN_OPTIONS" in env:
            env["ASAN_OPTIONS"] += ":fast_unwind_on_malloc=0"
        for key, value in extra.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def start_bus(self, also=()):
        """A private session bus that can start only the accessibility bus (and the services
        named in `also`): no desktop portal or other service of this machine is started
        behind a test's back."""
        path = os.path.join(self.root, "bus")
        services = os.path.join(self.root, "services")
        os.makedirs(services)
        shutil.copy("/usr/share/dbus-1/services/org.a11y.Bus.service", services)
        for name in also:
            shutil.copy("/usr/share/dbus-1/services/%s.service" % name, services)
        config = os.path.join(self.root, "bus.conf")
        with open(config, "w") as conf:
            conf.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s</listen>
  <servicedir>%s</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""" % (path, services))
        proc = self.start(["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"],
                          env=self.env(), name="bus")
        if not wait_until(lambda: os.path.exists(path)):
            raise RuntimeError("dbus-daemon did not start: " + self.read(proc))
        self.bus_address = "unix:path=" + path
        return proc

    def start_weston(self, socket="wl-test", scale=1, xwayland=False, backend="headless",
                     display=None):
        argv = ["weston", "--backend=%s-backend.so" % backend, "--use-pixman",
                "--socket=" + socket, "--idle-time=0", "--no-config", "--debug",
                "--scale=%d" % scale, "--log=" + os.path.join(self.root, socket + ".weston.log")]
        if backend == "headless":
            argv += ["--width=1280", "--height=1024"]
        else:
            argv += ["--width=1024", "--height=768"]
        if xwayland:
            argv.append("--xwayland")
        env = self.env(DISPLAY=display)
        proc = self.start(argv, env=env, name=socket + ".weston")
        if not wait_until(lambda: os.path.exists(os.path.join(self.root, socket))):
            raise RuntimeError("weston did not start: " + self.read(proc))
        proc.socket = socket
        proc.x_display = None
        if xwayland:
            proc.x_display = wait_until(lambda: self._xwayland_display(socket))
            if not proc.x_display:
                log = os.path.join(self.root, socket + ".weston.log")
                raise RuntimeError("no XWayland display in the weston log:\n" +
                                   self.read_log(log))
        return proc

    def _xwayland_display(self, socket):
        try:
            with open(os.path.join(self.root, socket + ".weston.log")) as log:
                match = re.search(r"xserver listening on display (:\d+)", log.read())
        except OSError:
            return None
        return match.group(1) if match else None

    @staticmethod
    def read(proc):
        return Servers.read_log(proc.log_path)

    @staticmethod
    def read_log(path):
        try:
            with open(path, errors="replace") as log:
                return log.read()
        except OSError:
            return ""


def start_system_bus(servers):
    """A second private bus, exported as the system bus: the shells ask it for logind and the
    like (GNOME Shell dies without one), and must not reach the machine's own."""
    path = os.path.join(servers.root, "system_bus")
    config = os.path.join(servers.root, "system_bus.conf")
    with open(config, "w") as conf:
        conf.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%s</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""" % path)
    proc = servers.start(["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"],
                         env=servers.env(), name="system_bus")
    if not wait_until(lambda: os.path.exists(path)):
        raise RuntimeError("the system bus did not start: " + servers.read(proc))
    return "unix:path=" + path


def write_ini(servers, web_address, lines):
    folder = os.path.join(servers.root, "config")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, web_address + ".ini"), "w") as ini:
        ini.write("[General]\n" + "\n".join(lines) + "\n")


class Recording:
    """The null sink's monitor, recorded as raw s16le stereo 44.1 kHz."""

    def __init__(self, servers, name="monitor", env=None):
        self.path = os.path.join(servers.root, name + ".raw")
        self.servers = servers
        self.proc = servers.start(["parecord", "--device=test.monitor", "--latency-msec=20",
                                   "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                                   self.path], env=env or dict(os.environ), name=name)

    def size(self):
        try:
            return os.path.getsize(self.path)
        except OSError:
            return 0

    def since(self, offset):
        with open(self.path, "rb") as raw:
            raw.seek(offset)
            return raw.read()

    def stop(self):
        self.servers.stop(self.proc)


def heard(recording_bytes, reference, block=4410 * 4):
    """True when some 100 ms of non-silent sound in the recording is in the reference verbatim."""
    usable = len(recording_bytes) - len(recording_bytes) % 4
    for start in range(0, usable - block, block):
        piece = recording_bytes[start:start + block]
        if piece.count(0) > len(piece) * 0.9:
            continue
        index = reference.find(piece)
        while index >= 0 and index % 4:
            index = reference.find(piece, index + 1)
        if index >= 0:
            return True
    return False


def screenshot_rgb(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True,
                          text=True, check=True).stdout.split()
    data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                          check=True).stdout
    return int(size[0]), int(size[1]), data


GRADIENT_TOP = bytes((199, 222, 252))


def find_gradient(width, height, data):
    """Bounding box (left, top, right, bottom) of the gradient's first-band colour, or None."""
    xs, ys = [], []
    for match in re.finditer(re.escape(GRADIENT_TOP), data):
        offset = match.start()
        if offset % 3:
            continue
        pixel = offset // 3
        xs.append(pixel % width)
        ys.append(pixel // width)
    if not xs:
        return None
    return min(xs), min(ys), max(xs), max(ys)


def pixel(width, data, x, y):
    offset = (y * width + x) * 3
    return data[offset], data[offset + 1], data[offset + 2]


class Accessibility:
    """The player's accessible tree on the session bus the process was started with."""

    def __init__(self):
        # libatspi takes the accessibility bus from the X root window of DISPLAY before it asks
        # the session bus: the suite's X server may name a bus another test started there.
        os.environ.pop("DISPLAY", None)
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        import pyatspi  # after DBUS_SESSION_BUS_ADDRESS points at the private bus

        self.pyatspi = pyatspi

    def app(self, pid, timeout=15.0):
        def lookup():
            try:
                for app in self.pyatspi.Registry.getDesktop(0):
                    if app is not None and app.get_process_id() == pid:
                        return app
            except Exception:
                return None
            return None

        return wait_until(lookup, timeout, 0.1)

    def find(self, root, role, name):
        roles = role if isinstance(role, tuple) else (role,)
        stack = [root]
        while stack:
            node = stack.pop()
            try:
                if node.getRole() in roles and node.name == name:
                    return node
                stack.extend(child for child in node if child is not None)
            except Exception:
                continue
        return None

    def press(self, app, role, name):
        node = self.find(app, role, name)
        if node is None:
            raise AssertionError("no accessible %s %r" % (role, name))
        action = node.queryAction()
        names = [action.getName(i).lower() for i in range(action.nActions)]
        for wanted in ("press", "click", "activate"):
            if wanted in names:
                action.doAction(names.index(wanted))
                return
        raise AssertionError("%r has no press action (%s)" % (name, names))

    def window_state(self, app):
        """"normal", "minimised" or "hidden", as the player's toolkit sees its window. A
        minimised Qt window is named by its icon text, which is empty here."""
        try:
            frames = [child for child in app if child is not None
                      and child.getRole() == self.pyatspi.ROLE_FRAME]
            if not frames or not frames[0].getState().contains(self.pyatspi.STATE_VISIBLE):
                return "hidden"
            return "normal" if frames[0].name == "Kelto MP3 Player" else "minimised"
        except Exception:
            return "hidden"


def start_xvfb(servers):
    """A private Xvfb; returns (process, ":N")."""
    path = os.path.join(servers.root, "xvfb.display")
    log_path = os.path.join(servers.root, "xvfb.log")
    with open(path, "w") as out, open(log_path, "wb") as log:
        proc = subprocess.Popen(["Xvfb", "-displayfd", str(out.fileno()), "-screen", "0",
                                 "1280x1024x24", "-nolisten", "tcp"], pass_fds=(out.fileno(),),
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    servers.procs.append(proc)
    proc.log_path = log_path
    number = wait_until(lambda: open(path).read().strip(), 10)
    if not number:
        raise RuntimeError("Xvfb did not start: " + servers.read(proc))
    return proc, ":" + number


# Where each single-line caption's ink lies, in the window's logical pixels (x0, y0, x1, y1):
# a band around its line, clear of the other captions and controls.
CAPTION_BANDS = [(16, 70, 66, 88), (16, 100, 200, 117), (240, 190, 426, 212)]


def caption_ink_widths(helper, env, scale):
    out = subprocess.run([helper, str(scale)], env=env, capture_output=True, text=True, check=True).stdout
    return [(float(line.split(" ", 1)[0]), line.split(" ", 1)[1])
            for line in out.splitlines() if line]


def check_design(width, data, box, scale, captions):
    """The window's client area in a screenshot: the gradient keeps the designed 427 x 220
    logical pixels, no caption touches an edge (a caption cut by the edge does), and the
    captions at the bottom right are there at all. Returns a list of problems."""
    left, top, right, _ = box
    problems = []

    def gradient_like(rgb):
        r, g, b = rgb
        return 197 <= r <= 218 and 214 <= g <= 224 and 214 <= b <= 254

    bottom = top
    while gradient_like(pixel(width, data, left, bottom + 1)):
        bottom += 1
    size = (right - left + 1, bottom - top + 1)
    expected = (round(427 * scale), round(220 * scale))
    if abs(size[0] - expected[0]) > 1 or abs(size[1] - expected[1]) > 2:
        problems.append("client area %dx%d, designed %dx%d" % (size + expected))

    def dark(x, y):
        return min(pixel(width, data, x, y)) < 160

    edge = max(1, int(scale + 0.999))
    cut = set()
    for y in range(top, bottom + 1):
        for x in list(range(left, left + edge)) + list(range(right - edge + 1, right + 1)):
            if dark(x, y):
                cut.add(("left" if x < left + edge else "right", (y - top) * 100 // size[1]))
    for x in range(left, right + 1):
        for y in list(range(top, top + edge)) + list(range(bottom - edge + 1, bottom + 1)):
            if dark(x, y):
                cut.add(("top" if y < top + edge else "bottom", (x - left) * 100 // size[0]))
    if cut:
        problems.append("text touches the window edge at (edge, %% along it) %s" % sorted(cut))
    for (ink, caption), (x0, y0, x1, y1) in zip(captions, CAPTION_BANDS):
        columns = [x for x in range(left + int(x0 * scale), min(right, left + int(x1 * scale)) + 1)
                   if any(dark(x, y) for y in range(top + int(y0 * scale), top + int(y1 * scale)))]
        seen = (columns[-1] - columns[0] + 1) if columns else 0
        expected_ink = ink
        if seen < expected_ink - 1:  # one column for where the text starts within a pixel
            problems.append("%r drawn %d px wide, its font draws it %.0f px wide"
                            % (caption, seen, expected_ink))
    text = sum(dark(x, y) for x in range(left + size[0] // 2, right, edge)
               for y in range(top + size[1] * 2 // 3, bottom, edge))
    if text < 20:
        problems.append("no captions at the bottom right (%d dark samples)" % text)
    return problems
