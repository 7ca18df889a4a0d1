"""Runs the lab scenarios: one QEMU guest per scenario, its steps inside, its checks outside.

A scenario (scenarios/*.py) names the machine, the guest's steps (shell text run by busybox in the
guest, see init) and a check of the results. A scenario that needs a processor test runs only when
the component's catalogue lists that test and is reported as skipped otherwise, so scenarios start
running as the tests land. A scenario passes when the guest finished every step within its time
and every check held; a guest that does not finish in time, or ends early, fails the scenario with
the end of its console. scripts/lab.sh prepares the kernel and the initramfs and calls this.
"""

import argparse
import runpy
import json
import select
import socket
import subprocess
import sys
import time
import types
from dataclasses import dataclass, field
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).parent))

import qvsview  # noqa: E402
from checks import Checks  # noqa: E402
from machines import INTEL_TWO_SOCKETS, Machine  # noqa: E402

KERNEL_COMMAND_LINE = ("console=ttyS0 panic=-1 loglevel=3 edd=off rdinit=/init "
                       # The kernel leaves corrected machine-check errors in the banks for the
                       # machine-check test instead of collecting them itself.
                       "mce=ignore_ce "
                       # One clock source from the start: each switch stops every processor, and
                       # the one to the calibrated counter came while the init ran and once hung
                       # the emulated machine.
                       "clocksource=hpet")
DEFAULT_TIMEOUT = 90  # seconds from QEMU's start to the guest's last step
# Seconds from QEMU's start to the guest's init. A boot takes about 3 s; now and then the emulated
# kernel hangs in its boot (soft lockups on a loaded host), and such a guest is booted once more.
BOOT_TIMEOUT = 30
CONSOLE_TAIL = 25
USER_CODE_LOG = "user-code.log"


class GuestFailure(Exception):
    """The guest did not run its steps to the end."""


class BootHang(GuestFailure):
    """The guest's kernel did not reach the init."""


@dataclass
class Step:
    status: int
    out: str
    err: str


@dataclass
class GuestRun:
    steps: dict = field(default_factory=dict)
    notes: dict = field(default_factory=dict)
    done: bool = False
    seconds: float = 0.0
    catalogue: list = field(default_factory=list)  # the component's test names, in its order
    view: object = None  # the qvsview format of the diag steps' output
    machine: object = None  # the Machine the guest ran on
    user_code: object = None  # the log of the guest's translated user code (old processors)

    def step(self, name):
        if name not in self.steps:
            raise KeyError(f"the guest sent no step '{name}'")
        return self.steps[name]

    def devices(self, name):
        """The devices that the id or catalog of step `name` shows."""
        return self.view.devices(self.step(name).out)

    def result(self, name):
        """The test result that the run of step `name` shows."""
        return self.view.result(self.step(name).out)


def cpio_newc(files):
    """An initramfs archive of regular files {path: (bytes, mode)} in the kernel's newc format."""
    def entry(name, data, mode):
        encoded = name.encode() + b"\0"
        header = b"070701" + b"".join(b"%08X" % v for v in (
            0, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(encoded), 0))
        pad = lambda n: b"\0" * (-n % 4)  # noqa: E731
        return header + encoded + pad(110 + len(encoded)) + data + pad(len(data))

    return b"".join(entry(name, data, mode) for name, (data, mode) in files.items()) + \
        entry("TRAILER!!!", b"", 0)


class Qmp:
    """QEMU's machine protocol on a connected socket; runs monitor commands."""

    def __init__(self, connection, deadline):
        connection.settimeout(max(1.0, deadline - time.monotonic()))
        self.file = connection.makefile("rw", encoding="utf-8", newline="\n")
        self._answer()  # the greeting
        self._execute({"execute": "qmp_capabilities"})

    def _answer(self):
        while True:
            try:
                line = self.file.readline()
            except TimeoutError:
                raise GuestFailure("QEMU's monitor did not answer in the guest's time") from None
            if not line:
                raise GuestFailure("QEMU closed its monitor")
            message = json.loads(line)
            if "QMP" in message or "return" in message or "error" in message:
                return message

    def _execute(self, command):
        self.file.write(json.dumps(command) + "\n")
        self.file.flush()
        return self._answer()

    def human(self, command_line):
        """Runs a monitor command; its output text, empty when it succeeded quietly."""
        answer = self._execute({"execute": "human-monitor-command",
                                "arguments": {"command-line": command_line}})
        if "error" in answer:
            return answer["error"].get("desc", "error")
        return answer["return"]


