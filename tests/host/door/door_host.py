#!/usr/bin/python3
"""A stand-in for the BBS that starts a door, for the tests of the caller's line.

pty:    runs the door on a pseudo-terminal in the cooked mode a BBS leaves it
        in (echo, line buffering, LF turned into CR LF), as the door's
        controlling terminal, the caller at the master end. --control-keys
        wwiv sets the control characters as WWIV leaves them (interrupt is
        Ctrl-D, stop Ctrl-\, start Ctrl-C; istrip, ixon, ixany). --job-control
        starts the door as a shell with job control does: in a process group
        of its own in front of the terminal, under a session leader that
        waits for it (and ends it, status 148, when it is stopped).
        --type-ahead HEX is typed before the door starts, as a caller's keys
        typed after the menu's key that started it.
telnet: listens on 127.0.0.1, lets a real telnet client (on a pseudo-terminal
        of its own, the caller's screen) connect, and runs the door on the
        accepted socket: as its stdin and stdout, or inherited and named in a
        DOOR32.SYS (--door32 FILE; the word {door32} in the command is its path).
server: the socket door of ENiGMA 1/2: listens on 127.0.0.1 and starts the
        door on a cooked pseudo-terminal with the listener's port in place of
        the word {port} in its command; the first connection is the caller's
        line, its bytes as they are (no telnet), the caller at its far end.

When the bytes the caller received first hold --at (hex), the caller acts
(--then): enter presses Enter; type types --keys (hex); hangup drops the
line (the pty's master closed and SIGHUP to the door's process group, the
telnet client killed, or the server's connection closed); reset resets the
server's connection; signal-hangup sends SIGHUP to the door, its connection
still open; interrupt presses Ctrl-C; sigint sends SIGINT and
terminate SIGTERM to the door's process group, as a BBS ending a door does;
nothing leaves the wait to the door. Prints one JSON object: what the caller
received, the screen the caller saw at that moment (80x25, through pyte), the
door's exit status, the terminal's settings at that moment and after the
door, and what the door wrote on its terminal in server mode. With --stderr-on-line
the door's stderr is the caller's pseudo-terminal too, as WWIV starts a door.
Every wait is bounded; on a time-out the door is killed and the JSON says so.
"""
import argparse
import fcntl
import json
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import termios
import time

import pyte

COLUMNS, ROWS = 80, 25
LIMIT_SECONDS = 30


def set_window(descriptor):
    fcntl.ioctl(descriptor, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))


def become_terminal_owner():
    # The door's own session, the pseudo-terminal its controlling terminal.
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


# _POSIX_VDISABLE on Linux.
DISABLED = 0


def map_keys_as_wwiv(descriptor):
    """WWIV copies its control characters in BSD's order into Linux's c_cc: `stty -a` in its door reads
    intr ^D, quit and erase undefined, kill ^?, eof ^W, eol ^Y, eol2 ^A, start ^C, stop ^\, susp ^Z,
    rprnt ^Q, werase ^V, lnext ^O, discard ^S, min 18, time 21, and istrip ixon ixany."""
    attributes = termios.tcgetattr(descriptor)
    characters = attributes[6]
    for index, value in ((termios.VINTR, 0x04), (termios.VQUIT, DISABLED), (termios.VERASE, DISABLED),
                         (termios.VKILL, 0x7F), (termios.VEOF, 0x17), (termios.VEOL, 0x19), (termios.VEOL2, 0x01),
                         (termios.VSTART, 0x03), (termios.VSTOP, 0x1C), (termios.VSUSP, 0x1A),
                         (termios.VREPRINT, 0x11), (termios.VWERASE, 0x16), (termios.VLNEXT, 0x0F),
                         (termios.VDISCARD, 0x13), (termios.VMIN, 18), (termios.VTIME, 21)):
        characters[index] = bytes([value])
    attributes[0] |= termios.ISTRIP | termios.IXON | termios.IXANY
    termios.tcsetattr(descriptor, termios.TCSANOW, attributes)


def run_job(command):
    """The session leader of --job-control: the door a job in front of the terminal."""
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    job = os.fork()
    if job == 0:
        os.setpgid(0, 0)
        os.tcsetpgrp(0, os.getpgrp())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        os.execvp(command[0], command)
    # Both sides set the group, as a shell does, so neither waits on the
    # other; once the child has exec'd it has done so, and the parent's
    # call is refused with EACCES.
    try:
        os.setpgid(job, job)
    except PermissionError:
        pass
    os.tcsetpgrp(0, job)
    _, status = os.waitpid(job, os.WUNTRACED)
    if os.WIFSTOPPED(status):
        os.kill(job, signal.SIGKILL)
        os.waitpid(job, 0)
        sys.exit(128 + os.WSTOPSIG(status))
    sys.exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))


def screen_of(received):
    screen = pyte.Screen(COLUMNS, ROWS)
    pyte.Stream(screen).feed(received.decode("cp437"))
    return [line.rstrip() for line in screen.display]


