"""Where DOS starts the program from. The program finds its payload through
its own path, which DOS puts after the environment strings; each way of
naming the program at the prompt must lead there and extract into the
current directory, wherever the program itself lies. DOSBox gives the full
path in upper case each time (C:\\BIN\\SETUP.EXE for "setup" found through
PATH); MS-DOS gives the path COMMAND.COM found, also a full one."""

import gzip
import io
import os
import tarfile
import unittest

from dos_disks import Session, scratch_folder
from volpar_harness import after_banner, main, make_sfx, require_dosbox, run_host

FILES = {"readme.txt": b"Read me.\n", "sub/deep.txt": b"Deeper.\n"}

# A name, then the batch lines before the run (the current directory and
# drive), the command, and the folder it extracts into (W on C:, D on D:).
# The program lies in C:\BIN, in D:\ and in the folders W1 to W3.
WAYS = [
    ("name without extension", ["cd \\W1"], "SETUP", "W1"),
    ("lower case with extension", ["cd \\W2"], "setup.exe", "W2"),
    ("lower case, no extension", ["cd \\W3"], "setup", "W3"),
    ("through PATH from another folder", ["set PATH=C:\\BIN", "cd \\W4"], "setup", "W4"),
    ("relative path through the parent", ["cd \\W8"], "..\\bin\\setup", "W8"),
    ("full path from another drive", ["d:", "cd \\D5"], "C:\\BIN\\SETUP.EXE", "D5"),
    ("drive and name, that drive's folder", ["cd \\BIN", "d:", "cd \\D6"], "c:setup", "D6"),
    ("from another drive, extracting on C:", ["cd \\W7"], "D:\\SETUP", "W7"),
]


class StartWays(unittest.TestCase):
    def test_each_way_finds_the_own_file(self):
        require_dosbox(self)
        out = io.BytesIO()
        with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as t:
            for name, data in FILES.items():
                info = tarfile.TarInfo(name)
                info.size, info.mtime = len(data), 992606400
                t.addfile(info, io.BytesIO(data))
        work = scratch_folder("volpar-start-")
        sfx = make_sfx(gzip.compress(out.getvalue(), 9, mtime=992606400), work + "/setup.exe")
        host = run_host(sfx)
        self.assertEqual(host.code, 0, host.text)
        with open(sfx, "rb") as f:
            image = f.read()

        s = Session()
        d = scratch_folder("volpar-start-d-")
        s.mount("d", d)
        s.put("BIN/SETUP.EXE", image)
        with open(d + "/SETUP.EXE", "wb") as f:
            f.write(image)
        for i, (_, before, command, folder) in enumerate(WAYS):
            os.makedirs(os.path.join(d if folder[0] == "D" else s.root, folder))
            if i < 3:
                s.put(folder + "/SETUP.EXE", image)
            s.add("c:", "cd \\", "d:", "cd \\", "c:", "set PATH=", *before)
            s.run_program("%s > C:\\OUT%d.TXT" % (command, i + 1), "way%d" % (i + 1))
        s.run()

        for i, (way, _, command, folder) in enumerate(WAYS):
            with self.subTest(way=way, command=command):
                text = s.text("OUT%d.TXT" % (i + 1)) or ""
                self.assertEqual(s.code("way%d" % (i + 1)), 0, text)
                self.assertEqual(after_banner(text), after_banner(host.text))
                root = d if folder[0] == "D" else s.root
                got = {}
                for name, data in FILES.items():
                    path = "%s/%s/%s" % (root, folder, name.upper())
                    with open(path, "rb") as f:
                        got[name] = f.read()
                self.assertEqual(got, FILES)


if __name__ == "__main__":
    main()
