#!/usr/bin/env python3
"""Boots one case of boot_cases.txt under QEMU and checks what the test kernel reports.

    run_boot_case.py --cases boot_cases.txt --case NAME --image IMG --elf ELF --kernel RAW
                     --dtb-dir DIR --shim-dir DIR [--nm NM] [--qemu QEMU] [--timeout SECONDS]

The test kernel prints one "kernel: key=value" line per fact through semihosting and ends QEMU
with exit code 0 only when its own checks pass. This runner checks the facts against the case's
expected values and against the defaults that hold for every boot (below), and the exit code.

"moved=yes|no" is judged here, not by the kernel: the kernel prints the words it finds where the
image puts its copy when it moves out of the kernel's way (copy_addr, copy_words), and the
runner compares them with the image file's bytes at the start of the block that the move
copies: the 32-byte boundary at or below check_overlap, found in the image ELF's symbols.

"moved=above-dtb" and "moved=above-initrd" say that the copy went above the end of the device
tree or of the RAM disk instead, because right above the kernel it would have lain on them;
the kernel reports the words at those places too (dtb_copy_words, initrd_copy_words).

"shim=NAME" boots the shim DIR/NAME.bin (entry_shim.S) with the file right behind it, as one
file: QEMU starts the shim, which enters the file in another processor mode.

"lead=ADDR" or "lead=ADDR-SYMBOL" puts the image at ADDR (or so that its SYMBOL runs at ADDR)
and still lets QEMU start it as a kernel, with the board's device tree in r2: the file QEMU
loads at its usual kernel address begins with one branch to the image, padded up to it.

"initrd=SIZE" gives QEMU an initial RAM disk of SIZE bytes of a fixed pseudo-random pattern;
the kernel must report the CRC32 of those bytes where the tree says the RAM disk lies
(initrd_crc).

"clean_reads=off-copy" is judged here too, with the instruction-counting plugin (--plugin): the
addresses that clean_dcache_by_reading's reading loop reads in the image as loaded, after the
image has copied itself, must all lie outside the copy (with its zero-filled area, stack and
heap). A read that hits a dirty line of the copy would leave that line in the cache, and the
invalidation that follows would drop it (QEMU models no cache, but it shows where the reads go).

"caches=deferred|at-once" is judged here from the image's symbols, the load address and the
kernel's entry: whether the start-up stage defers the caches (the kernel destination lies
above the decision's code and below the image's cache_decision_limit). It makes sure that the
layout a case builds still tests what its comment says when the image's size changes.

Exit status: 0 pass, 1 fail (the file to boot missing included).
"""

import argparse
import os
import re
import shlex
import struct
import subprocess
import sys
import tempfile
import zlib

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from boot_report import case_fields, fact_problems, kernel_facts, run_qemu, split_pair, symbol_offset

# What every boot must report, unless a case says otherwise.
DEFAULT_EXPECTED = {
    "r0": "0x00000000",
    "mmu": "off",
    "dcache": "off",
    "crc": "ok",
    "result": "pass",
}

COPY_BLOCK_SYMBOL = "check_overlap"
COPY_BLOCK_ALIGNMENT = 32
# The kernel's report of each place where the image may have put its copy, by "moved" value.
COPY_PLACES = (("yes", "copy_words"), ("above-dtb", "dtb_copy_words"),
               ("above-initrd", "initrd_copy_words"))
# Where QEMU loads a raw kernel, by board (-M), for "lead=" and for judging "caches=".
KERNEL_LOAD_ADDRESS = {"virt": 0x40010000}
KERNEL_SIZE_SYMBOL = "payload_size_word"
READING_ROUTINE = "clean_dcache_by_reading"
COPY_END_SYMBOL = "decompressor_heap_end"
CACHE_DECISION_SYMBOL = "cache_limit_anchor"
CACHE_LIMIT_SYMBOL = "cache_decision_limit"


class Case:
    def __init__(self, name, board, start, expected):
        self.name = name
        self.board = board
        self.start = start
        self.expected = expected


def parse_pairs(text, where):
    return dict(split_pair(item, where) for item in shlex.split(text))


def load_case(path, name):
    fields, where = case_fields(path, name)
    start_words = fields[2].split()
    if not start_words or start_words[0] not in ("image", "raw"):
        sys.exit(f"{where}: the start field begins with 'image' or 'raw'")
    start = {"file": start_words[0]}
    start.update(parse_pairs(" ".join(start_words[1:]), where))
    return Case(name, shlex.split(fields[1]), start, parse_pairs(fields[3], where))


