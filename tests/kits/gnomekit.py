# GNOME Shell 43 headless, as a user's session has it: its own session and system buses, a
# PipeWire with a null sink "test" in the same runtime folder, dconf, the shell in unsafe mode
# (through an extension of its own, for Eval and screenshots), then xdg-desktop-portal in
# front of the gnome and gtk backends only. Every process is started through
# waylandkit.Servers and stopped by its PID.
import json
import os
import re
import shutil
import subprocess

from waylandkit import Servers, start_system_bus, wait_until

SOCKET = "wayland-gnome"
EXTENSION = "kelto-test-unsafe@example.kelto"
PORTALS = ("gnome", "gtk", "gnome-shell")
# Started on demand inside the session, as on a desktop.
SERVICES = ("ca.desrt.dconf", "org.freedesktop.impl.portal.PermissionStore")

EXTENSION_JS = """/* exported init */
class Extension {
    enable() {
        global.context.unsafe_mode = true;
    }

    disable() {
        global.context.unsafe_mode = false;
    }
}

function init() {
    return new Extension();
}
"""

# Each pair: schema, key, value. No banners over the windows a screenshot is taken of, no
# welcome tour, no blanking while a test runs.
SETTINGS = [
    ("org.gnome.shell", "enabled-extensions", "['%s']" % EXTENSION),
    ("org.gnome.shell", "welcome-dialog-last-shown-version", "'43'"),
    ("org.gnome.desktop.notifications", "show-banners", "false"),
    ("org.gnome.desktop.session", "idle-delay", "uint32 0"),
]

# As scripts/sound-server has it: a graph at 44.1 kHz, bit-exact at the monitor.
PIPEWIRE_CONF = """context.properties = { default.clock.rate = 44100
  default.clock.allowed-rates = [ 44100 ] default.clock.min-quantum = 1024 }
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = test node.description = test
             media.class = Audio/Sink audio.position = [ FL FR ] object.linger = true
             monitor.channel-volumes = true } }
]
"""


class GnomeServers(Servers):
    """Servers whose every process sees the session's variables: its folders, its buses, its
    desktop and sound server, and no X display."""

    def __init__(self):
        Servers.__init__(self)
        self.pulse_server = "unix:" + os.path.join(self.root, "pulse", "native")

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def env(self, **extra):
        session = dict(
            DISPLAY=None, XDG_DATA_HOME=self.path("data"), XDG_STATE_HOME=self.path("state"),
            XDG_CACHE_HOME=self.path("cache"), XDG_CURRENT_DESKTOP="GNOME",
            XDG_SESSION_TYPE="wayland", WAYLAND_DISPLAY=SOCKET,
            DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + self.path("system_bus"),
            PIPEWIRE_RUNTIME_DIR=self.root, PULSE_RUNTIME_PATH=self.path("pulse"),
            PULSE_SERVER=self.pulse_server)
        session.update(extra)
        return Servers.env(self, **session)


