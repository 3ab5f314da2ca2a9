"""reproducible-archive.py ARCHIVE EPOCH BASE: writes ARCHIVE (.zip or
.tar.gz) with every file under BASE, named relative to it, its bytes
depending on those files' names, contents and executable bits alone
(tools/release/files.py, write_archive)."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from release import files, project  # noqa: E402


def main(args):
    if len(args) != 3 or not args[1].isdigit():
        project.usage("reproducible-archive.py ARCHIVE EPOCH BASE")
    files.write_archive(args[0], int(args[1]), args[2])


project.entry("reproducible-archive", main, sys.argv[1:])
