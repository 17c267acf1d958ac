"""The demo: runs the DOS program inside DOSBox and shows what it printed."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from volpar_harness import STUB, run_dos  # noqa: E402

r = run_dos(STUB)
print("DOS console output of SETUP.EXE:")
print(r.text)
print("exit code:", r.code)
