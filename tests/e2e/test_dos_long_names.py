"""Long names where DOS has them. One archive of long names, blanks, dots,
UTF-8, characters long names cannot hold and names that clash in 8.3 but
not long, extracted on DOSBox-X as DOS 7.10 with long names (each
component whole), the same with /8 (8.3 names, as Debian's DOSBox gives
them), and on Debian's DOSBox, which has no long names (the 8.3 names of
the program's own mapping); a deep path, the overwrite and rename dialogues
and a quoted destination under long names; and a DOS that claims long
names at the probe but refuses the calls, where the run goes on in 8.3."""

import io
import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest

from payloads import MTIME
from test_tar_dialogue import PROMPT, exists, gzip_payload, transcript
from volpar_harness import BUILD, dosbox_x_missing, main, make_sfx, read_tree, require_dosbox, run_dos

MAP_NAMES = os.path.join(BUILD, "volpar-map-names")
LFN = "dosbox-x-lfn"

# Tar name, its long DOS path; directories end in "/" and come before what
# they hold. Each file holds its tar name, the link the name of its target.
TREE = [
    ("Project Files/", "Project Files/"),
    ("Project Files/installation-guide.txt", "Project Files/installation-guide.txt"),
    ("Project Files/read me.txt", "Project Files/read me.txt"),
    ("Project Files/report-2023-final.txt", "Project Files/report-2023-final.txt"),
    ("Project Files/report-2023-draft.txt", "Project Files/report-2023-draft.txt"),
    # A hard link: a copy of the file it names, opened by its long name.
    ("Project Files/read me (copy).txt", "Project Files/read me (copy).txt"),
    ("archive.tar.gz", "archive.tar.gz"),
    ("notes. ", "notes__"),
    ("Caf\u00e9 cr\u00e8me.txt", "Cafe creme.txt"),
    ("Wh?t: a \"name\" <here>|.txt", "Wh_t_ a _name_ _here__.txt"),
    ("./Settings/", "./Settings/"),
    ("./Settings/user.config.ini", "./Settings/user.config.ini"),
    ("con.log", "_on.log"),
]


LINKS = {"Project Files/read me (copy).txt": "Project Files/read me.txt"}


def data_of(name):
    return LINKS.get(name, name).encode()


def tar_of(entries):
    """A GNU tar of (name, bytes) entries, None for a directory; the names
    in LINKS are hard links."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT, encoding="utf-8") as t:
        for name, data in entries:
            info = tarfile.TarInfo(name)
            info.mtime = MTIME
            if name in LINKS:
                info.type, info.linkname = tarfile.LNKTYPE, LINKS[name]
                t.addfile(info)
            elif data is None:
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                t.addfile(info)
            else:
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
    return out.getvalue()


_work = tempfile.mkdtemp(prefix="volpar-long-names-")
TREE_SFX = make_sfx(gzip_payload(tar_of([(n, None if n.endswith("/") else n.encode()) for n, _ in TREE])),
                    os.path.join(_work, "tree.exe"))


def map_short(names):
    """The 8.3 DOS path of each name, through the program's own mapping."""
    p = subprocess.run([MAP_NAMES], input=b"".join(n.encode() + b"\0" for n in names), capture_output=True,
                       check=True)
    return [n.decode("latin-1") for n in p.stdout.split(b"\0")[:-1]]


def expected(paths, key):
    """The lines and the files of an extraction of TREE to paths: each
    file or folder by its path below OUT in upper case, with its bytes
    (None for a folder). A file whose path came before draws the overwrite
    prompt, answered with key."""
    lines, files, seen = [], {}, set()
    for (name, _), path in zip(TREE, paths):
        shown = "" if path == name else "to %s " % path
        place = path.upper().replace("./", "")
        if name.endswith("/"):
            lines.append(" Creating directory: %s OK   \n" % path.rstrip("/"))
            files[place] = None
        elif place in seen:
            lines.append(" Extracting %s %s%s%s%s\n Skipping %s OK   \n" % (name, shown, exists(path), PROMPT, key,
                                                                            path))
        else:
            lines.append(" Extracting %s %sOK   \n" % (name, shown))
            files[place] = data_of(name)
        seen.add(place)
    # The output's bytes are read as Latin-1.
    return "".join(lines).encode().decode("latin-1"), files


def files_of(result):
    return {k.upper(): v for k, v in read_tree(result.folder).items()}


def ascii_only(text):
    # DOSBox-X's console drops every byte from 0x80 up.
    return "".join(ch for ch in text if ord(ch) < 0x80)


def require_long_names(test):
    require_dosbox(test)
    missing = dosbox_x_missing()
    if missing:
        test.skipTest("DOSBox-X cannot run: " + missing)


class Tree(unittest.TestCase):
    def test_long_names(self):
        require_long_names(self)
        r = run_dos(TREE_SFX, keys=b"n", dos=LFN)
        lines, files = expected([p for _, p in TREE], "n")
        self.assertEqual(transcript(r), ascii_only(lines))
        self.assertEqual(r.code, 0)
        self.assertEqual(files_of(r), files)
        # Every name as written, in its own case.
        self.assertEqual(sorted(read_tree(r.folder)),
                         sorted(p.replace("./", "") for _, p in TREE if p != "./"))

    def test_short_names(self):
        # Debian's DOSBox has no long names: today's 8.3 names, the two
        # reports one file. /8 on the DOS with long names does the same.
        require_dosbox(self)
        lines, files = expected(map_short([n for n, _ in TREE]), "n")
        dosbox = run_dos(TREE_SFX, keys=b"n", dos="dosbox")
        self.assertEqual(transcript(dosbox), lines)
        self.assertEqual(dosbox.code, 0)
        self.assertEqual(files_of(dosbox), files)
        require_long_names(self)
        short = run_dos(TREE_SFX, keys=b"n", args="/8", dos=LFN)
        self.assertEqual(transcript(short), ascii_only(lines))
        self.assertEqual(short.code, 0)
        self.assertEqual(files_of(short), files)


