#!/usr/bin/env python3
"""Boots one case of uefi_cases.txt and checks what the firmware console and the test kernel show.

    run_uefi_case.py --cases uefi_cases.txt --case NAME --target-dir DIR --dtb-dir DIR
                     --code AAVMF32_CODE.fd --vars AAVMF32_VARS.fd
                     [--qemu QEMU] [--nm NM] [--swtpm SWTPM] [--timeout SECONDS]

Firmware cases start the boot image under the 32-bit ARM UEFI firmware on QEMU's virt board,
with a fresh copy of the firmware's variable store in a temporary directory:

  kernel   QEMU loads the image with -kernel and hands the firmware -append's text as the load
           options (and -initrd's file to the firmware's own small file system);
  shell    the image lies on a FAT disk as kelvo.efi, with startup.nsh starting it with the
           case's arguments through the firmware's shell (the load options then begin with the
           program name), after the case's own shell lines (nsh=);
  again    (with either) a second boot from the same variable store once the first has ended,
           judged by the case's again.* expectations.

Hand-over cases start a test build of the image without firmware, at the entry given, with
QEMU's generic loader: its test entry (handover_entry.S) calls uefi_handover as the EFI stub
does after leaving boot services.

The firmware console is QEMU's serial port, kept in a file; the test kernel's "kernel: key=value"
lines come through semihosting into another. Both are checked against the case's expectations
and the defaults below, and QEMU's exit code must be 0 (the kernel's pass), unless the case
stops QEMU when a console text appears (a boot that fails and returns to the firmware). A
firmware exception on the console fails every case, and ends its QEMU run at once.

Exit status: 0 pass, 1 fail (a missing image or firmware file included), 77 skipped (a TPM case
without swtpm, which is printed).
"""

import argparse
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zlib

# The runners' shared module lives with the QEMU boot tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "qemu"))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from boot_report import (FIRMWARE_EXCEPTION, case_fields, fact_problems, kernel_facts,
                         read_console, run_qemu, split_pair, symbol_offset)

SKIP = 77  # ctest's SKIP_RETURN_CODE for these cases (tests/uefi/CMakeLists.txt)

ERROR_LINE = re.compile(r"EFI stub: ERROR: .*")

# What every boot through the firmware must report, unless a case says otherwise.
FIRMWARE_DEFAULTS = {
    "r0": "0x00000000",
    "r1": "0xffffffff",
    "mode": "svc",
    "mmu": "off",
    "dcache": "off",
    "crc": "ok",
    "dtb": "yes",
    "system_table": "~0x[0-9a-f]{8}",
    "system_table_check": "ok",
    "mmap_check": "ok",
    "mmap_desc_size": "0x00000030",  # the firmware's 48-byte descriptors
    "mmap_desc_ver": "0x00000001",
    "mmap_kernel_type": "2",  # EfiLoaderData: the kernel's reservation
    "mmap_dtb_type": "2",
    "runtime_va": "layout",
    "tables": "memreserve,memory_map,cpu_mode",
    # Supervisor mode at the processor check and after the exit, the firmware's MMU on at both.
    "cpu_entry_cpsr": "~0x[0-9a-f]{6}[159d]3",
    "cpu_exit_cpsr": "~0x[0-9a-f]{6}[159d]3",
    "cpu_entry_sctlr": "~0x[0-9a-f]{7}[13579bdf]",
    "cpu_exit_sctlr": "~0x[0-9a-f]{7}[13579bdf]",
    "pci_ecam": "0x3f000000",
    "result": "pass",
}

# Hand-over cases: the UEFI path's registers, but no firmware and so none of its tables.
HANDOVER_DEFAULTS = {
    "r0": "0x00000000",
    "r1": "0xffffffff",
    "mmu": "off",
    "dcache": "off",
    "crc": "ok",
    "dtb": "yes",
    "system_table": "-",
    "result": "pass",
}

FIRMWARE_BOARD = ["-M", "virt", "-cpu", "cortex-a15", "-m", "1024"]
IMAGE = "kelvo-test"
HANDOVER_IMAGE = "kelvo-handover-test"
# Where the hand-over cases load their image; QEMU puts its device tree at the start of RAM.
HANDOVER_LOAD_ADDRESS = 0x40200000
PROGRAM_NAME = "kelvo.efi"


