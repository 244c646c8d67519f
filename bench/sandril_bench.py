#!/usr/bin/env python3
"""Times sandril on a large Hawk executable, listing included.

The executable holds 2 MB of code in 8 code sections, 50,000 line-number entries
over 20 source files (2,500 lines each), and 10,000 labels. The same shape is also
converted at a quarter and at half the size, so that the times show whether the
conversion grows linearly with its input.

    bench/sandril_bench.py [path/to/sandril]

The default is build/bin/sandril in the checkout, found from this script's own place;
a path given is taken from the current directory.
"""

import os
import struct
import subprocess
import sys
import tempfile
import time

HAWK = 0x801C
CODE = 0x20
FILE_CLASS = 103
EXTERNAL = 2
LABEL = 6


def build_executable(path, code_bytes, files, lines_per_file, labels):
    sections = 8
    scn_size = code_bytes // sections
    strings = bytearray()
    string_offsets = {}

    def string(text):
        if text not in string_offsets:
            string_offsets[text] = 4 + len(strings)
            strings.extend(text.encode() + b"\0")
        return string_offsets[text]

    def name_field(text):
        if len(text) <= 8:
            return text.encode().ljust(8, b"\0")
        return struct.pack("<II", 0, string(text))

    symbols = bytearray()
    nsyms = 0

    def symbol(name, value, scnum, sclass, aux=b""):
        nonlocal nsyms
        slot = nsyms
        symbols.extend(name_field(name) + struct.pack("<IhHbb", value, scnum, 0, sclass, len(aux) // 18))
        symbols.extend(aux)
        nsyms += 1 + len(aux) // 18
        return slot

    file_slots = []
    for f in range(files):
        aux = struct.pack("<II", string("src%02d.asm" % f), 0) + bytes(10)
        file_slots.append(symbol(".file", 0, -2, FILE_CLASS, aux))
        symbol(".eof", 0, -2, 107)
    for i in range(labels):
        section = i % sections
        symbol("label_%06d" % i, section * scn_size + (i // sections) * 2, section + 1,
               EXTERNAL if i % 2 else LABEL)

    # One entry per source line, spread evenly over the code; each section gets its share.
    total_lines = files * lines_per_file
    step = (code_bytes // total_lines) & ~1
    line_entries = [[] for _ in range(sections)]
    n = 0
    for f in range(files):
        for line in range(1, lines_per_file + 1):
            address = n * step
            line_entries[address // scn_size].append(
                struct.pack("<IHIHI", file_slots[f], line, address, 0, 0))
            n += 1

    word = struct.pack("<HH", 0x0E55, 0x0000)  # MOVLW 0x55, NOP
    data = word * (scn_size // 4)

    header_size = 20 + 16 + 40 * sections
    raw_start = header_size
    line_start = raw_start + sections * scn_size
    line_count = sum(len(e) for e in line_entries)
    sym_start = line_start + 16 * line_count

    out = bytearray()
    out += struct.pack("<HHIIIHH", 0x1234, sections, 0, sym_start, nsyms, 16, 2)
    out += struct.pack("<HHIII", 0, 0, HAWK, 8, 8)
    lnno_ptr = line_start
    for s in range(sections):
        out += name_field("code%d" % s)
        out += struct.pack("<IIIIIIHHI", s * scn_size, s * scn_size, scn_size, raw_start + s * scn_size, 0,
                           lnno_ptr, 0, len(line_entries[s]), CODE)
        lnno_ptr += 16 * len(line_entries[s])
    for s in range(sections):
        out += data
    for entries in line_entries:
        for e in entries:
            out += e
    out += symbols
    out += struct.pack("<I", 4 + len(strings)) + strings
    with open(path, "wb") as fh:
        fh.write(out)
    return line_count


def write_sources(directory, files, lines_per_file):
    for f in range(files):
        with open(os.path.join(directory, "src%02d.asm" % f), "w") as fh:
            for line in range(1, lines_per_file + 1):
                fh.write("\tmovlw\t0x55\t\t; line %d of file %d\n" % (line, f))


def run(sandril, scale):
    with tempfile.TemporaryDirectory() as directory:
        files, lines_per_file = 20, int(2500 * scale)
        code_bytes = int(2 * 1024 * 1024 * scale)
        write_sources(directory, files, lines_per_file)
        entries = build_executable(os.path.join(directory, "big.cof"), code_bytes, files, lines_per_file,
                                   int(10000 * scale))
        start = time.perf_counter()
        try:
            result = subprocess.run([sandril, "-q", "-n", "60", "big.cof"], cwd=directory)
        except OSError as error:
            sys.exit("bench/sandril_bench.py: cannot run %s: %s" % (sandril, error.strerror))
        elapsed = time.perf_counter() - start
        if result.returncode != 0:
            sys.exit("sandril failed with status %d" % result.returncode)
        listing = os.path.getsize(os.path.join(directory, "big.lst"))
        cod = os.path.getsize(os.path.join(directory, "big.cod"))
        print("%5.2f x: %7d KB code, %6d line entries -> %6d KB listing, %5d KB COD file: %.3f s" %
              (scale, code_bytes // 1024, entries, listing // 1024, cod // 1024, elapsed))
        return elapsed


def main():
    if len(sys.argv) > 2 or (len(sys.argv) == 2 and sys.argv[1].startswith("-")):
        sys.exit("usage: bench/sandril_bench.py [path/to/sandril]")
    checkout = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    sandril = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(checkout, "build", "bin", "sandril"))
    if not (os.path.isfile(sandril) and os.access(sandril, os.X_OK)):
        if len(sys.argv) > 1:
            sys.exit("bench/sandril_bench.py: %s is no program that can run" % sandril)
        sys.exit("bench/sandril_bench.py: %s is missing: build it first (scripts/example.sh or scripts/build.sh), "
                 "or name a sandril as the argument" % sandril)
    times = [run(sandril, scale) for scale in (0.25, 0.5, 1.0)]
    print("time ratio full/quarter: %.1f (4.0 is linear)" % (times[2] / times[0]))


if __name__ == "__main__":
    main()