def expected_screen(stream_file, marker):
    with open(stream_file, "rb") as stream:
        data = stream.read()
    end = data.find(marker)
    return screen_of(data[: end + len(marker)] if end >= 0 else data)


def write_door32(path, descriptor, name, level, minutes, node):
    """DOOR32.SYS as a host writes it for a telnet caller: comm type 2 and the socket's descriptor."""
    lines = ["2", str(descriptor), "38400", "Door host stand-in 1.0", "1", name, name, str(level), str(minutes),
             "1", str(node)]
    with open(path, "w", newline="") as file:
        file.write("".join(line + "\r\n" for line in lines))


class Caller:
    """Reads what the caller's end receives until the door is done or the time is up."""

    def __init__(self, descriptor, marker, action):
        self.descriptor = descriptor
        self.marker = marker
        self.action = action
        self.received = b""
        self.screen_at_marker = None
        self.settings_at_marker = None
        self.acted = False

    def read_until_closed(self, deadline, door):
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.descriptor], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            try:
                chunk = os.read(self.descriptor, 65536)
            except OSError:
                chunk = b""  # EIO: every end of the pseudo-terminal is closed
            if not chunk:
                return True
            self.received += chunk
            if not self.acted and self.marker in self.received:
                self.acted = True
                self.screen_at_marker = screen_of(self.received)
                if self.action(self):
                    return True
        return False


def wait_for(process, deadline):
    try:
        return process.wait(timeout=max(0.1, deadline - time.monotonic())), False
    except subprocess.TimeoutExpired:
        process.kill()
        return process.wait(), True


def terminal_settings(descriptor):
    try:
        attributes = termios.tcgetattr(descriptor)
    except termios.error:
        return None
    return {"echo": bool(attributes[3] & termios.ECHO), "icanon": bool(attributes[3] & termios.ICANON),
            "opost": bool(attributes[1] & termios.OPOST), "isig": bool(attributes[3] & termios.ISIG),
            "intr": attributes[6][termios.VINTR].hex()}


def run_on_pty(options, command):
    master, terminal = os.openpty()
    set_window(terminal)
    if options.control_keys == "wwiv":
        map_keys_as_wwiv(terminal)
    if options.type_ahead:
        os.write(master, bytes.fromhex(options.type_ahead))
    if options.job_control:
        command = [sys.executable, os.path.abspath(__file__), "--job", "--"] + command
    with open(options.stderr, "wb") as errors:
        door = subprocess.Popen(command, stdin=terminal, stdout=terminal,
                                stderr=terminal if options.stderr_on_line else errors,
                                preexec_fn=become_terminal_owner, env=dict(os.environ, TERM="xterm"))
    os.close(terminal)

    def act(caller):
        caller.settings_at_marker = terminal_settings(master)
        if options.then == "enter":
            os.write(master, b"\r")
        elif options.then == "type":
            os.write(master, bytes.fromhex(options.keys))
        elif options.then == "interrupt":
            os.write(master, b"\x03")
        elif options.then == "nothing":
            pass  # an idle caller: the door's own time-out must end the wait
        elif options.then in ("terminate", "sigint"):
            # The BBS ending its door, or interrupting it, the line still up.
            os.killpg(door.pid, signal.SIGTERM if options.then == "terminate" else signal.SIGINT)
        else:
            # The caller dropped: the host closes its end, and a moment later
            # sends SIGHUP to the door's process group.
            os.close(caller.descriptor)
            caller.descriptor = None
            try:
                os.killpg(door.pid, signal.SIGHUP)
            except ProcessLookupError:
                pass
            return True
        return False

    deadline = time.monotonic() + LIMIT_SECONDS
    caller = Caller(master, bytes.fromhex(options.at), act)
    caller.read_until_closed(deadline, door)
    status, timed_out = wait_for(door, deadline)
    settings = None
    if caller.descriptor is not None:
        settings = terminal_settings(master)
        os.close(master)
    return caller, status, timed_out, settings


def run_over_telnet(options, command):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(LIMIT_SECONDS)
    port = listener.getsockname()[1]

    master, terminal = os.openpty()
    set_window(terminal)
    client = subprocess.Popen([options.telnet, "-8", "127.0.0.1", str(port)], stdin=terminal, stdout=terminal,
                              stderr=terminal, preexec_fn=become_terminal_owner, env=dict(os.environ, TERM="ansi"))
    os.close(terminal)
    try:
        connection, _ = listener.accept()
    except socket.timeout:
        client.kill()
        client.wait()
        return None, None, True, None
    listener.close()

    with open(options.stderr, "wb") as errors:
        if options.door32:
            write_door32(options.door32, connection.fileno(), options.name, options.level, options.minutes,
                         options.node)
            command = [options.door32 if word == "{door32}" else word for word in command]
            door = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors,
                                    pass_fds=(connection.fileno(),))
        else:
            door = subprocess.Popen(command, stdin=connection, stdout=connection, stderr=errors)
    # The door holds the connection now: when it or the caller closes it, it is closed.
    connection.close()

    def act(caller):
        if options.then == "enter":
            os.write(master, b"\r")
        else:
            client.kill()
        return False

    deadline = time.monotonic() + LIMIT_SECONDS
    caller = Caller(master, bytes.fromhex(options.at), act)
    closed = caller.read_until_closed(deadline, door)
    status, timed_out = wait_for(door, deadline)
    if not closed:
        client.kill()
    client.wait()
    os.close(master)
    return caller, status, timed_out, None