class Boot:
    """What one boot of a case runs in the shell first and must show."""
    def __init__(self):
        self.nsh = []          # shell lines that startup.nsh runs before the image
        self.expected = {}     # {key: value}
        self.console = []      # regexes that the console must show
        self.noconsole = []    # regexes that it must not show


class Case:
    def __init__(self, name, start, options):
        self.name = name
        self.start = start          # {"how": kernel|shell|handover, ...}
        self.files = []             # [(name, spec)]
        self.options = options      # extra QEMU arguments
        self.boots = [Boot()]       # the first boot, and the second with again=yes


def expand(text):
    """{TEXT*N} becomes TEXT repeated N times, for long command lines."""
    return re.sub(r"\{([^{}*]*)\*([0-9]+)\}", lambda m: m.group(1) * int(m.group(2)), text)


def load_case(path, name):
    fields, where = case_fields(path, name)
    words = shlex.split(fields[1])
    if not words or words[0] not in ("kernel", "shell", "handover"):
        sys.exit(f"{where}: the start field begins with 'kernel', 'shell' or 'handover'")
    case = Case(name, {"how": words[0]}, shlex.split(fields[2]))
    if "again=yes" in words[1:]:
        case.boots.append(Boot())

    def boot_of(key):
        """The boot that a key belongs to, and the key without its again. prefix."""
        if key.startswith("again."):
            if len(case.boots) < 2:
                sys.exit(f"{where}: {key} needs again=yes")
            return case.boots[1], key[len("again."):]
        return case.boots[0], key

    for item in words[1:]:
        key, value = split_pair(item, where)
        boot, bare = boot_of(key)
        if key == "file":
            case.files.append(tuple(value.split(":", 1)))
        elif bare == "nsh":
            if words[0] != "shell":
                sys.exit(f"{where}: nsh= needs the shell")
            boot.nsh.append(expand(value))
        else:
            case.start[key] = expand(value)
    for item in shlex.split(fields[3]):
        key, value = split_pair(item, where)
        boot, bare = boot_of(key)
        if bare == "console":
            boot.console.append(value)
        elif bare == "noconsole":
            boot.noconsole.append(value)
        else:
            boot.expected[bare] = expand(value)
    return case


def file_bytes(name, spec, dtb_dir):
    """A case's file: SIZE pseudo-random bytes (the same for every run), dtb:NAME (a compiled
    tree of dts/), or cut:N:dtb:NAME (its first N bytes)."""
    if spec.startswith("cut:"):
        _, length, rest = spec.split(":", 2)
        return file_bytes(name, rest, dtb_dir)[: int(length, 0)]
    if spec.startswith("dtb:"):
        with open(os.path.join(dtb_dir, spec[4:] + ".dtb"), "rb") as f:
            return f.read()
    size = int(spec, 0)
    data = bytearray()
    block = name.encode()
    while len(data) < size:
        block = zlib.crc32(block).to_bytes(4, "little") + block[:60]
        data += block
    return bytes(data[:size])


def substitute(value, files, image):
    """@crc32(A,B,...) and @size(A,B,...) of the case's files concatenated (@image: the image)."""
    def data(names):
        return b"".join(image if n == "@image" else files[n] for n in names.split(","))
    value = re.sub(r"@crc32\(([^)]*)\)", lambda m: "0x%08x" % zlib.crc32(data(m.group(1))), value)
    return re.sub(r"@size\(([^)]*)\)", lambda m: "0x%08x" % len(data(m.group(1))), value)


