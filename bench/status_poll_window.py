"""The status poll in the real window: 8 spaces with running receivers, the window
shown for a while and then closed to the tray for as long. Prints CPU seconds per
minute of the program and of its WebKit web process, and the local-status calls
per minute, counted from outside as the reads of one space's receiver log (every
call reads each space's log once; the receivers only append to it). Runs under
tests/shell/under_session.sh in a private network namespace (see status_poll.sh).
  python3 bench/status_poll_window.py DESKTOP_PROGRAM [SECONDS]
"""
import ctypes
import ctypes.util
import json
import os
import select
import struct
import subprocess
import sys
import time

TICKS = os.sysconf("SC_CLK_TCK")
TITLE = b"Corvanta Desktop"
PORTS = range(8765, 8796)


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(") ", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS
    except (OSError, IndexError):
        return 0.0


def descendants(root):
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as stat:
                parent = int(stat.read().rsplit(") ", 1)[1].split()[1])
        except (OSError, IndexError):
            continue
        children.setdefault(parent, []).append(int(name))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def web_processes(program_pid):
    found = []
    for pid in descendants(program_pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                if b"WebKitWebProcess" in cmdline.read():
                    found.append(pid)
        except OSError:
            pass
    return found


def listening_ports():
    ports = set()
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            local, state = line.split()[1], line.split()[3]
            if state == "0A":
                ports.add(int(local.split(":")[1], 16))
    return ports & set(PORTS)


class LogReads:
    """Counts the read-only closes of one receiver log through inotify."""

    IN_CLOSE_NOWRITE = 0x10

    def __init__(self, folder, name):
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, os.fsencode(folder), self.IN_CLOSE_NOWRITE) < 0:
            raise OSError(ctypes.get_errno(), "inotify")
        self.name = name
        self.count = 0

    def drain(self):
        while select.select([self.fd], [], [], 0)[0]:
            data = os.read(self.fd, 65536)
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16 : offset + 16 + length].rstrip(b"\0").decode()
                if mask & self.IN_CLOSE_NOWRITE and name == self.name:
                    self.count += 1
                offset += 16 + length
        return self.count


class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessage), ("pad", ctypes.c_long * 24)]


class Screen:
    """The window server's view: the main window, and the close a window manager sends."""

    def __init__(self):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        for name in ("XCloseDisplay", "XSync", "XFlush", "XDefaultRootWindow", "XQueryTree", "XFetchName",
                     "XFree", "XGetWindowAttributes", "XInternAtom", "XSendEvent"):
            getattr(self.x, name).argtypes = None
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.display = ctypes.c_void_p(self.x.XOpenDisplay(None))
        if not self.display:
            raise SystemExit("no X display: run under tests/shell/under_session.sh")

    def main_windows(self):
        self.x.XSync(self.display, 0)
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        found = []
        root_window = ctypes.c_ulong(self.x.XDefaultRootWindow(self.display))
        if not self.x.XQueryTree(self.display, root_window, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
            return found
        attributes = (ctypes.c_char * 256)()  # XWindowAttributes: map_state is the int at byte 92
        for i in range(count.value):
            window = ctypes.c_ulong(children[i])
            name = ctypes.c_char_p()
            if self.x.XFetchName(self.display, window, ctypes.byref(name)) and name.value is not None:
                titled = name.value == TITLE
                self.x.XFree(name)
                if titled and self.x.XGetWindowAttributes(self.display, window, attributes):
                    if struct.unpack_from("i", attributes, 92)[0] == 2:  # IsViewable
                        found.append(window.value)
        if children:
            self.x.XFree(children)
        return found

    def request_close(self, window):
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = self.x.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = self.x.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        self.x.XSendEvent(self.display, ctypes.c_ulong(window), 0, ctypes.c_long(0), ctypes.byref(event))
        self.x.XFlush(self.display)


def wait_for(what, check, limit):
    deadline = time.monotonic() + limit
    while not check():
        if time.monotonic() > deadline:
            raise SystemExit(f"timed out waiting for {what}")
        time.sleep(0.1)


def main():
    program = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    home = os.environ["HOME"]
    now = "2026-01-01T00:00:00Z"
    spaces = [{"id": f"space-{i}", "name": f"Space {i}", "path": os.path.join(home, "spaces", f"space-{i}"),
               "created_at": now, "updated_at": now} for i in range(1, 9)]
    for space in spaces:
        os.makedirs(space["path"])
    settings = os.path.join(home, "Pictures", "Corvanta Library", "settings", "desktop-settings.json")
    os.makedirs(os.path.dirname(settings))
    with open(settings, "w") as out:
        json.dump({"backup_spaces": spaces, "start_receiver_on_open": True}, out)

    log_path = os.path.join(home, "program.log")
    with open(log_path, "wb") as log:
        child = subprocess.Popen([program], stdout=log, stderr=subprocess.STDOUT)
    try:
        screen = Screen()
        wait_for("the window", lambda: len(screen.main_windows()) == 1, 30)
        wait_for("8 receivers", lambda: len(listening_ports()) >= 8, 60)
        wait_for("the web process", lambda: web_processes(child.pid), 30)
        logs = os.path.join(spaces[0]["path"], ".corvanta", "logs")
        wait_for("the first space's receiver log", lambda: os.path.exists(os.path.join(logs, "receiver.log")), 30)
        reads = LogReads(logs, "receiver.log")
        # The first render and the start-up calls cost far more than a poll minute:
        # wait until the web process stays under a tenth of a core for 2 s.
        settle_start = time.monotonic()
        while time.monotonic() - settle_start < 60:
            before = sum(cpu_seconds(pid) for pid in web_processes(child.pid))
            time.sleep(2)
            if sum(cpu_seconds(pid) for pid in web_processes(child.pid)) - before < 0.2:
                break
        print(f"window settled {time.monotonic() - settle_start:.0f} s after the receivers listened", flush=True)

        def measure(label):
            web = web_processes(child.pid)
            program_before = cpu_seconds(child.pid)
            web_before = sum(cpu_seconds(pid) for pid in web)
            calls_before = reads.drain()
            start = time.monotonic()
            per_minute = []
            while time.monotonic() - start < seconds:
                time.sleep(min(60.0, seconds - (time.monotonic() - start)))
                per_minute.append(reads.drain())
            minutes = (time.monotonic() - start) / 60
            counts = [b - a for a, b in zip([calls_before] + per_minute, per_minute)]
            program_cpu = (cpu_seconds(child.pid) - program_before) / minutes
            web_cpu = (sum(cpu_seconds(pid) for pid in web) - web_before) / minutes
            print(f"window {label}: {(reads.count - calls_before) / minutes:.1f} backup_space_local_statuses calls/min "
                  f"(each minute: {', '.join(str(c) for c in counts)}), program {program_cpu:.2f} CPU s/min, "
                  f"web process {web_cpu:.2f} CPU s/min ({len(web)} web process(es), "
                  f"{len(listening_ports())} receivers listening)", flush=True)

        measure("shown")
        screen.request_close(screen.main_windows()[0])
        wait_for("the window to close to the tray", lambda: not screen.main_windows(), 10)
        if child.poll() is not None:
            raise SystemExit("the program ended when its window closed")
        measure("closed to the tray")
    finally:
        child.terminate()
        try:
            child.wait(30)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
        with open(log_path, errors="replace") as log:
            tail = log.read()[-2000:]
        if child.returncode not in (0, -15):
            print(f"program ended with {child.returncode}:\n{tail}", file=sys.stderr)


if __name__ == "__main__":
    main()
