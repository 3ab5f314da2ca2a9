"""third-party-notices.py MAP BUILD_DIR EXE_NAME OUTPUT

Writes OUTPUT, the notices of the third-party code linked into EXE_NAME,
from the linker's map file MAP of that link, written in the C locale:
every archive of which the link took a member, and every object file it
loaded, except the project's own under BUILD_DIR, each with the Debian
package that installed it, its version, licence and copyright file
(tools/release/notices.py). When a linked file belongs to no installed
package, or the map lacks the headings it is read by, it says which and
writes nothing: an exe with a part of unknown licence is not packaged."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from release import notices, project  # noqa: E402

project.entry("third-party-notices", notices.main, sys.argv[1:])