def run_as_server(options, command):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    command = [word.replace("{port}", str(port)) for word in command]
    if options.door32:
        # Comm type 2 with handle -1: the door is told of no descriptor.
        write_door32(options.door32, -1, options.name, options.level, options.minutes, options.node)
        command = [options.door32 if word == "{door32}" else word for word in command]

    master, terminal = os.openpty()
    set_window(terminal)
    with open(options.stderr, "wb") as errors:
        door = subprocess.Popen(command, stdin=terminal, stdout=terminal, stderr=errors,
                                preexec_fn=become_terminal_owner, env=dict(os.environ, TERM="xterm"))
    os.close(terminal)

    deadline = time.monotonic() + LIMIT_SECONDS
    connection = None
    while connection is None and door.poll() is None and time.monotonic() < deadline:
        ready, _, _ = select.select([listener], [], [], 0.1)
        if ready:
            connection, _ = listener.accept()
    listener.close()

    def act(caller):
        if options.then == "enter":
            connection.sendall(b"\r")
        elif options.then == "type":
            connection.sendall(bytes.fromhex(options.keys))
        elif options.then == "nothing":
            pass
        elif options.then in ("terminate", "sigint"):
            os.killpg(door.pid, signal.SIGTERM if options.then == "terminate" else signal.SIGINT)
        elif options.then == "signal-hangup":
            os.killpg(door.pid, signal.SIGHUP)  # the line still up, as a host that signals first
        else:
            if options.then == "reset":
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            connection.close()
            caller.descriptor = None
            return True
        return False

    caller = None
    if connection is not None:
        caller = Caller(connection.fileno(), bytes.fromhex(options.at), act)
        closed = caller.read_until_closed(deadline, door)
        if not closed and caller.descriptor is not None:
            connection.close()
    status, timed_out = wait_for(door, deadline)
    # What the door wrote on its own terminal: none of the caller's screen belongs there.
    os.set_blocking(master, False)
    terminal_output = b""
    try:
        while chunk := os.read(master, 65536):
            terminal_output += chunk
    except OSError:
        pass
    os.close(master)
    return caller, status, timed_out, terminal_output


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    if sys.argv[1:2] == ["--job"]:
        run_job(sys.argv[3:])
    parser.add_argument("mode", choices=["pty", "telnet", "server"])
    parser.add_argument("--at", required=True, help="hex bytes the caller acts on once received")
    parser.add_argument("--then", required=True,
                        choices=["enter", "type", "hangup", "reset", "signal-hangup", "interrupt", "sigint",
                                 "terminate", "nothing"])
    parser.add_argument("--keys", default="0d", help="what --then type types (hex)")
    parser.add_argument("--control-keys", choices=["linux", "wwiv"], default="linux")
    parser.add_argument("--job-control", action="store_true")
    parser.add_argument("--type-ahead", help="hex bytes typed before the door starts")
    parser.add_argument("--stderr", required=True, help="the door's standard error goes here")
    parser.add_argument("--stderr-on-line", action="store_true",
                        help="pty: the door's standard error is the caller's terminal too, as WWIV starts a door")
    parser.add_argument("--expect-stream", help="a --screen bbs stream: its screen up to --at is given as expected")
    parser.add_argument("--telnet", default="/usr/bin/telnet")
    parser.add_argument("--door32", help="write DOOR32.SYS here and hand the door the socket through it")
    parser.add_argument("--name", default="Sam Sample")
    parser.add_argument("--level", type=int, default=20)
    parser.add_argument("--minutes", type=int, default=45)
    parser.add_argument("--node", type=int, default=1)
    words = sys.argv[1:]
    split = words.index("--") if "--" in words else len(words)
    options = parser.parse_args(words[:split])
    command = words[split + 1:]

    run = {"pty": run_on_pty, "telnet": run_over_telnet, "server": run_as_server}[options.mode]
    caller, status, timed_out, after = run(options, command)
    result = {
        "timed_out": timed_out,
        "status": status,
        "received": caller.received.hex() if caller else "",
        "acted": caller.acted if caller else False,
        "screen": caller.screen_at_marker if caller else None,
        "terminal_at_marker": caller.settings_at_marker if caller else None,
    }
    if options.mode == "server":
        result["terminal_output"] = after.hex()
    else:
        result["terminal_after"] = after
    if options.expect_stream:
        result["expected_screen"] = expected_screen(options.expect_stream, bytes.fromhex(options.at))
    json.dump(result, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