class GnomeSession:
    """The shell and its portals. `eval` runs JavaScript in the shell (org.gnome.Shell.Eval)
    and returns its value; `bus` is a dbus-python connection to the session bus."""

    def __init__(self, desktop_entry, program):
        self.servers = GnomeServers()
        self.launched = self.servers.path("launched")
        try:
            self._start(desktop_entry, program)
        except BaseException:
            self.close()
            raise

    def close(self):
        self.servers.close()

    def _start(self, desktop_entry, program):
        servers = self.servers
        for folder in ("data/applications", "state", "cache", "config", "pulse"):
            os.makedirs(servers.path(folder), exist_ok=True)
        start_system_bus(servers)
        servers.start_bus(also=SERVICES)
        import dbus

        self.dbus = dbus
        self.bus = dbus.bus.BusConnection(servers.bus_address)
        self._start_pipewire()
        self._install(desktop_entry, program)
        for schema, key, value in SETTINGS:
            subprocess.run(["gsettings", "set", schema, key, value], env=servers.env(),
                           check=True, timeout=10, capture_output=True)
        self._start_shell()
        self._start_portals()

    def _start_pipewire(self):
        servers = self.servers
        conf = servers.path("config", "pipewire", "pipewire.conf.d")
        os.makedirs(conf)
        with open(os.path.join(conf, "kelto-test.conf"), "w") as out:
            out.write(PIPEWIRE_CONF)
        # The Bluetooth monitor needs logind, which no private session has; it would end
        # WirePlumber.
        lua = servers.path("config", "wireplumber", "bluetooth.lua.d")
        os.makedirs(lua)
        with open(os.path.join(lua, "80-kelto-test.lua"), "w") as out:
            out.write("bluez_monitor.enabled = false\n")
        env = servers.env(WAYLAND_DISPLAY=None)
        pipewire = servers.start(["pipewire"], env=env, name="pipewire")
        if not wait_until(lambda: os.path.exists(servers.path("pipewire-0"))):
            raise RuntimeError("PipeWire did not start: " + servers.read(pipewire))
        servers.start(["wireplumber"], env=env, name="wireplumber")
        pulse = servers.start(["pipewire-pulse"], env=env, name="pipewire-pulse")

        def pactl(*argv):
            return subprocess.run(["pactl", "--server=" + servers.pulse_server] + list(argv),
                                  env=env, capture_output=True, text=True, timeout=5)

        if not wait_until(lambda: pactl("get-default-sink").stdout.strip() == "test", 10, 0.1):
            raise RuntimeError("no default sink \"test\": " + servers.read(pulse) +
                               servers.read_log(servers.path("wireplumber.log")))

    def _install(self, desktop_entry, program):
        """The player's desktop entry as installed, and on the shell's PATH a stand-in for
        its program that only notes a launch: the shell must activate the running player,
        never start a second one."""
        servers = self.servers
        shutil.copy(desktop_entry, servers.path("data", "applications"))
        folder = servers.path("bin")
        os.makedirs(folder, exist_ok=True)
        stand_in = os.path.join(folder, program)
        with open(stand_in, "w") as out:
            out.write('#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\n' % self.launched)
        os.chmod(stand_in, 0o755)
        self.path_with_stand_in = folder + os.pathsep + os.environ["PATH"]
        extension = servers.path("data", "gnome-shell", "extensions", EXTENSION)
        os.makedirs(extension)
        with open(os.path.join(extension, "metadata.json"), "w") as out:
            json.dump({"uuid": EXTENSION, "name": "Unsafe mode for tests",
                       "description": "Opens Eval and the screenshots", "shell-version": ["43"]},
                      out)
        with open(os.path.join(extension, "extension.js"), "w") as out:
            out.write(EXTENSION_JS)

    def _start_shell(self):
        servers = self.servers
        self.shell = servers.start(
            ["gnome-shell", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
             "1280x1024", "--wayland-display", SOCKET],
            env=servers.env(WAYLAND_DISPLAY=None, PATH=self.path_with_stand_in), name="gnome-shell")

        def unsafe():
            if self.shell.poll() is not None:
                raise RuntimeError("gnome-shell ended: " + servers.read(self.shell))
            try:
                return self.eval("global.context.unsafe_mode") is True
            except self.dbus.exceptions.DBusException:
                return False
            except AssertionError:
                return False

        if not wait_until(unsafe, 30, 0.2):
            raise RuntimeError("gnome-shell never answered Eval in unsafe mode:\n" +
                               servers.read(self.shell)[-3000:])
        # A session starts in the overview, once its start-up animation is over.
        if not wait_until(lambda: self.eval("imports.ui.main.layoutManager._startingUp") is False,
                          30, 0.2):
            raise RuntimeError("gnome-shell never finished starting up")
        hidden = "(o => (o.hide(), !o.visible && !o.animationInProgress))(imports.ui.main.overview)"
        if not wait_until(lambda: self.eval(hidden), 10, 0.2):
            raise RuntimeError("the overview stays up")
        # The seat has a pointer and a keyboard before any client comes, as a desktop's has.
        self.eval(INPUT_JS % "")

    def _start_portals(self):
        servers = self.servers
        folder = servers.path("portals")
        os.makedirs(folder)
        for name in PORTALS:
            shutil.copy("/usr/share/xdg-desktop-portal/portals/%s.portal" % name, folder)
        for backend in ("gnome", "gtk"):
            proc = servers.start(["/usr/libexec/xdg-desktop-portal-" + backend],
                                 env=servers.env(), name="xdg-desktop-portal-" + backend)
            name = "org.freedesktop.impl.portal.desktop." + backend
            if not wait_until(lambda: self.bus.name_has_owner(name), 15):
                raise RuntimeError(backend + " portal did not start: " + servers.read(proc))
        frontend = servers.start(["/usr/libexec/xdg-desktop-portal"],
                                 env=servers.env(XDG_DESKTOP_PORTAL_DIR=folder),
                                 name="xdg-desktop-portal")
        if not wait_until(lambda: self.bus.name_has_owner("org.freedesktop.portal.Desktop"), 15):
            raise RuntimeError("xdg-desktop-portal did not start: " + servers.read(frontend))

    def eval(self, code):
        shell = self.bus.get_object("org.gnome.Shell", "/org/gnome/Shell")
        ok, result = shell.Eval(code, dbus_interface="org.gnome.Shell", timeout=10)
        assert ok, "Eval failed: %s\n%s" % (result, code)
        return json.loads(result) if result else None

    def portal_interfaces(self):
        """The org.freedesktop.portal.* interfaces the portal's desktop object offers."""
        import xml.etree.ElementTree as ElementTree

        desktop = self.bus.get_object("org.freedesktop.portal.Desktop",
                                      "/org/freedesktop/portal/desktop")
        xml = desktop.Introspect(dbus_interface="org.freedesktop.DBus.Introspectable")
        return sorted(node.get("name") for node in ElementTree.fromstring(str(xml))
                      if node.tag == "interface" and
                      node.get("name").startswith("org.freedesktop.portal."))

    def window(self, pid):
        """What mutter knows of the client's one toplevel, or None."""
        return self.eval(WINDOW_JS % {"pid": pid, "body": WINDOW_STATE})

    def on_window(self, pid, body):
        """Runs `body` (JavaScript with `w`, the client's MetaWindow) in the shell."""
        return self.eval(WINDOW_JS % {"pid": pid, "body": body})

    def click(self, x, y):
        """A press and release of the primary button at (x, y), from a virtual pointer of the
        shell's own seat: a click the shell handles as it does a mouse's."""
        self.eval(INPUT_JS % """d.pointer.notify_absolute_motion(t(), %d, %d);
            d.pointer.notify_button(t(), C.BUTTON_PRIMARY, C.ButtonState.PRESSED);
            d.pointer.notify_button(t(), C.BUTTON_PRIMARY, C.ButtonState.RELEASED);""" % (x, y))

    def keys(self, *names):
        """A chord from the seat's virtual keyboard: each Clutter key name pressed in turn,
        then released in reverse order."""
        self.eval(INPUT_JS % """const keys = [%s];
            keys.forEach(k => d.keyboard.notify_keyval(t(), k, C.KeyState.PRESSED));
            keys.reverse().forEach(k => d.keyboard.notify_keyval(t(), k, C.KeyState.RELEASED));"""
                  % ", ".join("C.KEY_" + name for name in names))

    def centre(self, actor):
        """The centre of the shell's actor (a JavaScript expression) once it is mapped and has
        come to rest on the stage, or None."""
        where = """(a => {
            if (!a || !a.mapped)
                return null;
            const [x, y] = a.get_transformed_position(), [w, h] = a.get_transformed_size();
            return [Math.round(x + w / 2), Math.round(y + h / 2), Math.round(w), Math.round(h)];
        })(%s)""" % actor
        last = [None]

        def still():
            now, before = self.eval(where), last[0]
            last[0] = now
            return now if now and now[2] > 0 and now == before else None

        found = wait_until(still, 10, 0.1)
        return tuple(found[:2]) if found else None

    def screenshot(self, path):
        """The whole screen, by the shell's own screenshot service."""
        shot = self.bus.get_object("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot")
        ok, used = shot.Screenshot(False, False, path, dbus_interface="org.gnome.Shell.Screenshot",
                                   timeout=15)
        return str(used) if ok else None


