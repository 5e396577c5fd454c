#!/usr/bin/env python3
"""Proves that the deepest call chain from each root fits the start-up stack.

    stack_proof.py --elf IMAGE.elf --map IMAGE.map --root unpack_kernel_image --root find_ram_start
                   [--indirect CALLER=TARGET[,TARGET...]] [--limit 4096] [--margin 512]

Frame sizes are the compiler's own figures: each object file that the link map names has a
call-graph file beside it (NAME.ci, from -fcallgraph-info=su), which gives every emitted
function's stack usage and its calls, library calls and indirect calls included. Code that no
compiler figure covers (assembly routines, the prebuilt libfdt) gets its frame from its
disassembly in the linked image: the stores to the stack pointer that push registers or reserve
space are added up, and any other change of the stack pointer makes the frame unknown.

Calls are the union of the call graph and of every branch-and-link or branch from one function
of the linked image into another (a tail call is counted as a call, which can only overstate the
depth). An indirect call is accepted only when --indirect names its possible targets.

Fails (status 1) on recursion, on a frame that is dynamic or unknown, on an indirect call that
--indirect does not resolve, on a root that does not exist, and when the deepest chain plus the
margin does not fit in the limit. Prints every root's deepest chain, its total and the margin
left.
"""

import argparse
import os
import re
import subprocess
import sys
from dataclasses import dataclass, field

OBJDUMP = os.environ.get("ARM_OBJDUMP", "arm-none-eabi-objdump")
READELF = os.environ.get("ARM_READELF", "arm-none-eabi-readelf")
CXXFILT = os.environ.get("ARM_CXXFILT", "arm-none-eabi-c++filt")


class ProofError(Exception):
    pass


@dataclass
class Function:
    name: str
    address: int
    end: int
    source_file: str = ""  # the STT_FILE entry a local symbol belongs to
    local: bool = False
    frame: int | None = None
    frame_origin: str = ""
    problem: str = ""  # why the frame cannot be trusted
    calls: set = field(default_factory=set)
    indirect: bool = False
    pretty: str = ""


def run(tool, *args):
    try:
        return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        raise ProofError(f"{tool} failed: {e}") from e


def read_functions(elf):
    """Code symbols of the linked image, each running up to the next code symbol."""
    symbols = []
    source_file = ""
    for line in run(READELF, "-sW", elf).splitlines():
        parts = line.split()
        if len(parts) < 8 or not parts[0].endswith(":"):
            continue
        _, value, size, kind, bind, _, ndx, *rest = parts
        name = rest[0] if rest else ""
        if kind == "FILE":
            source_file = name
            continue
        if kind not in ("FUNC", "NOTYPE") or ndx in ("UND", "ABS") or not name or name.startswith("$"):
            continue
        symbols.append((int(value, 16), int(size), kind, bind, name, source_file))
    # Where the code sections end, so that the last symbol of each has an end.
    section_ends = []
    for line in run(READELF, "-SW", elf).splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+PROGBITS\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+\S+\s+(\S*X\S*)", line)
        if m:
            start, length = int(m.group(2), 16), int(m.group(3), 16)
            section_ends.append((start, start + length))
    functions = {}
    by_address = {}
    starts = sorted({s[0] for s in symbols})
    for value, size, kind, bind, name, source_file in symbols:
        if not any(lo <= value < hi for lo, hi in section_ends):
            continue
        if kind == "FUNC" and size > 0:
            end = value + size
        else:
            later = [a for a in starts if a > value]
            end = min([a for a in later] + [hi for lo, hi in section_ends if lo <= value < hi])
        local = bind == "LOCAL"
        f = Function(name, value, end, source_file if local else "", local)
        key = (name, f.source_file)
        if key in functions:
            continue
        functions[key] = f
        # Several names can share an address; a FUNC symbol wins over a label.
        if value not in by_address or kind == "FUNC":
            by_address[value] = f
    names = list(functions.values())
    demangled = subprocess.run([CXXFILT], input="\n".join(f.name for f in names) + "\n",
                               check=True, capture_output=True, text=True).stdout.splitlines()
    for f, pretty in zip(names, demangled):
        f.pretty = pretty
    return functions, by_address


