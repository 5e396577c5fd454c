#!/usr/bin/env python3
"""Starts the boot image under the 32-bit ARM UEFI firmware in QEMU with given load options and
checks what the EFI stub printed and what the test kernel reported.

    uefi_boot.py --image kelvo-test.img --qemu qemu-system-arm --firmware-dir /usr/share/AAVMF \
        --append "console=ttyAMA0 efi=debug" --expect "EFI stub: Booting Kelvo Kernel..." \
        --absent "EFI stub: ERROR"

Exits 0 when every --expect line appears, no --absent text appears and the kernel reported
result=pass; 77 when the image or the firmware is missing (the test is then skipped).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--image", required=True)
    p.add_argument("--qemu", required=True)
    p.add_argument("--firmware-dir", required=True)
    p.add_argument("--append", default="")
    p.add_argument("--expect", action="append", default=[])
    p.add_argument("--absent", action="append", default=[])
    p.add_argument("--timeout", type=int, default=90)
    a = p.parse_args()

    code = os.path.join(a.firmware_dir, "AAVMF32_CODE.fd")
    vars_template = os.path.join(a.firmware_dir, "AAVMF32_VARS.fd")
    for path in (a.image, code, vars_template):
        if not os.path.exists(path):
            print(f"skipped: {path} does not exist")
            return 77

    with tempfile.TemporaryDirectory() as d:
        # A fresh writable variable store for every run.
        variables = os.path.join(d, "vars.fd")
        shutil.copyfile(vars_template, variables)
        serial = os.path.join(d, "serial.txt")
        command = [
            "timeout", str(a.timeout), a.qemu, "-M", "virt", "-cpu", "cortex-a15", "-m", "1024",
            "-display", "none", "-nic", "none", "-monitor", "none", "-serial", f"file:{serial}",
            "-semihosting",
            "-drive", f"if=pflash,format=raw,unit=0,file={code},readonly=on",
            "-drive", f"if=pflash,format=raw,unit=1,file={variables}",
            "-boot", "menu=on,splash-time=0", "-kernel", a.image, "-append", a.append,
        ]
        run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
        with open(serial, "rb") as f:
            output = f.read().decode("latin-1")
    # The firmware and the stub print on the serial line; the test kernel reports through
    # semihosting, which QEMU writes to its standard error.
    output += "\n" + run.stdout.decode("latin-1") + run.stderr.decode("latin-1")

    # The firmware's own console output ends each line with CR LF.
    lines = output.replace("\r\n", "\n").split("\n")
    failures = []
    for text in a.expect:
        if not any(text in line for line in lines):
            failures.append(f"missing: {text!r}")
    for text in a.absent:
        if text in output:
            failures.append(f"present: {text!r}")
    if "kernel: result=pass" not in output:
        failures.append("the kernel did not report result=pass")
    if run.returncode != 0:
        failures.append(f"qemu ended with {run.returncode}")
    if failures:
        print("\n".join(failures))
        print("--- serial output ---")
        print(output)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
