# KDE Plasma 5.27 for the tests, headless and private: KWin (kglobalaccel lives inside it) on a
# private session bus and a private system bus, xdg-desktop-portal with the KDE backend alone,
# a private PipeWire, a stand-in xdg-open that notes every call, real keys through KWin's
# fake-input protocol, and windows read through KWin's scripting. Everything lives in one
# waylandkit.Servers folder and is stopped by its PID.
import json
import os
import shutil
import subprocess

from waylandkit import start_system_bus, wait_until

SOUND_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                            "sound-server")
# Ctrl+F3 as kglobalaccel keeps it (Qt's key code), and as evdev codes for fake input.
CTRL_F3 = 0x04000000 | 0x01000032
CTRL_F3_KEYS = (29, 61)
# KWin's default Ctrl+F3, freed the way System Settings writes it.
FREE_CTRL_F3 = "[kwin]\nSwitch to Desktop 3=none,Ctrl+F3,Switch to Desktop 3\n"


class Plasma:
    """The buses, the sound server and the stand-in xdg-open for the whole test; start() a
    fresh KWin and portal for each session on them, stop() it again."""

    def __init__(self, servers, fake_keys):
        self.servers = servers
        self.fake_keys = fake_keys
        self.root = servers.root
        # The session's one X display is KWin's XWayland. With the suite's Xvfb in the
        # environment the session bus's AT-SPI launcher left GetAddress unanswered.
        os.environ.pop("DISPLAY", None)
        servers.start_bus()
        self.system_bus = start_system_bus(servers)
        self.sound = os.path.join(self.root, "sound")
        self.pulse_server = subprocess.run(
            [SOUND_SERVER, "start", "pipewire", self.sound], capture_output=True, text=True,
            env=servers.env(), timeout=60).stdout.strip()
        if not self.pulse_server:
            subprocess.run([SOUND_SERVER, "stop", self.sound], timeout=30)
            raise RuntimeError("PipeWire did not start")
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(self.bin)
        self.opened_log = os.path.join(self.root, "xdg-open.log")
        with open(os.path.join(self.bin, "xdg-open"), "w") as fake:
            fake.write('#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\n' % self.opened_log)
        os.chmod(os.path.join(self.bin, "xdg-open"), 0o755)
        # A copy drops the binary's file capability, which this machine's bounding set lacks.
        self.kwin_binary = os.path.join(self.root, "kwin", "kwin_wayland")
        os.makedirs(os.path.dirname(self.kwin_binary))
        shutil.copy("/usr/bin/kwin_wayland", self.kwin_binary)
        self.procs = []
        self.sessions = 0
        self.queries = 0
        self.socket = None
        self.x_display = None

    def env(self, **extra):
        env = dict(XDG_CURRENT_DESKTOP="KDE", KDE_FULL_SESSION="true", KDE_SESSION_VERSION="5",
                   XDG_SESSION_TYPE="wayland", DBUS_SYSTEM_BUS_ADDRESS=self.system_bus,
                   XDG_DATA_HOME=os.path.join(self.root, "data"),
                   XDG_STATE_HOME=os.path.join(self.root, "state"),
                   XDG_CACHE_HOME=os.path.join(self.root, "cache"),
                   PULSE_SERVER=self.pulse_server,
                   PATH=self.bin + os.pathsep + os.environ["PATH"],
                   WAYLAND_DISPLAY=self.socket, DISPLAY=self.x_display)
        env.update(extra)
        return self.servers.env(**env)

    def start(self, ctrl_f3_free=True):
        """KWin with Ctrl+F3 freed from "Switch to Desktop 3" or holding it (Plasma's
        default), then xdg-desktop-portal in front of the KDE backend."""
        self.sessions += 1
        self.socket = "wl-plasma-%d" % self.sessions
        config = os.path.join(self.root, "config")
        os.makedirs(config, exist_ok=True)
        shortcuts = os.path.join(config, "kglobalshortcutsrc")
        if os.path.exists(shortcuts):
            os.remove(shortcuts)
        if ctrl_f3_free:
            with open(shortcuts, "w") as rc:
                rc.write(FREE_CTRL_F3)
        # KWin starts the command after XWayland, with DISPLAY set: that names the display.
        display_file = os.path.join(self.root, "x-display-%d" % self.sessions)
        note = display_file + ".sh"
        with open(note, "w") as sh:
            sh.write('#!/bin/sh\nprintf %%s "$DISPLAY" >"%s"\n' % display_file)
        os.chmod(note, 0o755)
        kwin = self._start([self.kwin_binary, "--virtual", "--width", "1280", "--height", "1024",
                            "--xwayland", "--socket", self.socket, note],
                           "kwin-%d" % self.sessions,
                           self.env(WAYLAND_DISPLAY=None, DISPLAY=None,
                                    KWIN_WAYLAND_NO_PERMISSION_CHECKS="1",
                                    QT_LOGGING_RULES="kwin_scripting.debug=true"))
        self.kwin = kwin
        self.x_display = wait_until(lambda: self._read(display_file), 20)
        if not self.x_display:
            raise RuntimeError("KWin did not start XWayland: " + self.servers.read(kwin)[-3000:])
        import dbus

        bus = dbus.SessionBus()
        for name in ("org.kde.KWin", "org.kde.kglobalaccel"):
            if not wait_until(lambda: bus.name_has_owner(name), 10):
                raise RuntimeError("KWin did not take %s: %s" % (name, self.servers.read(kwin)))
        self.monitor_log = os.path.join(self.root, "portal-calls-%d.log" % self.sessions)
        self._start(["dbus-monitor", "--address", self.servers.bus_address,
                     "interface='org.freedesktop.portal.GlobalShortcuts'",
                     "interface='org.freedesktop.portal.Request'"],
                    "monitor-%d" % self.sessions, self.env(), stdout=open(self.monitor_log, "wb"))
        portals = os.path.join(self.root, "portals")
        os.makedirs(portals, exist_ok=True)
        shutil.copy("/usr/share/xdg-desktop-portal/portals/kde.portal", portals)
        # The backend's own account of each call, for a failure's message.
        portal_env = self.env(XDG_DESKTOP_PORTAL_DIR=portals, QT_QPA_PLATFORM="wayland",
                              QT_LOGGING_RULES="xdp-kde-GlobalShortcuts.debug=true")
        backend = self._start(["/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde"],
                              "xdp-kde-%d" % self.sessions, portal_env)
        backend_name = "org.freedesktop.impl.portal.desktop.kde"
        if not wait_until(lambda: bus.name_has_owner(backend_name), 20):
            raise RuntimeError("xdg-desktop-portal-kde did not start: " +
                               self.servers.read(backend))
        frontend = self._start(["/usr/libexec/xdg-desktop-portal"], "xdp-%d" % self.sessions,
                               portal_env)
        if not wait_until(lambda: bus.name_has_owner("org.freedesktop.portal.Desktop"), 20):
            raise RuntimeError("xdg-desktop-portal did not start: " + self.servers.read(frontend))

    def _start(self, argv, name, env, stdout=None):
        proc = self.servers.start(argv, env=env, name=name, stdout=stdout)
        self.procs.append(proc)
        return proc

    @staticmethod
    def _read(path):
        try:
            with open(path) as text:
                return text.read().strip()
        except OSError:
            return ""

    def stop(self):
        for proc in reversed(self.procs):
            self.servers.stop(proc)
        self.procs = []
        self.socket = self.x_display = None

    def close(self):
        self.stop()
        subprocess.run([SOUND_SERVER, "stop", self.sound], env=self.servers.env(), timeout=30)

    # What the test looks at.

    def opened(self):
        """Every URL given to xdg-open so far, by anyone in the session."""
        return self._read(self.opened_log).splitlines()

    def portal_calls(self):
        """The GlobalShortcuts traffic on the session bus: (kind, member, text) per message,
        text being the message's arguments as dbus-monitor prints them."""
        messages = []
        for block in self._read(self.monitor_log).split("\n"):
            if block.startswith(("method call", "signal", "method return", "error")):
                member = block.split("member=")[-1] if "member=" in block else ""
                messages.append([block.split(" time=")[0], member, ""])
            elif messages:
                messages[-1][2] += block.strip() + " "
        return [tuple(m) for m in messages]

    def type_keys(self, *codes):
        subprocess.run([self.fake_keys] + [str(c) for c in codes], check=True, timeout=10,
                       env=self.env())

    def kglobalaccel(self):
        import dbus

        return dbus.Interface(dbus.SessionBus().get_object("org.kde.kglobalaccel", "/kglobalaccel"),
                              "org.kde.KGlobalAccel")

    def keys_of(self, component, action):
        """kglobalaccel's active keys of one action, as Qt key codes (none: [])."""
        return [int(seq[0][0]) for seq in self.kglobalaccel().shortcutKeys(
            [component, action, "", ""]) if len(seq[0]) and int(seq[0][0])]

    def set_keys(self, component, component_name, action, action_name, keys):
        """What System Settings' Shortcuts page does when the user sets an action's keys."""
        import dbus

        sequences = dbus.Array([dbus.Struct((dbus.Array([k, 0, 0, 0], signature="i"),),
                                            signature=None) for k in keys], signature="(ai)")
        self.kglobalaccel().setForeignShortcutKeys(
            [component, action, component_name, action_name], sequences)

    def run_script(self, body):
        """Runs a KWin script; what it passes to answer() comes back, JSON-decoded."""
        import dbus

        self.queries += 1
        marker = "kelto-script-%d:" % self.queries
        script = os.path.join(self.root, "script-%d.js" % self.queries)
        with open(script, "w") as js:
            js.write('function answer(value) { print("%s" + JSON.stringify(value)); }\n' % marker)
            js.write(body)
        scripting = dbus.Interface(dbus.SessionBus().get_object("org.kde.KWin", "/Scripting"),
                                   "org.kde.kwin.Scripting")
        plugin = marker.rstrip(":")
        scripting.loadScript(script, plugin, signature="ss")
        scripting.start()

        def reply():
            for line in self.servers.read(self.kwin).splitlines():
                if marker in line:
                    return line.split(marker, 1)[1]
            return None

        found = wait_until(reply, 5)
        scripting.unloadScript(plugin)
        if found is None:
            raise AssertionError("KWin's script gave no answer: " +
                                 self.servers.read(self.kwin)[-2000:])
        return json.loads(found)

    def windows(self, pid):
        """The normal windows of one process as KWin sees them: caption, minimised, active.
        A window its application hid is not among them."""
        return self.run_script("""var found = [];
var list = workspace.clientList();
for (var i = 0; i < list.length; ++i) {
    var w = list[i];
    if (w.pid == %d && w.normalWindow)
        found.push({caption: w.caption, minimized: w.minimized,
                    active: w == workspace.activeClient});
}
answer(found);
""" % pid)

    def set_minimised(self, pid, minimised=True):
        """Minimises the process's windows, as the title bar's button does, or restores
        them, as the task bar does."""
        return self.run_script("""var list = workspace.clientList();
var count = 0;
for (var i = 0; i < list.length; ++i) {
    if (list[i].pid == %d && list[i].normalWindow) {
        list[i].minimized = %s;
        ++count;
    }
}
answer(count);
""" % (pid, "true" if minimised else "false"))