INPUT_JS = """(d => {
    const C = imports.gi.Clutter, t = () => imports.gi.GLib.get_monotonic_time();
    %s
})(globalThis.keltoTestInput ??= (() => {
    const C = imports.gi.Clutter, seat = C.get_default_backend().get_default_seat();
    return {
        pointer: seat.create_virtual_device(C.InputDeviceType.POINTER_DEVICE),
        keyboard: seat.create_virtual_device(C.InputDeviceType.KEYBOARD_DEVICE),
    };
})())"""

WINDOW_JS = """(() => {
    const w = global.display.list_all_windows().find(
        w => w.get_pid() === %(pid)d && w.get_window_type() === imports.gi.Meta.WindowType.NORMAL);
    if (!w)
        return null;
    %(body)s
})()"""

WINDOW_STATE = """const r = w.get_frame_rect();
    const app = imports.gi.Shell.WindowTracker.get_default().get_window_app(w);
    return {
        minimized: w.minimized, focused: global.display.focus_window === w,
        attention: w.demands_attention,
        shown: !w.minimized && w.showing_on_its_workspace(),
        x: r.x, y: r.y, width: r.width, height: r.height, maximized: w.get_maximized(),
        userTime: w.get_user_time(),
        canMaximize: w.can_maximize(), title: w.get_title(), wmClass: w.get_wm_class(),
        app: app ? app.get_id() : null, appState: app ? app.state : null,
    };"""


class BusWatch:
    """The session bus's method calls to one interface and the errors answering them, as
    dbus-monitor saw them."""

    def __init__(self, session, interface):
        self.servers = session.servers
        self.proc = self.servers.start(
            ["dbus-monitor", "--address", self.servers.bus_address,
             "type='method_call',interface='%s'" % interface, "type='error'"],
            env=self.servers.env(), name="monitor-" + interface)
        # The monitor is in place once the bus has taken its name away again.
        if not wait_until(lambda: "member=NameLost" in self.servers.read(self.proc), 10):
            raise RuntimeError("dbus-monitor did not start: " + self.servers.read(self.proc))

    def calls(self, sender):
        """[(member, error name or None)] of each call `sender` made, in order."""
        calls, errors = [], {}
        for line in self.servers.read(self.proc).splitlines():
            fields = dict(re.findall(r"(\w+)=([^\s;]+)", line))
            if line.startswith("method call ") and fields.get("sender") == sender:
                calls.append((fields.get("member"), fields.get("serial")))
            elif line.startswith("error ") and fields.get("destination") == sender:
                errors[fields.get("reply_serial")] = fields.get("error_name")
        return [(member, errors.get(serial)) for member, serial in calls]
