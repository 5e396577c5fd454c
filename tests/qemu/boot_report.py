"""What the two boot-test runners (run_boot_case.py here, ../uefi/run_uefi_case.py) share: the
case table, running QEMU under a time limit, the test kernel's "kernel: key=value" lines and
judging them against a case's expectations; and, for them and ../image/run_uefi_probe.py, how
the UEFI firmware reports a processor exception.

The runners import this module by path from their own directory; it is never run by itself.
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time

LINE = re.compile(r"^kernel: ([a-z_0-9]+)=(.*)$")
ANSI = re.compile(r"\x1b\[[0-9;=?]*[A-Za-z]")
# A console line of the UEFI firmware's report of a processor exception (seen: "Data Abort
# Exception PC at 0x7FA5919A CPSR 0x200F0133"); the firmware hangs after it.
FIRMWARE_EXCEPTION = re.compile(r".*\bException\b.*")


def case_fields(path, name):
    """The four '|'-separated fields of the case NAME in a case table, and where it stands."""
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            where = f"{path}:{number}"
            fields = [field.strip() for field in line.split("|")]
            if len(fields) != 4:
                sys.exit(f"{where}: expected 4 fields separated by '|'")
            if fields[0] == name:
                return fields, where
    sys.exit(f"{path}: no case named {name}")


def split_pair(item, where):
    if "=" not in item:
        sys.exit(f"{where}: '{item}' is not key=value")
    return item.split("=", 1)


def symbol_offset(nm, elf, symbol):
    """The symbol's value in the ELF file: its offset in the image, which is linked at 0."""
    for line in subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[2] == symbol:
            return int(fields[0], 16)
    raise LookupError(f"{elf} has no symbol {symbol}")


def read_console(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", errors="replace")
    return ANSI.sub("", text).replace("\r", "")


def run_qemu(command, timeout, console_file=None, stop=None):
    """Runs QEMU under timeout; with stop, ends it once the console file shows that text.
    Returns (exit status, timed out, stopped, stdout followed by stderr).

    The output goes to files, not pipes: a pipe that nobody reads while QEMU runs would stall a
    chatty kernel until the time limit."""
    environment = dict(os.environ, QEMU_AUDIO_DRV="none")
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen(["timeout", "-k", "5", str(timeout)] + command, env=environment,
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                   start_new_session=True)
        deadline = time.monotonic() + timeout + 15
        stopped = False
        while process.poll() is None and time.monotonic() < deadline:
            if stop and console_file and os.path.exists(console_file):
                if re.search(stop, read_console(console_file)):
                    time.sleep(0.5)  # the rest of the failure's messages
                    stopped = True
                    break
            time.sleep(0.1)
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        out.seek(0)
        err.seek(0)
        output = (out.read() + err.read()).decode(errors="replace")
    status = process.returncode
    # timeout's own codes (time limit, killed after it) or our signals past the deadline.
    timed_out = not stopped and status in (124, 137, -signal.SIGTERM, -signal.SIGKILL)
    return status, timed_out, stopped, output


def unquote(value):
    """A quoted value as the kernel writes it ("...", with \\" \\\\ and \\xNN) becomes its text."""
    if len(value) < 2 or value[0] != '"' or value[-1] != '"':
        return value
    return re.sub(r'\\(x[0-9a-f]{2}|.)',
                  lambda m: chr(int(m.group(1)[1:], 16)) if m.group(1)[0] == "x" and len(m.group(1)) == 3
                  else m.group(1), value[1:-1])


def kernel_facts(output):
    """The kernel's facts by key; a key's first report counts."""
    facts = {}
    for line in output.splitlines():
        m = LINE.match(line.strip())
        if m and m.group(1) not in facts:
            facts[m.group(1)] = unquote(m.group(2))
    return facts


def matches(expected, actual):
    """"-": not reported; "~REGEX": matches the whole value; anything else: the value itself."""
    if expected == "-":
        return actual is None
    if actual is None:
        return False
    if expected.startswith("~"):
        return re.fullmatch(expected[1:], actual, re.S) is not None
    return expected == actual


def fact_problems(expected, facts):
    return [f"{key}: expected {value!r}, got {facts.get(key, '(not reported)')!r}"
            for key, value in expected.items() if not matches(value, facts.get(key))]