def image_copy_words(image, elf, nm):
    """The four words at the start of the block that the image's self-move copies."""
    offset = symbol_offset(nm, elf, COPY_BLOCK_SYMBOL) & ~(COPY_BLOCK_ALIGNMENT - 1)
    with open(image, "rb") as f:
        f.seek(offset)
        data = f.read(16)
    return ["0x%08x" % w for w in struct.unpack("<4I", data)]


def kernel_size(image, elf, nm):
    """The size of the kernel that the image carries: its payload_size_word."""
    with open(image, "rb") as f:
        f.seek(symbol_offset(nm, elf, KERNEL_SIZE_SYMBOL))
        (size,) = struct.unpack("<I", f.read(4))
    return size


def load_address(text, image, elf, nm, ahead=0):
    """An address written as a sum: numbers, "kernel_size" (the carried kernel's size) and the
    image's symbols (their image offsets), joined by + and -. With a symbol in it, it is the
    load address at which the sum's symbols fall where the sum says ("0x40008000+kernel_size-
    adjust_got_words": adjust_got_words at the kernel's end), with `ahead` bytes (a shim) in
    front of the image."""
    terms = re.findall(r"([+-]?)([^+-]+)", text)
    if not terms or "".join(sign + term for sign, term in terms) != text or terms[0][0]:
        raise ValueError(f"'{text}': expected a sum of numbers, kernel_size and symbols")
    address, symbolic = 0, False
    for sign, term in terms:
        if re.fullmatch(r"0x[0-9a-fA-F]+|[0-9]+", term):
            value = int(term, 0)
        elif term == "kernel_size":
            value = kernel_size(image, elf, nm)
        elif re.fullmatch(r"[A-Za-z_][A-Za-z_0-9]*", term):
            value, symbolic = symbol_offset(nm, elf, term), True
        else:
            raise ValueError(f"'{text}': '{term}' is neither a number nor a symbol")
        address += -value if sign == "-" else value
    return (address - (ahead if symbolic else 0)) & 0xFFFFFFFF


def board_load_address(case):
    """Where QEMU loads a raw kernel on the case's board."""
    board = case.board[case.board.index("-M") + 1].split(",")[0] if "-M" in case.board else ""
    if board not in KERNEL_LOAD_ADDRESS:
        raise ValueError(f"no kernel load address known for board '{board}'")
    return KERNEL_LOAD_ADDRESS[board]


