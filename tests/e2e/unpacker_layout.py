"""The layout table that ends the unpacker's binary (build/CMakeFiles/
unpacker.bin): words filled by the assembler from src/platform/dos/unpack.s,
read, checked and dropped by volpar-shrink; the last word is the table's
size in bytes."""

import struct

FIELDS = ("image", "moved", "delta", "count_at", "move_unit")


def read_unpacker_layout(binary):
    """(the unpacker's code without the table, the table's fields by name)."""
    size = struct.unpack_from("<H", binary, len(binary) - 2)[0]
    assert size == 2 * (len(FIELDS) + 1), "the unpacker's layout table has %d bytes" % size
    code = binary[:-size]
    return code, dict(zip(FIELDS, struct.unpack_from("<%dH" % len(FIELDS), binary, len(code))))
