#!/usr/bin/env python3
"""Starts the kelvo-handover-probe image under the 32-bit ARM UEFI firmware and checks that the
start-up stage took over from a firmware application running with the MMU and caches on:
the test kernel must report a pass, entered in Supervisor mode with r1 = 0xFFFFFFFF and the
MMU and data cache off, and the firmware's console must show no processor exception.

    run_uefi_probe.py QEMU CODE_FD VARS_FD IMAGE
"""

import os
import shutil
import subprocess
import sys
import tempfile

# The runners' shared module lives with the QEMU boot tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "qemu"))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from boot_report import FIRMWARE_EXCEPTION  # noqa: E402

qemu, code_fd, vars_fd, image = sys.argv[1:5]
expected = ["kernel: r0=0x00000000", "kernel: r1=0xffffffff", "kernel: mode=svc",
            "kernel: mmu=off", "kernel: dcache=off", "kernel: crc=ok", "kernel: result=pass"]

with tempfile.TemporaryDirectory() as d:
    vars_copy = os.path.join(d, "vars.fd")
    shutil.copy(vars_fd, vars_copy)
    os.chmod(vars_copy, 0o644)
    cmd = ["timeout", "120", qemu, "-M", "virt", "-cpu", "cortex-a15", "-m", "1024",
           "-display", "none", "-nic", "none", "-monitor", "none",
           "-serial", "file:" + os.path.join(d, "serial.txt"), "-semihosting",
           "-drive", f"if=pflash,format=raw,unit=0,file={code_fd},readonly=on",
           "-drive", f"if=pflash,format=raw,unit=1,file={vars_copy}",
           "-boot", "menu=on,splash-time=0", "-kernel", image]
    r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    with open(os.path.join(d, "serial.txt"), errors="replace") as f:
        console = f.read()

exceptions = FIRMWARE_EXCEPTION.findall(console)

lines = r.stdout.splitlines()
missing = [e for e in expected if e not in lines]
print(r.stdout)
if r.returncode != 0 or missing or exceptions:
    print(f"exit code {r.returncode}; missing: {missing}; firmware exceptions: {exceptions}",
          file=sys.stderr)
    sys.exit(1)