class Lab:
    def __init__(self, arguments):
        self.kernel = arguments.kernel
        self.initramfs = Path(arguments.initramfs).read_bytes()
        self.kernel_i386 = arguments.kernel_i386
        self.initramfs_i386 = Path(arguments.initramfs_i386).read_bytes()
        self.work = Path(arguments.work)
        self.qvsdiag = arguments.qvsdiag
        self.view = qvsview.Format.of(self.qvsdiag)
        self.catalogue = self._catalogue()
        self.tsc_mhz = None

    def _catalogue(self):
        """The test names the component offers, asked of the built qvsdiag on this machine."""
        done = subprocess.run([self.qvsdiag, "--no-state", self.view.option, "catalog"],
                              capture_output=True, text=True, timeout=60, check=False)
        if done.returncode != 0:
            raise SystemExit(f"lab: the catalogue could not be read: {done.stderr.strip()}")
        devices = self.view.devices(done.stdout)
        return devices[0].tests if devices else []

    def counter_mhz(self):
        """The guest's time-stamp counter rate as its kernel calibrated it, from an earlier boot
        or, when there was none, a boot of its own."""
        if self.tsc_mhz is None:
            self.boot("counter-rate", INTEL_TWO_SOCKETS, "", DEFAULT_TIMEOUT)
        if self.tsc_mhz is None:
            raise GuestFailure("the guest kernel reported no counter rate")
        return self.tsc_mhz

    def _qemu_command(self, machine, folder, initrd, lab_socket, monitor_socket):
        command = [
            "qemu-system-x86_64", "-accel", "tcg,thread=multi", "-machine", "pc",
            "-cpu", machine.cpu, "-m", machine.memory,
            "-smp", f"sockets={machine.sockets},cores={machine.cores},threads={machine.threads}",
            "-display", "none", "-vga", "none", "-nic", "none", "-no-reboot",
            "-serial", f"file:{folder / 'console.log'}",
            "-chardev", f"socket,id=lab,path={lab_socket}", "-serial", "chardev:lab",
            "-chardev", f"socket,id=monitor,path={monitor_socket}",
            "-mon", "chardev=monitor,mode=control",
            "-kernel", self.kernel_i386 if machine.old else self.kernel,
            "-initrd", str(initrd), "-append", KERNEL_COMMAND_LINE]
        if machine.old:
            # Every block of user code (below the 32-bit kernel's 3 GB split) as QEMU translates it.
            command += ["-d", "in_asm", "-D", str(folder / USER_CODE_LOG),
                        "-dfilter", "0..0xbfffffff"]
        for number, structure in enumerate(machine.structures):
            blob = folder / f"smbios-{number}-type{structure.encode()[0]}.bin"
            blob.write_bytes(structure.encode())
            command += ["-smbios", f"file={blob}"]
        if machine.rtc:
            command += ["-rtc", f"base={machine.rtc}"]
        return command

    def boot(self, name, machine: Machine, steps, timeout):
        """Boots the machine with the steps and returns what the guest sent; a guest whose
        kernel hangs before the init (no component code has run then) is booted once more."""
        try:
            return self._boot_once(self.work / name, machine, steps, timeout)
        except BootHang as error:
            print(f"lab: {name}: {str(error).splitlines()[0]}; booting it once more", flush=True)
            return self._boot_once(self.work / f"{name}.again", machine, steps, timeout)

    def _boot_once(self, folder, machine, steps, timeout):
        folder.mkdir(parents=True)
        # diag: qvsdiag with the output the checks read; state: where runs find the devices
        # that an earlier id saved (each qvsdiag is a process of its own).
        preamble = f'diag() {{ qvsdiag {self.view.option} "$@"; }}\nstate=/tmp/state.bin\n'
        initrd = folder / "initrd"
        initrd.write_bytes((self.initramfs_i386 if machine.old else self.initramfs) +
                           cpio_newc({"lab/steps.sh": ((preamble + steps).encode(), 0o100644)}))
        listeners = {}
        for role in ("lab", "monitor"):
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listener.bind(str(folder / f"{role}.sock"))
            listener.listen(1)
            listeners[role] = listener
        command = self._qemu_command(machine, folder, initrd, folder / "lab.sock",
                                     folder / "monitor.sock")
        started = time.monotonic()
        deadline = started + timeout
        stderr = open(folder / "qemu.err", "w")
        qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stderr, stderr=stderr)
        try:
            with open(folder / "channel.log", "wb") as channel_log:
                run = self._talk(qemu, listeners, started, timeout, channel_log)
            qemu.wait(timeout=max(1.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            run = None
            failure = f"the guest did not power off within {timeout} s"
        except BootHang as error:
            raise BootHang(str(error) + self._console_tail(folder)) from None
        except GuestFailure as error:
            run = None
            failure = str(error)
        finally:
            if qemu.poll() is None:
                qemu.kill()
                qemu.wait()
            stderr.close()
            for listener in listeners.values():
                listener.close()
        if run is not None and not run.done:
            failure = "the guest ended before its last step"
            run = None
        if run is None:
            raise GuestFailure(failure + self._console_tail(folder))
        run.seconds = time.monotonic() - started
        run.machine = machine
        if machine.old:
            run.user_code = folder / USER_CODE_LOG
        if "tsc-mhz" in run.notes:
            self.tsc_mhz = float(run.notes["tsc-mhz"])
        return run

    @staticmethod
    def _console_tail(folder):
        text = ""
        for log in ("console.log", "qemu.err"):
            path = folder / log
            lines = path.read_text(errors="replace").splitlines() if path.exists() else []
            if lines:
                text += f"\n  last lines of {log}:\n" + "\n".join(
                    "    " + line for line in lines[-CONSOLE_TAIL:])
        return text

    @staticmethod
    def _accept(listener, qemu, deadline):
        listener.settimeout(0.2)
        while time.monotonic() < deadline:
            try:
                connection, _ = listener.accept()
                connection.settimeout(None)
                return connection
            except socket.timeout:
                if qemu.poll() is not None:
                    raise GuestFailure(f"QEMU ended with status {qemu.returncode} at its start")
        raise GuestFailure("QEMU did not connect within the guest's time")

    def _talk(self, qemu, listeners, started, timeout, channel_log):
        deadline = started + timeout
        lab = self._accept(listeners["lab"], qemu, deadline)
        with lab, self._accept(listeners["monitor"], qemu, deadline) as monitor_connection:
            monitor = Qmp(monitor_connection, deadline)
            return self._follow(lab, monitor, started, timeout, channel_log)

    @staticmethod
    def _follow(lab, monitor, started, timeout, channel_log):
        """Reads the guest's channel until it closes and serves its monitor requests."""
        deadline = started + timeout
        reader = FrameReader(GuestRun())
        pending = b""
        while True:
            if not reader.up and time.monotonic() > started + BOOT_TIMEOUT:
                raise BootHang(f"the guest did not come up within {BOOT_TIMEOUT} s")
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                where = f" (step '{reader.running}' was running)" if reader.running else ""
                raise GuestFailure(f"the guest did not finish its steps within {timeout} s{where}")
            ready, _, _ = select.select([lab], [], [], min(remaining, 1.0))
            if not ready:
                continue
            data = lab.recv(65536)
            if not data:
                return reader.run
            channel_log.write(data)
            pending += data
            *lines, pending = pending.split(b"\n")
            for raw in lines:
                request = reader.line(raw.decode("utf-8", "replace").rstrip("\r"))
                if request is not None:
                    answer = monitor.human(request)
                    lab.sendall(b"@@ok\n" if not answer.strip() else
                                ("@@error " + answer.strip().replace("\n", " ") + "\n").encode())


@dataclass
class _OpenStep:
    name: str
    status: int
    out: list = field(default_factory=list)
    err: list = field(default_factory=list)
    in_stderr: bool = False


class FrameReader:
    """Reads the guest's frames (see init) into a GuestRun; returns monitor requests."""

    def __init__(self, run):
        self.run = run
        self.current = None
        self.running = None  # the step the guest has begun and not yet sent
        self.up = False

    def line(self, text):
        if self.current is not None:
            self._step_line(text)
            return None
        words = text.split(" ", 2)
        if text == "@@up":
            self.up = True
        elif words[0] == "@@begin" and len(words) == 2:
            self.running = words[1]
        elif words[0] == "@@step" and len(words) == 3:
            if words[1] in self.run.steps:
                raise GuestFailure(f"the guest sent step '{words[1]}' twice")
            self.current = _OpenStep(words[1], int(words[2]))
        elif words[0] == "@@note" and len(words) == 3:
            self.run.notes[words[1]] = words[2]
        elif words[0] == "@@monitor":
            return text[len("@@monitor "):]
        elif text == "@@done":
            self.run.done = True
        return None

    def _step_line(self, text):
        step = self.current
        if text.startswith("|"):
            (step.err if step.in_stderr else step.out).append(text[1:])
        elif text == "@@stderr":
            step.in_stderr = True
        elif text == "@@end":
            self.run.steps[step.name] = Step(step.status, "\n".join(step.out), "\n".join(step.err))
            self.current = self.running = None
        else:
            raise GuestFailure(f"the guest broke the frame of step '{step.name}': {text!r}")


def load_scenarios(names):
    folder = Path(__file__).parent / "scenarios"
    paths = sorted(folder.glob("*.py"))
    if names:
        known = {p.stem: p for p in paths}
        unknown = [n for n in names if n not in known]
        if unknown:
            raise SystemExit(f"lab: no such scenario: {', '.join(unknown)}; "
                             f"known: {', '.join(sorted(known))}")
        paths = [known[n] for n in names]
    scenarios = []
    for path in paths:
        module = types.SimpleNamespace(**runpy.run_path(str(path), run_name=f"scenario_{path.stem}"))
        scenarios.append((path.stem, module))
    return scenarios


def run_scenario(lab, name, scenario):
    """One line of verdict per machine of the scenario, and the failures; True when none
    failed. A scenario has one MACHINE, or MACHINES: a label for each machine it runs on."""
    missing = [test for test in getattr(scenario, "NEEDS", ()) if test not in lab.catalogue]
    if missing:
        print(f"lab: {name}: skipped: test not in catalogue ({', '.join(missing)})", flush=True)
        return True
    machines = getattr(scenario, "MACHINES", None) or {"": scenario.MACHINE}
    passed = True
    for label, machine in machines.items():
        passed = run_machine(lab, f"{name} {label}".strip(), scenario, machine) and passed
    return passed


def run_machine(lab, name, scenario, machine):
    checks = Checks()
    try:
        machine = machine(lab) if callable(machine) else machine
        steps = scenario.STEPS(lab.catalogue) if callable(scenario.STEPS) else scenario.STEPS
        run = lab.boot(name.replace(" ", "-"), machine, steps,
                       getattr(scenario, "TIMEOUT", DEFAULT_TIMEOUT))
        run.catalogue, run.view = lab.catalogue, lab.view
        if "monitor-failed" in run.notes:
            checks.failures.append(f"monitor command failed: {run.notes['monitor-failed']}")
        scenario.check(run, checks)
    except (GuestFailure, KeyError, qvsview.OutputError) as error:
        checks.failures.append(str(error).strip("'\""))
    if checks.failures:
        print(f"lab: {name}: FAILED", flush=True)
        for failure in checks.failures:
            print(f"  {failure}", flush=True)
        return False
    print(f"lab: {name}: passed ({run.seconds:.1f} s)", flush=True)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--initramfs", required=True)
    parser.add_argument("--kernel-i386", required=True)
    parser.add_argument("--initramfs-i386", required=True)
    parser.add_argument("--qvsdiag", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("scenarios", nargs="*")
    arguments = parser.parse_args()
    started = time.monotonic()
    lab = Lab(arguments)
    print(f"lab: the checks read qvsdiag's {lab.view.option} output", flush=True)
    scenarios = load_scenarios(arguments.scenarios)
    failed = [name for name, scenario in scenarios if not run_scenario(lab, name, scenario)]
    seconds = time.monotonic() - started
    if failed:
        print(f"lab: {len(failed)} of {len(scenarios)} scenarios failed ({', '.join(failed)}) "
              f"in {seconds:.0f} s")
        return 1
    print(f"lab: all {len(scenarios)} scenarios done in {seconds:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