def lookup_address(elf, name):
    for line in run(READELF, "-sW", elf).splitlines():
        parts = line.split()
        if len(parts) >= 8 and parts[7] == name:
            return int(parts[1], 16)
    raise ProofError(f"no symbol {name} in {elf}")


def find_by_user_name(functions, name):
    """A function named on the command line, as its symbol or as its unqualified C++ name."""
    f = lookup(functions, name)
    if f is not None:
        return f
    matches = [g for g in functions.values() if short_name(g) == name]
    return matches[0] if len(matches) == 1 else None


def parse_ci(path):
    """Nodes (title -> (frame, qualifier) or None when only declared) and edges of one .ci file."""
    text = open(path, encoding="utf-8").read()
    graph_title = re.search(r'graph: \{ title: "([^"]*)"', text)
    nodes = {}
    for m in re.finditer(r'node: \{ title: "([^"]+)" label: "([^"]*)"', text):
        title, label = m.group(1), m.group(2)
        usage = re.search(r"\\n(\d+) bytes \(([a-z,]+)\)", label)
        if usage:
            nodes[title] = (int(usage.group(1)), usage.group(2))
        else:
            nodes.setdefault(title, None)
    edges = [(m.group(1), m.group(2))
             for m in re.finditer(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"', text)]
    return (graph_title.group(1) if graph_title else ""), nodes, edges


def linked_objects(map_path):
    """The object files that the link took, from the link map (archive members excluded)."""
    objects = []
    base = os.path.dirname(os.path.abspath(map_path))
    for m in re.finditer(r"(?m)^\s*(?:\.\S+\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+|\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+)(\S+\.(?:obj|o))$",
                         open(map_path, encoding="utf-8").read()):
        path = m.group(1)
        if not os.path.isabs(path):
            path = os.path.join(base, path)
        if path not in objects:
            objects.append(path)
    return objects


def lookup(functions, name, source_file=""):
    """A symbol by name: the local one of the given file first, else the global one."""
    if source_file and (name, source_file) in functions:
        return functions[(name, source_file)]
    if (name, "") in functions:
        return functions[(name, "")]
    candidates = [f for (n, _), f in functions.items() if n == name]
    return candidates[0] if len(candidates) == 1 else None


def apply_call_graphs(functions, objects):
    covered = 0
    for obj in objects:
        ci = re.sub(r"\.(obj|o)$", ".ci", obj)
        if not os.path.exists(ci):
            continue
        covered += 1
        graph_title, nodes, edges = parse_ci(ci)
        source_file = os.path.basename(graph_title)

        # The call graph names a file-local function "SOURCE:symbol".
        def symbol_of(title):
            if title.startswith(graph_title + ":"):
                return lookup(functions, title[len(graph_title) + 1:], source_file)
            return lookup(functions, title)

        for title, usage in nodes.items():
            if usage is None:
                continue
            f = symbol_of(title)
            if f is None:
                continue  # not linked (removed as unused)
            frame, qualifier = usage
            f.frame = frame
            f.frame_origin = f"compiler ({qualifier})"
            if "dynamic" in qualifier and "bounded" not in qualifier:
                f.problem = "dynamic stack allocation"
        for source, target in edges:
            if nodes.get(source) is None:
                continue
            f = symbol_of(source)
            if f is None:
                continue
            if target == "__indirect_call":
                f.indirect = True
                continue
            callee = symbol_of(target)
            # The graph is written before the last optimisations: a library call that became
            # inline code (a division by a constant) stays in it, though nothing is linked for
            # it. Every call that remains in the code is seen again in the disassembly.
            if callee is not None:
                f.calls.add(key_of(callee))
    return covered


def key_of(f):
    return (f.name, f.source_file)


REGISTER_LIST = re.compile(r"\{([^}]*)\}")


def register_count(operands):
    m = REGISTER_LIST.search(operands)
    count = 0
    for part in m.group(1).split(","):
        part = part.strip()
        if "-" in part:
            lo, hi = (int(x.strip().lstrip("r")) for x in part.split("-"))
            count += hi - lo + 1
        elif part:
            count += 1
    return count


def scan_disassembly(elf, functions, by_address):
    """Direct and indirect calls of every function, and the frames of those the compiler did not
    describe."""
    starts = sorted(by_address)
    current = None
    pushes = {}
    problems = {}
    text = run(OBJDUMP, "-d", "--no-show-raw-insn", elf)
    for line in text.splitlines():
        head = re.match(r"^([0-9a-f]+) <(.+)>:$", line)
        if head:
            address = int(head.group(1), 16)
            current = by_address.get(address)
            continue
        m = re.match(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if not m or current is None:
            continue
        address = int(m.group(1), 16)
        if not current.address <= address < current.end:
            continue
        mnemonic, operands = m.group(2), m.group(3).split(";")[0].split("@")[0].strip()
        k = key_of(current)
        base = re.sub(r"(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)$", "", mnemonic)

        # Calls and branches into another function.
        target = re.match(r"^([0-9a-f]+) <", operands)
        if base in ("bl", "b", "blx") and target:
            dest = int(target.group(1), 16)
            if not current.address <= dest < current.end:
                i = max((a for a in starts if a <= dest), default=None)
                callee = by_address.get(i) if i is not None else None
                if callee is None or dest >= callee.end:
                    problems[k] = f"branch to {dest:#x}, which lies in no function"
                else:
                    current.calls.add(key_of(callee))
            continue
        if base == "blx" or (base == "bx" and operands != "lr"):
            current.indirect = True
            continue
        if base == "mov" and operands.startswith("pc,") and operands != "pc, lr":
            current.indirect = True
            continue
        if base.startswith("ldr") and operands.startswith("pc,"):
            if not re.match(r"pc, \[sp\], #4$", operands) and not operands.startswith("pc, [pc"):
                current.indirect = True
            continue
        if base == "add" and operands.startswith("pc, pc,"):
            continue  # a switch's branch table within the function

        # Stack-pointer changes, for frames that the compiler did not give.
        if base in ("push", "stmdb", "stmfd") and (base == "push" or operands.startswith("sp!")):
            pushes[k] = pushes.get(k, 0) + 4 * register_count(operands)
            continue
        if base in ("pop", "ldmia", "ldmfd", "ldm") and (base == "pop" or operands.startswith("sp!")):
            continue
        sm = re.match(r"^sub\s*$", base) and re.match(r"^sp, sp, #(\d+)", operands)
        if sm:
            pushes[k] = pushes.get(k, 0) + int(sm.group(1))
            continue
        if base == "add" and re.match(r"^sp, sp, #\d+", operands):
            continue
        sw = re.match(r"^str\S*$", base) and re.match(r"^\S+, \[sp, #-(\d+)\]!$", operands)
        if sw:
            pushes[k] = pushes.get(k, 0) + int(sw.group(1))
            continue
        if re.match(r"^ldr\S*$", base) and re.match(r"^\S+, \[sp\], #\d+$", operands):
            continue
        if re.match(r"^sp,", operands) or re.search(r"\[sp.*\]!", operands) or re.search(r"\bsp!", operands):
            problems[k] = f"stack pointer changed by '{mnemonic} {operands}'"

    for f in functions.values():
        k = key_of(f)
        if f.frame is None:
            f.frame = pushes.get(k, 0)
            f.frame_origin = "disassembly"
            if k in problems:
                f.problem = problems[k]


def short_name(f):
    """The demangled name without its parameter list."""
    text = f.pretty
    if not text.endswith(")"):
        return text
    depth = 0
    for i in range(len(text) - 1, -1, -1):
        depth += {")": 1, "(": -1}.get(text[i], 0)
        if depth == 0:
            return text[:i]
    return text


def deepest(functions, root, indirect_targets, never_taken):
    """The deepest chain from root: (bytes, [functions]). A call that closes a cycle is refused;
    the calls (caller, callee) in never_taken are left out."""
    memo = {}

    def callees_of(f):
        callees = [functions[c] for c in sorted(f.calls)]
        if f.indirect:
            targets = indirect_targets.get(f.name, indirect_targets.get(short_name(f)))
            if targets is None:
                raise ProofError(f"{f.pretty} makes an indirect call that --indirect does not resolve")
            for t in targets:
                g = find_by_user_name(functions, t)
                if g is None:
                    raise ProofError(f"--indirect target {t} is not in the image")
                callees.append(g)
        return callees

    def visit(f, path):
        k = key_of(f)
        if k in memo:
            return memo[k]
        if f.problem:
            raise ProofError(f"{f.pretty}: frame unknown: {f.problem}")
        best = (0, [])
        for g in callees_of(f):
            if (short_name(f), short_name(g)) in never_taken:
                continue
            next_path = path + [k]
            if key_of(g) in next_path:
                cycle = [functions[p] for p in next_path[next_path.index(key_of(g)):]] + [g]
                raise ProofError("recursion: " + " -> ".join(short_name(x) for x in cycle))
            depth, chain = visit(g, next_path)
            if depth > best[0] or not best[1]:
                best = (depth, chain)
        memo[k] = (f.frame + best[0], [f] + best[1])
        return memo[k]

    return visit(root, [])


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--elf", required=True)
    p.add_argument("--map", required=True)
    p.add_argument("--root", action="append", required=True)
    p.add_argument("--indirect", action="append", default=[],
                   help="CALLER=TARGET[,TARGET...]: the functions that CALLER's indirect calls reach")
    p.add_argument("--never-taken", action="append", default=[],
                   help="CALLER:CALLEE: a call that the roots' arguments never reach (say why "
                        "where the proof is registered); printed with the result")
    p.add_argument("--limit", type=int, default=4096)
    p.add_argument("--stack-symbols", default="",
                   help="BOTTOM,TOP: symbols of the stack in the image, which must hold --limit bytes")
    p.add_argument("--margin", type=int, default=512)
    args = p.parse_args(argv)

    try:
        indirect_targets = {}
        for item in args.indirect:
            caller, _, targets = item.partition("=")
            indirect_targets[caller] = [t for t in targets.split(",") if t]
        never_taken = set()
        for item in args.never_taken:
            caller, _, callee = item.partition(":")
            never_taken.add((caller, callee))
        functions, by_address = read_functions(args.elf)
        objects = linked_objects(args.map)
        if apply_call_graphs(functions, objects) == 0:
            raise ProofError("no call-graph (.ci) files beside the linked objects: "
                             "is the image compiled with -fcallgraph-info=su?")
        scan_disassembly(args.elf, functions, by_address)
        if args.stack_symbols:
            bottom, top = (lookup_address(args.elf, n) for n in args.stack_symbols.split(","))
            if top - bottom < args.limit:
                raise ProofError(f"the image's stack holds {top - bottom} bytes, not {args.limit}")
        worst = 0
        for name in args.root:
            root = find_by_user_name(functions, name)
            if root is None:
                raise ProofError(f"root {name} is not in the image")
            total, chain = deepest(functions, root, indirect_targets, never_taken)
            print(f"stack: deepest chain from {name}: {total} bytes")
            running = 0
            for depth, f in enumerate(chain):
                running += f.frame
                label = short_name(f)
                print(f"stack:   {'  ' * depth}{label:<{max(40 - 2 * depth, 8)}} {f.frame:5d} {running:6d}  {f.frame_origin}")
            worst = max(worst, total)
        for caller, callee in sorted(never_taken):
            print(f"stack: assumed never taken: {caller} -> {callee}")
        spare = args.limit - worst
        print(f"stack: deepest {worst} bytes of {args.limit}; margin left {spare} bytes "
              f"(required {args.margin})")
        if spare < args.margin:
            raise ProofError(f"the deepest chain leaves {spare} bytes, less than the required margin")
    except ProofError as e:
        print(f"stack: FAILED: {e}", file=sys.stderr)
        return 1
    print("stack: fits")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
