"""The tree an extraction should leave, worked out from what Python's
tarfile reads from the very archive the program gets: names after every pax
and GNU record, link targets, sparse files whole. The entries are taken in
archive order and each DOS path comes from the program's own mapping
(build/volpar-map-names), so that the model never guesses what a writer
stored."""

import collections
import io
import os
import posixpath
import re
import subprocess
import tarfile

from volpar_harness import BUILD

MAP_NAMES = os.path.join(BUILD, "volpar-map-names")

# Longest tar name the program takes, longest DOS path it creates.
NAME_LIMIT = 256
PATH_LIMIT = 100

LINK_WARNING = "\nvolpar: warning - link target not found, %s left empty\n"
DUPLICATE = "\nvolpar: warning - duplicate directory name\n"
TOO_LONG = "\nvolpar: error - name too long, skipping "
NO_DIRECTORY = "\nvolpar: error - unable to create directory\n"
NO_FILE = "\nvolpar: error - can't create file, skipping "
OVERWRITE = "\nvolpar: file "
MESSAGE = "\nvolpar: "

# The first eight characters of the names tar writers give their metadata
# records, as the mapping would cut them (upper case).
RECORD_NAMES = ("PAXHEADE", "@PAXHEAD", "PAX_GLOB", "@LONGLIN", "GNUSPARS")


def map_names(names):
    """The DOS path of each tar name (bytes), by the program's mapping."""
    p = subprocess.run([MAP_NAMES], input=b"".join(n + b"\0" for n in names), capture_output=True,
                       check=True)
    return p.stdout.split(b"\0")[:-1]


def raw(text):
    """A name as tarfile gives it (utf-8 with surrogate escapes) back as
    the bytes of the archive."""
    return text.encode("utf-8", "surrogateescape")


def open_tar(tar):
    return tarfile.open(fileobj=io.BytesIO(tar), mode="r:", encoding="utf-8", errors="surrogateescape")


class Member:
    """One entry as tarfile reads it from the archive tar."""

    def __init__(self, m, data, tar):
        self.name = raw(m.name)
        self.kind = ("dir" if m.isdir() else "hard" if m.islnk() else "sym" if m.issym() else "file")
        self.link = raw(m.linkname)
        self.data = data
        self.mtime = m.mtime
        self.pax_mtime = "mtime" in m.pax_headers
        self.sparse = m.sparse is not None
        # The mtime field of the entry's own header block, as a reader
        # that passed over the pax record would take it.
        self.header_mtime = number(tar[m.offset_data - 512 + 136:m.offset_data - 512 + 148])


def number(field):
    """A numeric header field: octal text, or base-256 (first byte 0x80 or
    0xFF)."""
    if field[0] == 0x80:
        return int.from_bytes(field[1:], "big")
    if field[0] == 0xFF:
        return int.from_bytes(field, "big", signed=True)
    return int(b"0" + field.split(b"\0")[0].strip(), 8)


def members(tar):
    """Every entry of the archive, in order, as Member."""
    with open_tar(tar) as t:
        return [Member(m, t.extractfile(m).read() if m.isreg() else b"", tar) for m in t.getmembers()]


class Model:
    """What a run should leave: the tree (DOS path -> bytes, directories
    with a trailing "/" and None, as read_tree gives it), the messages by
    kind, the links left empty (their DOS paths, in order), and whether the
    run counts an error."""

    def __init__(self):
        self.tree = {}
        self.messages = collections.Counter()
        self.empty_links = []
        self.too_long = []  # the first NAME_LIMIT bytes of each name refused
        self.stamped = []  # (DOS path, member) of every file written

    @property
    def error(self):
        return any(self.messages[k] for k in (TOO_LONG, NO_DIRECTORY, NO_FILE))


def symlink_target(name, link):
    """The tar name a symbolic link names, resolved from the link's own
    folder, or None when it lies outside the extraction folder."""
    if link.startswith(b"/"):
        return None
    path = posixpath.normpath(posixpath.join(posixpath.dirname(name), link))
    if path == b".." or path.startswith(b"../"):
        return None
    return path