def with_lead(case, boot_file, image, elf, nm, directory):
    """boot_file behind a branch and padding that put it at the case's lead= address, written
    as one file into directory; and the image's load address."""
    start = board_load_address(case)
    address = load_address(case.start["lead"], image, elf, nm)
    padding = address - start
    if padding < 4 or padding % 4 or padding >= 1 << 25:
        raise ValueError(f"lead={case.start['lead']}: {address:#x} is not 4 to 32 MiB above {start:#x}")
    branch = 0xEA000000 | ((padding - 8) // 4)
    path = os.path.join(directory, "lead-" + os.path.basename(boot_file))
    with open(boot_file, "rb") as f, open(path, "wb") as out:
        out.write(struct.pack("<I", branch) + bytes(padding - 4) + f.read())
    return path, address


def ram_disk_file(size, directory):
    """A file of size bytes of a fixed pattern (so every run gives QEMU the same bytes), and
    its CRC32."""
    data = bytes((i * 2654435761 >> 13) & 0xFF for i in range(size))
    path = os.path.join(directory, "initrd.bin")
    with open(path, "wb") as f:
        f.write(data)
    return path, zlib.crc32(data)


def reading_loop_offset(image, elf, nm):
    """The image offset of the load in clean_dcache_by_reading's loop: its one post-indexed
    load by a register step (ldr rT, [rN], rM)."""
    start = symbol_offset(nm, elf, READING_ROUTINE)
    with open(image, "rb") as f:
        f.seek(start)
        code = f.read(0x200)
    for i in range(0, len(code) - 3, 4):
        (word,) = struct.unpack_from("<I", code, i)
        if word & 0x0FF00FF0 == 0x06900000:
            return start + i
    raise LookupError(f"no reading loop in {READING_ROUTINE}")


def plugin_options(plugin, load, loop, anchor, log):
    return ["-plugin", f"{plugin},image={load:#x},anchor={anchor:#x},reads=clean@{loop:#x}",
            "-d", "plugin", "-D", log]


def reading_problems(log, load, elf, nm):
    """What is wrong with where the reading loop read, from the plugin's report."""
    with open(log) as f:
        text = f.read()
    copy = re.search(r"^tcg-count: image-copy=(0x[0-9a-f]+)$", text, re.M)
    reads = re.search(rf"^tcg-count: reads=clean base={load:#x} lowest=(0x[0-9a-f]+) "
                      r"highest=(0x[0-9a-f]+) count=(\d+)$", text, re.M)
    if not copy:
        return ["clean_reads: the image did not move"]
    if not reads:
        return ["clean_reads: the reading loop never ran in the image as loaded"]
    base = int(copy.group(1), 16)
    copy_start = base + (symbol_offset(nm, elf, COPY_BLOCK_SYMBOL) & ~(COPY_BLOCK_ALIGNMENT - 1))
    copy_end = base + symbol_offset(nm, elf, COPY_END_SYMBOL)
    lowest, highest = int(reads.group(1), 16), int(reads.group(2), 16)
    if lowest < copy_end and highest >= copy_start:
        return [f"clean_reads: the reads after the move ({lowest:#x} to {highest:#x}, "
                f"{reads.group(3)} loads) reach the copy ({copy_start:#x} to {copy_end:#x})"]
    return []


def caches_judged(load, entry, elf, nm):
    """"deferred" or "at-once": the start-up stage's cache decision for an image loaded at
    load whose kernel starts at entry."""
    # The decision compares with the pc that the instruction after its anchor reads.
    decision = load + symbol_offset(nm, elf, CACHE_DECISION_SYMBOL) + 12
    limit = load + symbol_offset(nm, elf, CACHE_LIMIT_SYMBOL)
    return "deferred" if decision < entry < limit else "at-once"


def with_shim(shim_dir, name, boot_file, directory):
    """The shim NAME followed by boot_file, written as one file into directory; and the
    shim's length."""
    with open(os.path.join(shim_dir, name + ".bin"), "rb") as f:
        shim = f.read()
    if len(shim) % COPY_BLOCK_ALIGNMENT:
        raise ValueError(f"shim {name}: {len(shim)} bytes, not a multiple of {COPY_BLOCK_ALIGNMENT}")
    path = os.path.join(directory, name + "-" + os.path.basename(boot_file))
    with open(boot_file, "rb") as f, open(path, "wb") as out:
        out.write(shim + f.read())
    return path, len(shim)


def qemu_command(qemu, case, boot_file, dtb_dir, image, elf, nm, ahead=0, initrd=None):
    command = [qemu] + case.board
    command += ["-display", "none", "-monitor", "none", "-serial", "null", "-semihosting", "-no-reboot"]
    if "at" in case.start:
        address = load_address(case.start["at"], image, elf, nm, ahead)
        command += ["-device", f"loader,file={boot_file},addr={address:#x},force-raw=on",
                    "-device", f"loader,addr={address:#x},cpu-num=0"]
    else:
        command += ["-kernel", boot_file]
    if "dtb" in case.start:
        command += ["-dtb", os.path.join(dtb_dir, case.start["dtb"] + ".dtb")]
    if initrd:
        command += ["-initrd", initrd]
    return command


def moved_problems(moved, facts, image, elf, nm):
    """What is wrong with where the image put its copy, from the kernel's report of the words
    at each place it may have put it."""
    try:
        image_words = image_copy_words(image, elf, nm)
    except (OSError, LookupError, subprocess.CalledProcessError) as error:
        return [f"moved: cannot read the image's copied block: {error}"]
    actual = next((value for value, key in COPY_PLACES
                   if facts.get(key, "").split(",") == image_words), "no")
    if actual == moved:
        return []
    found = "; ".join(f"{facts.get(key.replace('words', 'addr'))}: {facts.get(key)}"
                      for _, key in COPY_PLACES if key in facts)
    return [f"moved: expected {moved}, got {actual} ({found}; block start in the image: "
            f"{','.join(image_words)})"]


def caches_problems(caches, load, facts, elf, nm):
    """What is wrong with the cache decision that the case's layout gives."""
    try:
        actual = caches_judged(load, int(facts.get("entry", "0"), 16), elf, nm)
    except (LookupError, ValueError, subprocess.CalledProcessError) as error:
        return [f"caches: cannot judge the cache decision: {error}"]
    if actual == caches:
        return []
    return [f"caches: expected {caches}, but the layout gives {actual} (image at {load:#x}, "
            f"kernel at {facts.get('entry')})"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cases", required=True)
    parser.add_argument("--case", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--elf", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--dtb-dir", required=True)
    parser.add_argument("--shim-dir", required=True)
    parser.add_argument("--nm", default="arm-none-eabi-nm")
    parser.add_argument("--qemu", default="qemu-system-arm")
    parser.add_argument("--plugin", help="the instruction-counting plugin, for clean_reads=")
    parser.add_argument("--timeout", type=int, default=60)
    args = parser.parse_args()

    case = load_case(args.cases, args.case)
    boot_file = args.image if case.start["file"] == "image" else args.kernel
    if not os.path.exists(boot_file):
        print(f"FAIL {case.name}: {boot_file} not there")
        return 1

    expected = dict(DEFAULT_EXPECTED)
    try:
        expected["size"] = "0x%08x" % kernel_size(args.image, args.elf, args.nm)
    except (OSError, LookupError, subprocess.CalledProcessError) as error:
        print(f"FAIL {case.name}: cannot read the carried kernel's size: {error}")
        return 1
    expected.update(case.expected)
    moved = expected.pop("moved", None)
    caches = expected.pop("caches", None)
    clean_reads = expected.pop("clean_reads", None)

    with tempfile.TemporaryDirectory() as directory:
        try:
            ahead, load, initrd = 0, None, None
            if "shim" in case.start:
                boot_file, ahead = with_shim(args.shim_dir, case.start["shim"], boot_file, directory)
            if "lead" in case.start:
                boot_file, load = with_lead(case, boot_file, args.image, args.elf, args.nm,
                                            directory)
            elif "at" in case.start:
                load = load_address(case.start["at"], args.image, args.elf, args.nm, ahead)
            if "initrd" in case.start:
                initrd, crc = ram_disk_file(int(case.start["initrd"], 0), directory)
                expected["initrd_crc"] = "0x%08x" % crc
            command = qemu_command(args.qemu, case, boot_file, args.dtb_dir, args.image,
                                   args.elf, args.nm, ahead, initrd)
            if (caches is not None or clean_reads is not None) and load is None:
                load = board_load_address(case) + ahead
            plugin_log = os.path.join(directory, "plugin.log")
            if clean_reads is not None:
                if clean_reads != "off-copy" or not args.plugin:
                    raise ValueError("clean_reads=off-copy needs --plugin")
                command += plugin_options(args.plugin, load,
                                          reading_loop_offset(args.image, args.elf, args.nm),
                                          symbol_offset(args.nm, args.elf, COPY_BLOCK_SYMBOL),
                                          plugin_log)
        except (OSError, LookupError, ValueError, subprocess.CalledProcessError) as error:
            print(f"FAIL {case.name}: cannot place the image: {error}")
            return 1
        status, timed_out, _, output = run_qemu(command, args.timeout)
        problems = []
        if clean_reads is not None:
            try:
                problems += reading_problems(plugin_log, load, args.elf, args.nm)
            except (OSError, LookupError, subprocess.CalledProcessError) as error:
                problems.append(f"clean_reads: no report of the plugin: {error}")
    facts = kernel_facts(output)

    if timed_out:
        problems.append(f"QEMU did not finish within {args.timeout} s")
    elif status != 0:
        problems.append(f"QEMU exited with {status}, not 0")
    problems += fact_problems(expected, facts)
    if moved is not None:
        problems += moved_problems(moved, facts, args.image, args.elf, args.nm)
    if caches is not None:
        problems += caches_problems(caches, load, facts, args.elf, args.nm)
    if problems:
        print(f"FAIL {case.name}")
        print("command: " + shlex.join(command))
        for problem in problems:
            print("  " + problem)
        print("output:")
        print(output)
        return 1
    judged = sum(value is not None for value in (moved, caches, clean_reads))
    print(f"PASS {case.name}: {len(expected) + judged} facts as expected")
    print(output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
