"""Small links for the tests of the image build's checks: one assembly source and a linker
script, assembled and then linked with --emit-relocs and -static as the image is, in a
temporary directory that lasts as long as the `with` block.

    with small_link.linked(AS, LD, source, linker_script, as_flags=["-march=armv4"]) as (d, elf):
        ...  # run the check on elf; d holds the link's files and may take more
"""

import contextlib
import os
import subprocess
import tempfile


@contextlib.contextmanager
def linked(assembler, linker, source, linker_script, as_flags=(), ld_flags=()):
    with tempfile.TemporaryDirectory() as d:
        src, obj, elf, ld = (os.path.join(d, n) for n in ("t.S", "t.o", "t.elf", "t.ld"))
        with open(src, "w") as f:
            f.write(source)
        with open(ld, "w") as f:
            f.write(linker_script)
        subprocess.run([assembler, *as_flags, "-o", obj, src], check=True)
        subprocess.run([linker, "-T", ld, "--emit-relocs", "-static", *ld_flags, "-o", elf, obj],
                       check=True)
        yield d, elf