# The deep path: 240 characters in 13 folders, below C:\OUT.
DEEP = "/".join("Folder number %02d" % i for i in range(13)) + "/" + "f" * 19


class Dialogues(unittest.TestCase):
    def test_overwrite_rename_and_deep_path(self):
        # Three long names that exist: overwritten, renamed to another long
        # name, kept; then the deep path, its folders made one by one.
        require_long_names(self)
        assert len(DEEP) == 240
        names = ["read me.txt", "Another Long Name.txt", "Third one here.txt"]
        sfx = make_sfx(gzip_payload(tar_of([(n, b"new " + n.encode()) for n in names] + [(DEEP, b"deep")])),
                       os.path.join(_work, "dialogues.exe"))

        def prepare(out):
            for n in names:
                with open(os.path.join(out, n), "wb") as f:
                    f.write(b"old " + n.encode())

        r = run_dos(sfx, keys=b"yrRenamed long name.txt\r\nn", prepare=prepare, dos=LFN)
        folders = DEEP.split("/")[:-1]
        self.assertEqual(transcript(r), (
            " Extracting read me.txt " + exists("read me.txt") + PROMPT + "y\n Overwritig read me.txt OK   \n"
            " Extracting Another Long Name.txt " + exists("Another Long Name.txt") + PROMPT + "r\n"
            "Enter new name:Renamed long name.txt\n"
            " Extracting Another Long Name.txt to Renamed long name.txt OK   \n"
            " Extracting Third one here.txt " + exists("Third one here.txt") + PROMPT + "n\n"
            " Skipping Third one here.txt OK   \n"
            " Extracting %s - missing directory!\n Auto-creating directories for %s\n" % (DEEP, DEEP)
            + "".join(" Creating directory: %s OK\n" % "/".join(folders[:i + 1]) for i in range(len(folders)))
            + " Directories created, extracting %s OK   \n" % DEEP))
        self.assertEqual(r.code, 0)
        self.assertEqual({k: v for k, v in read_tree(r.folder).items() if v is not None}, {
            "read me.txt": b"new read me.txt",
            "Another Long Name.txt": b"old Another Long Name.txt",
            "Renamed long name.txt": b"new Another Long Name.txt",
            "Third one here.txt": b"old Third one here.txt",
            DEEP: b"deep",
        })


class Destination(unittest.TestCase):
    def test_quoted(self):
        # A destination folder with blanks, in quotes, made with long names.
        require_long_names(self)
        sfx = make_sfx(gzip_payload(tar_of([("read me.txt", b"1")])), os.path.join(_work, "quoted.exe"))
        r = run_dos(sfx, keys=b"", args='"My Games\\Sub Dir"', dos=LFN)
        self.assertEqual(transcript(r), " Auto-creating directories for My Games\\Sub Dir\n"
                         " Creating directory: My Games OK\n Creating directory: My Games\\Sub Dir OK\n"
                         " Extracting read me.txt OK   \n")
        self.assertEqual(r.code, 0)
        self.assertEqual(read_tree(r.folder), {"My Games/": None, "My Games/Sub Dir/": None,
                                               "My Games/Sub Dir/read me.txt": b"1"})


class Fallback(unittest.TestCase):
    def test_calls_refused_after_the_probe(self):
        # LFNCLAIM.COM (tests/dos/lfnclaim.S) answers the probe with long
        # names; DOSBox answers every long-name call with 7100h. The first
        # file goes to the 8.3 call under its long name (DOSBox cuts it to
        # FIRSTLON.TXT), every later name is mapped to 8.3.
        require_dosbox(self)
        helper = os.path.join(BUILD, "lfnclaim.com")
        sfx = make_sfx(gzip_payload(tar_of([("first long name.txt", b"1"), ("second long name.txt", b"2"),
                                            ("Third Folder/x.txt", b"3")])), os.path.join(_work, "fallback.exe"))
        r = run_dos(sfx, keys=b"", dos="dosbox", before="C:\\LFNCLAIM.COM\n",
                   prepare=lambda out: shutil.copy(helper, os.path.join(os.path.dirname(out), "LFNCLAIM.COM")))
        self.assertEqual(transcript(r), " Extracting first long name.txt OK   \n"
                         " Extracting second long name.txt to second_l.txt OK   \n"
                         " Extracting Third Folder/x.txt to Third_Fo/x.txt - missing directory!\n"
                         " Auto-creating directories for Third_Fo/x.txt\n Creating directory: Third_Fo OK\n"
                         " Directories created, extracting Third_Fo/x.txt OK   \n")
        self.assertEqual(r.code, 0)
        self.assertEqual(files_of(r), {"FIRSTLON.TXT": b"1", "SECOND_L.TXT": b"2", "THIRD_FO/": None,
                                       "THIRD_FO/X.TXT": b"3"})


if __name__ == "__main__":
    main()
