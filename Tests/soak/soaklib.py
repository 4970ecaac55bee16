"""Shared pieces of the soak and fault runs: isolated agents and virtual receivers,
the socket protocol, and process figures from /proc.

Every run gets its own scratch directory holding PELMARIK_HOME, the control socket,
the status file and the receiver's sockets, so it never meets another agent on the
machine (the per-user default socket is never used)."""

import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time


def build_dir():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.environ.get("PELMARIK_BUILD", os.path.join(here, "..", "..", "build"))


def program(name):
    path = os.path.join(build_dir(), name)
    if not os.access(path, os.X_OK):
        sys.exit(f"soak: {path} is missing; build it first (or set PELMARIK_BUILD)")
    return path


def log(text):
    print(time.strftime("%H:%M:%S ") + text, flush=True)


class Scratch:
    """A private directory for one run; removed on exit unless SOAK_KEEP is set."""

    def __init__(self, name):
        # Short, because socket paths may not exceed 103 bytes.
        self.path = tempfile.mkdtemp(prefix=f"pk-{name}-", dir="/tmp")
        self.home = os.path.join(self.path, "home")
        self.socket = os.path.join(self.path, "agent.sock")
        self.status = os.path.join(self.path, "status.json")
        self.settings = os.path.join(self.home, ".config", "pelmarik", "settings.json")
        os.makedirs(self.home)

    def file(self, name):
        return os.path.join(self.path, name)

    def environment(self, **extra):
        env = dict(os.environ)
        env.update(PELMARIK_HOME=self.home, PELMARIK_SOCKET=self.socket, PELMARIK_STATUS_FILE=self.status)
        env.pop("PELMARIK_HID", None)
        env.update(extra)
        return env

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if not os.environ.get("SOAK_KEEP"):
            shutil.rmtree(self.path, ignore_errors=True)
        else:
            log(f"kept {self.path}")


def wait_for(predicate, timeout, step=0.01):
    """Polls predicate until true or timeout; the runs have no other signal from outside."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def start_sim(scratch, name="rx", extra=()):
    """pelmarik-sim on a report socket with a control socket; returns (process, report, control)."""
    report = scratch.file(name + ".sock")
    control = scratch.file(name + ".ctl")
    stderr = open(scratch.file(name + ".log"), "ab")
    proc = subprocess.Popen([program("pelmarik-sim"), "--socket", report, "--control", control, *extra],
                            stdout=subprocess.DEVNULL, stderr=stderr)
    stderr.close()
    if not wait_for(lambda: os.path.exists(report) and os.path.exists(control), 10):
        proc.kill()
        raise RuntimeError("pelmarik-sim did not start")
    return proc, report, control


def tell_sim(control, *lines):
    return subprocess.run([program("pelmarik-sim"), "--tell", control, *lines], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=30).returncode == 0


def start_agent(scratch, hid, extra=(), log_name="agent.log", env=None):
    stderr = open(scratch.file(log_name), "ab")
    proc = subprocess.Popen([program("pelmarik-agent"), "--hid", hid, *extra], env=env or scratch.environment(),
                            stdout=subprocess.DEVNULL, stderr=stderr)
    stderr.close()
    return proc


def stop(proc, timeout=10):
    """SIGTERM, then the exit status; SIGKILL only after the timeout (reported as None)."""
    if proc.poll() is not None:
        return proc.returncode
    proc.send_signal(signal.SIGTERM)
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None


def connect(path, timeout):
    """Connects as the agent's own client does: a blocking connect that waits up to the
    timeout for room in a full listen backlog. (With a Python timeout set first, the
    connect would be non-blocking and fail at once on a full backlog.)"""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    seconds = int(timeout)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO,
                 struct.pack("ll", seconds, int((timeout - seconds) * 1_000_000)))
    try:
        s.connect(path)
    except OSError:
        s.close()
        raise
    s.settimeout(timeout)
    return s


def request(path, command, timeout=5.0):
    """One command over the agent's socket; the decoded response, or None on any failure."""
    try:
        with connect(path, timeout) as s:
            s.sendall(json.dumps(command).encode() + b"\n")
            return read_answer(s)
    except (OSError, ValueError):
        return None


def read_answer(s):
    data = b""
    while not data.endswith(b"\n"):
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    return json.loads(data) if data else None


def wait_for_agent(path, timeout=15):
    return wait_for(lambda: request(path, {"action": "status"}, 1.0) is not None, timeout, 0.02)


def wait_for_published_status(path, timeout=15):
    """The first status the worker published (before it, the snapshot holds the defaults
    rather than the loaded settings, and no config path); None when none came."""
    found = []

    def published():
        answer = request(path, {"action": "status"}, 1.0)
        if answer and answer.get("status", {}).get("configPath"):
            found.append(answer)
            return True
        return False

    return found[-1] if wait_for(published, timeout, 0.02) else None


def process_figures(pid):
    """Resident memory in KiB, open descriptors and threads of a running process."""
    rss = threads = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    return {"rssKiB": rss, "fds": fds, "threads": threads}


def thread_names(pid):
    names = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return sorted(names)