def start_swtpm(swtpm, work):
    state = os.path.join(work, "tpm")
    os.makedirs(state)
    socket = os.path.join(state, "sock")
    subprocess.run([swtpm, "socket", "--tpm2", "--tpmstate", f"dir={state}",
                    "--ctrl", f"type=unixio,path={socket}", "--daemon",
                    "--pid", f"file={os.path.join(state, 'pid')}"],
                   check=True, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    for _ in range(100):
        if os.path.exists(socket):
            break
        time.sleep(0.05)
    return ["-chardev", f"socket,id=chrtpm,path={socket}", "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
            "-device", "tpm-tis-device,tpmdev=tpm0"]


def stop_swtpm(work):
    """swtpm ends by itself when QEMU closes its socket; this is for runs that never got there."""
    pid_file = os.path.join(work, "tpm", "pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read().strip())
        # Only our swtpm, still running with our state directory: never a process that has
        # taken over its id since.
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            if os.path.join(work, "tpm").encode() not in f.read():
                return
        os.kill(pid, signal.SIGTERM)
    except (OSError, ValueError):
        pass


def firmware_command(args, case, boot, work, files, console_file, kernel_file):
    """The QEMU command of one boot. Every boot of a case uses the one variable store, copied
    fresh from the firmware's at the case's first boot."""
    vars_copy = os.path.join(work, "vars.fd")
    if not os.path.exists(vars_copy):
        shutil.copyfile(args.vars, vars_copy)
        os.chmod(vars_copy, 0o644)
    image = os.path.join(args.target_dir, IMAGE + ".img")
    command = [args.qemu] + FIRMWARE_BOARD + [
        "-display", "none", "-nic", "none", "-monitor", "none", "-no-reboot",
        "-serial", "file:" + console_file,
        "-semihosting-config", "enable=on,target=native,chardev=semihosting",
        "-chardev", "file,id=semihosting,path=" + kernel_file,
        "-drive", f"if=pflash,format=raw,unit=0,file={args.code},readonly=on",
        "-drive", f"if=pflash,format=raw,unit=1,file={vars_copy}",
        "-boot", "menu=on,splash-time=0"]
    if case.start["how"] == "kernel":
        command += ["-kernel", image, "-append", case.start.get("append", "")]
        if "initrd" in case.start:
            command += ["-initrd", os.path.join(work, "files", case.start["initrd"])]
    else:
        disk = os.path.join(work, "disk")
        os.makedirs(disk, exist_ok=True)
        shutil.copyfile(image, os.path.join(disk, PROGRAM_NAME))
        for name, data in files.items():
            path = os.path.join(disk, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        line = f"fs0:\\{PROGRAM_NAME} {case.start.get('args', '')}".rstrip()
        with open(os.path.join(disk, "startup.nsh"), "w", newline="") as f:
            f.write("".join(n + "\r\n" for n in boot.nsh + [line]))
        command += ["-drive", f"file=fat:{disk},format=raw,if=none,id=hd0,readonly=on",
                    "-device", "virtio-blk-device,drive=hd0"]
    return command


def handover_command(args, case):
    elf = os.path.join(args.target_dir, HANDOVER_IMAGE + ".elf")
    image = os.path.join(args.target_dir, HANDOVER_IMAGE + ".img")
    entry = HANDOVER_LOAD_ADDRESS + symbol_offset(args.nm, elf, case.start["entry"])
    return [args.qemu, "-display", "none", "-monitor", "none", "-serial", "null", "-semihosting", "-no-reboot",
            "-device", f"loader,file={image},addr=0x{HANDOVER_LOAD_ADDRESS:x},force-raw=on",
            "-device", f"loader,addr=0x{entry:x},cpu-num=0"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cases", required=True)
    parser.add_argument("--case", required=True)
    parser.add_argument("--target-dir", required=True)
    parser.add_argument("--dtb-dir", required=True)
    parser.add_argument("--code", required=True)
    parser.add_argument("--vars", required=True)
    parser.add_argument("--qemu", default="qemu-system-arm")
    parser.add_argument("--nm", default="arm-none-eabi-nm")
    parser.add_argument("--swtpm", default="swtpm")
    parser.add_argument("--timeout", type=int, default=120)
    args = parser.parse_args()

    case = load_case(args.cases, args.case)
    how = case.start["how"]
    image_name = HANDOVER_IMAGE if how == "handover" else IMAGE
    image_path = os.path.join(args.target_dir, image_name + ".img")
    needed = [image_path] + ([] if how == "handover" else [args.code, args.vars])
    missing = [p for p in needed if not os.path.exists(p)]
    if missing:
        print(f"FAIL {case.name}: {', '.join(missing)} not there")
        return 1
    if case.start.get("tpm") == "yes" and not shutil.which(args.swtpm):
        print(f"SKIP {case.name}: no {args.swtpm} (scripts/setup.sh installs it)")
        return SKIP

    with open(image_path, "rb") as f:
        image = f.read()
    files = {name: file_bytes(name, spec, args.dtb_dir) for name, spec in case.files}
    stop = case.start.get("stop")

    problems, report, checked, elapsed = [], [], 0, 0.0
    with tempfile.TemporaryDirectory(prefix="kelvo-uefi-") as work:
        os.makedirs(os.path.join(work, "files"))
        for name, data in files.items():
            path = os.path.join(work, "files", name.replace("/", "_"))
            with open(path, "wb") as f:
                f.write(data)
        for number, boot in enumerate(case.boots, 1):
            # A boot that fails returns to the firmware: no kernel, so none of the defaults.
            defaults = HANDOVER_DEFAULTS if how == "handover" else FIRMWARE_DEFAULTS
            expected = {} if stop else dict(defaults)
            expected.update({k: substitute(v, files, image) for k, v in boot.expected.items()})
            label = "" if len(case.boots) == 1 else f"boot {number}: "
            result = run_boot(args, case, boot, work, files, number, stop)
            if result is None:
                return 1
            command, console, kernel_output, status, timed_out, stopped, seconds = result
            elapsed += seconds
            facts = kernel_facts(kernel_output)
            problems += [label + p for p in boot_problems(
                args, boot, expected, facts, console, status, timed_out, stopped, stop)]
            checked += len(expected) + len(boot.console) + len(boot.noconsole)
            report += [label + "command: " + shlex.join(command), "firmware console:", console,
                       "kernel:", kernel_output]

    if problems:
        print(f"FAIL {case.name}")
        for problem in problems:
            print("  " + problem)
        print("\n".join(report))
        return 1
    print(f"PASS {case.name}: {checked} expectations met in {elapsed:.1f} s")
    print("\n".join(report))
    return 0


def run_boot(args, case, boot, work, files, number, stop):
    """Runs one boot of the case: (command, console, kernel output, QEMU's status, timed out,
    stopped, seconds), or None when the run cannot be set up."""
    how = case.start["how"]
    console_file = None
    try:
        if how == "handover":
            command = handover_command(args, case) + case.options
            kernel_file = None
        else:
            console_file = os.path.join(work, f"console{number}.txt")
            kernel_file = os.path.join(work, f"kernel{number}.txt")
            command = firmware_command(args, case, boot, work, files, console_file,
                                       kernel_file) + case.options
            if case.start.get("tpm") == "yes":
                command += start_swtpm(args.swtpm, work)
    except (OSError, LookupError, subprocess.SubprocessError) as error:
        print(f"FAIL {case.name}: cannot set the run up: {error}")
        stop_swtpm(work)
        return None
    # A firmware exception ends the run too: the firmware hangs after it.
    watch = FIRMWARE_EXCEPTION.pattern
    if stop is not None:
        watch = f"(?:{stop})|{watch}"
    started = time.monotonic()
    status, timed_out, stopped, output = run_qemu(command, args.timeout, console_file,
                                                  watch if console_file else stop)
    seconds = time.monotonic() - started
    stop_swtpm(work)
    console = read_console(console_file) if console_file and os.path.exists(console_file) else ""
    kernel_output = output
    if kernel_file and os.path.exists(kernel_file):
        with open(kernel_file, errors="replace") as f:
            kernel_output = f.read()
    if how != "handover" and case.start.get("tpm") == "yes":
        shutil.rmtree(os.path.join(work, "tpm"), ignore_errors=True)
    return command, console, kernel_output, status, timed_out, stopped, seconds


def boot_problems(args, boot, expected, facts, console, status, timed_out, stopped, stop):
    problems = []
    exceptions = FIRMWARE_EXCEPTION.findall(console)
    if exceptions:
        problems += [f"the firmware took an exception: {e.strip()!r}" for e in exceptions]
    elif timed_out:
        problems.append(f"QEMU did not finish within {args.timeout} s")
    elif stop and not stopped:
        problems.append(f"the console never showed {stop!r} (QEMU exited with {status})")
    elif not stop and status != 0:
        problems.append(f"QEMU exited with {status}, not 0")
    problems += fact_problems(expected, facts)
    for pattern in boot.console:
        if not re.search(pattern, console):
            problems.append(f"the console does not show {pattern!r}")
    for pattern in boot.noconsole:
        if re.search(pattern, console):
            problems.append(f"the console shows {pattern!r}")
    # Errors on the console are faults unless the case expects them.
    for error in ERROR_LINE.findall(console):
        if not any(re.search(p, error) for p in boot.console):
            problems.append(f"unexpected message on the console: {error!r}")
    return problems


if __name__ == "__main__":
    sys.exit(main())
