"""Builders of the bytes the end-to-end tests hand the program: ustar
headers, members and archives, gzip members, zip local entries, and the MZ
header's size arithmetic. Every test that writes these fields by hand
writes them here, so that a field's layout is known in one place."""

import struct
import zlib

MTIME = 992606400  # 2001-06-15 12:00:00 UTC

# ---- tar ---------------------------------------------------------------------

BLOCK = 512
USTAR_MAGIC = b"ustar\x0000"  # magic and version of POSIX ustar
OLD_GNU_MAGIC = b"ustar  \0"  # what GNU tar writes in its own format


def octal(value, width):
    """A numeric field: width - 1 octal digits and a NUL."""
    return b"%0*o\0" % (width - 1, value)


def seal(block, error=0):
    """The block with its checksum field set right (off by error, to make a
    header that fails its check)."""
    block = bytearray(block)
    block[148:156] = b" " * 8
    block[148:156] = b"%06o\0 " % (sum(block) + error)
    return bytes(block)


def ustar_header(name, size=0, type=b"0", mode=0o644, owner=1000, mtime=MTIME, link=b"",
                 magic=USTAR_MAGIC, fields=None, checksum_error=0):
    """One header block. name is str (Latin-1) or bytes; owner, the user
    and group id, None to leave both fields zero; fields maps an offset to
    bytes laid over the block before the checksum is set."""
    block = bytearray(BLOCK)
    name = name.encode("latin-1") if isinstance(name, str) else name
    block[0:len(name)] = name
    block[100:108] = octal(mode, 8)
    if owner is not None:
        block[108:116] = octal(owner, 8)
        block[116:124] = octal(owner, 8)
    block[124:136] = octal(size, 12)
    block[136:148] = octal(mtime, 12)
    block[156:157] = type
    block[157:157 + len(link)] = link
    block[257:257 + len(magic)] = magic
    for offset, data in (fields or {}).items():
        block[offset:offset + len(data)] = data
    return seal(block, checksum_error)


def padded(data):
    """data filled up with zeros to whole blocks."""
    return data + bytes(-len(data) % BLOCK)


def tar_member(name, data=b"", **header):
    """A header (ustar_header's keywords) and the data in whole blocks."""
    return ustar_header(name, len(data), **header) + padded(data)


def tar_archive(*members):
    """The members, the two zero blocks of the end, filled up to a whole
    10240-byte record as tar writes it."""
    out = b"".join(members) + bytes(2 * BLOCK)
    return out + bytes(-len(out) % 10240)


# ---- gzip and zip --------------------------------------------------------------


def deflate(data, level=9):
    """A raw deflate stream of data (zlib, at level)."""
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def gzip_header(flags=0, name=None, comment=None, extra=None, mtime=MTIME, os_code=3, method=8,
                header_crc=0, fields=None):
    """A gzip member's header. The optional fields given (extra, name,
    comment) are written and flagged; with flag 0x02 the header CRC follows,
    the right one plus header_crc. fields, raw bytes, stand instead of the
    optional fields and the header CRC, with flags written as given."""
    if fields is None:
        fields = b""
        if extra is not None:
            flags |= 0x04
            fields += struct.pack("<H", len(extra)) + extra
        if name is not None:
            flags |= 0x08
            fields += name + b"\0"
        if comment is not None:
            flags |= 0x10
            fields += comment + b"\0"
        head = b"\x1f\x8b" + bytes([method, flags]) + struct.pack("<IBB", mtime, 0, os_code) + fields
        if flags & 0x02:
            head += struct.pack("<H", (zlib.crc32(head) + header_crc) & 0xFFFF)
        return head
    return b"\x1f\x8b" + bytes([method, flags]) + struct.pack("<IBB", mtime, 0, os_code) + fields


def gzip_member(data, level=9, body=None, crc=None, isize=None, **header):
    """One gzip member of data: a header (gzip_header's keywords), data
    deflated at level (or body in its place), the trailer with the CRC-32
    and size of data (or crc, isize)."""
    body = deflate(data, level) if body is None else body
    return (gzip_header(**header) + body
            + struct.pack("<II", zlib.crc32(data) if crc is None else crc,
                          (len(data) if isize is None else isize) & 0xFFFFFFFF))


ZIP_TIME = 0x6000  # 12:00:00
ZIP_DATE = 0x2ACF  # 2001-06-15


def zip_entry(data, name=b"files.tar", flags=0, method=8, platform=0, extra=b"", descriptor=None,
              crc=None):
    """One local entry: header, name, extra field, data deflated, then a
    data descriptor ("signed", "bare" or none; with one, the header's CRC
    and sizes are zero)."""
    packed = deflate(data)
    c = zlib.crc32(data) if crc is None else crc
    in_header = (0, 0, 0) if descriptor else (c, len(packed), len(data))
    fixed = struct.pack("<HHHHIIIHH", flags, method, ZIP_TIME, ZIP_DATE, *in_header, len(name),
                        len(extra))
    out = b"PK\3\4" + bytes([20, platform]) + fixed + name + extra + packed
    if descriptor == "signed":
        out += b"PK\7\x08" + struct.pack("<III", c, len(packed), len(data))
    elif descriptor == "bare":
        out += struct.pack("<III", c, len(packed), len(data))
    return out


# ---- MZ header -------------------------------------------------------------------

MZ_PAGE = 512


def mz_file_size(exe):
    """The file size an MZ header gives: its bytes in the last page (0 when
    that page is full) and its pages, the last one counted."""
    last_page, pages = struct.unpack_from("<HH", exe, 2)
    return pages * MZ_PAGE if last_page == 0 else (pages - 1) * MZ_PAGE + last_page


def mz_size_fields(size):
    """(bytes in the last page, pages) for a file of size bytes."""
    return size % MZ_PAGE, (size + MZ_PAGE - 1) // MZ_PAGE