def model(entries, fold=False):
    """The Model of an extraction of entries (Member list) that answers
    Always at the overwrite prompt. fold: DOS names in one case, as in
    DOSBox."""
    out = Model()
    names = [e.name for e in entries]
    # The tar name each link names (None: outside the extraction folder).
    links = [symlink_target(e.name, e.link) if e.kind == "sym" else e.link
             for e in entries if e.kind in ("hard", "sym")]
    paths = map_names(names + [l for l in links if l is not None])
    link_paths = iter(paths[len(names):])
    links = iter(links)
    tree = out.tree

    def key(path):
        """The tree's key of a DOS path: its components but "." and ""."""
        k = "/".join(c for c in path.split("/") if c not in ("", "."))
        return k.upper() if fold else k

    def parent_missing(path):
        parent = key(path.rpartition("/")[0])
        return parent != "" and parent + "/" not in tree

    # The platform's make-directory and exclusive create: "ok", "exists" or
    # "missing" (a folder of the path, or a path too long for DOS).
    def make_dir(path):
        k = key(path)
        if k == "" or k in tree or k + "/" in tree:
            return "exists"
        if len(path) > PATH_LIMIT or parent_missing(path):
            return "missing"
        tree[k + "/"] = None
        return "ok"

    def create(path):
        k = key(path)
        if k in tree or k + "/" in tree:
            return "exists"
        return "missing" if len(path) > PATH_LIMIT or parent_missing(path) else "ok"

    def report_directory(result):
        if result == "exists":
            out.messages[DUPLICATE] += 1
        elif result == "missing":
            out.messages[NO_DIRECTORY] += 1

    def make_missing_directories(path):
        # The extraction folder itself ("." before the first "/") is not
        # made or reported.
        for i, c in enumerate(path):
            if c == "/" and key(path[:i]) != "":
                report_directory(make_dir(path[:i]))

    for e, path in zip(entries, paths[:len(names)]):
        target = None
        if e.kind in ("hard", "sym") and next(links) is not None:
            target = os.fsdecode(next(link_paths))
        if len(e.name) > NAME_LIMIT:
            out.messages[TOO_LONG] += 1
            out.too_long.append(e.name[:NAME_LIMIT])
            continue
        path = os.fsdecode(path)
        if e.kind == "dir":
            path = path.rstrip("/")
            if path in ("", "."):
                continue  # the extraction folder itself
            result = make_dir(path)
            if result == "missing":
                # Stored without its parents: they are made as for a file.
                make_missing_directories(path)
                result = make_dir(path)
            report_directory(result)
            continue
        result = create(path)
        if result == "missing":
            make_missing_directories(path)
            result = create(path)
        k = key(path)
        if result == "exists":
            out.messages[OVERWRITE] += 1  # overwritten: the runs answer Always
            if k + "/" in tree:
                result = "missing"
        if result == "missing":
            out.messages[NO_FILE] += 1
            continue
        data = e.data
        if e.kind in ("hard", "sym"):
            source = key(target) if target is not None else None
            if source not in tree:  # directories are keyed with their "/"
                out.messages[LINK_WARNING] += 1
                out.empty_links.append(path)
                data = b""
            else:
                data = tree[source]
        tree[k] = data
        out.stamped.append((k, e))
    return out


def messages_in(text):
    """The count of each kind of message in a run's output, and the count
    of messages of no kind the model knows."""
    counts = collections.Counter()
    for kind in (DUPLICATE, TOO_LONG, NO_DIRECTORY, NO_FILE, OVERWRITE):
        counts[kind] = text.count(kind)
    empty = re.findall(re.escape(LINK_WARNING).replace("%s", "(.*?)"), text)
    counts[LINK_WARNING] = len(empty)
    return counts, empty, text.count(MESSAGE) - sum(counts.values())


def record_leftovers(tree):
    """Paths of the tree with a component named like a metadata record."""
    return sorted(k for k in tree if any(c.upper().startswith(RECORD_NAMES) for c in k.split("/")))
