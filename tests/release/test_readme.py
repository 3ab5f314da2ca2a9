"""The zip's README.txt, made from the README's parts for the person who
opened the zip, and read as that person reads it in Notepad."""
import os
import re
import zipfile

import pytest

from conftest import presets, source_dir, version
from release import files, readme
from release.project import Refused

fixture = """# Title

Developers' words, left out.

<!-- zip: begin -->
# Title
<!-- zip: end -->

![A picture](docs/window.png)

<!-- zip: begin -->
A **bold** word, a `command`, [the licence](LICENSE) and
[a page](https://example.org/page), <https://example.org/>.

### Run it

- One step.

    check .\\Untitled1-*-win32.zip `as written`
<!-- zip: end -->

## Build it

    cmake --preset native
"""


def test_the_marked_parts_come_out_as_plain_text_with_cr_lf_under_the_version_and_zip():
    text = readme.text(fixture, "2.3.4", "Untitled1-2.3.4-win64.zip")
    assert text == ("Untitled1 2.3.4\r\n===============\r\n\r\n"
                    "This is the README.txt of Untitled1-2.3.4-win64.zip.\r\n\r\n"
                    "Title\r\n=====\r\n\r\n"
                    "A bold word, a command, LICENSE.txt and\r\n"
                    "a page (https://example.org/page), <https://example.org/>.\r\n\r\n"
                    "Run it\r\n------\r\n\r\n- One step.\r\n\r\n"
                    "    check .\\Untitled1-2.3.4-win64.zip `as written`\r\n")


@pytest.mark.parametrize("markdown, refusal", [
    (fixture.replace("(LICENSE)", "(CONTRIBUTING.md)"), "links to CONTRIBUTING.md, which the zip does not hold"),
    (fixture.replace("<!-- zip: begin -->", "<!-- zip -->"), "marks no part for the zip"),
])
def test_a_link_to_a_file_the_zip_lacks_or_no_marked_part_is_refused(markdown, refusal):
    with pytest.raises(Refused, match=re.escape(refusal)):
        readme.text(markdown, version, "Untitled1-1.0.0-win32.zip")


# What a person reading README.txt in Notepad must not meet: Markdown, how
# to build and test the program, or the developers' words.
markdown_marks = [r"\]\(", r"\*\*", "`", r"^#", "<!--"]
build_words = [r"\bcmake\b", r"\bapt-get\b", r"\bsudo\b", r"tests/run", r"\bbats\b", r"git clone", r"\bpreset\b"]
developers_words = [r"tested here", r"\bCI\b", r"POSIX", r"/bin/sh", r"\bWine\b", r"release's notes", r"\bLinux\b"]
# What the zip holds, besides the zip itself and its .sha256 beside it.
zip_files = {"Untitled1.exe", "README.txt", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt"}


def check_readme_txt(text, zip_name, holds):
    """What README.txt's TEXT, of ZIP_NAME whose files are HOLDS, must be."""
    assert text.startswith(f"Untitled1 {version}\n"), text[:40]
    assert f"This is the README.txt of {zip_name}." in text
    for section in ("Run it", "Check the download", "Remove it"):
        assert re.search(rf"^{section}\n-+$", text, re.M), section
    assert "Double-click Untitled1.exe" in text
    for mark in markdown_marks + build_words + developers_words:
        found = re.search(mark, text, re.M)
        assert not found, f"{zip_name}: README.txt has {found.group(0)!r}"
    # Its commands are for this zip, and no other.
    commands = [line for line in text.splitlines() if line.startswith("    ")]
    assert commands and all(zip_name in line for line in commands), commands
    # Every file it names, by a name with an extension, is in the zip, or
    # is the zip and its .sha256.
    named = set(re.findall(r"\b[\w-]+(?:\.[\w-]+)*\.(?:txt|exe|zip|json|md|yaml|sha256|ps1)\b", text))
    assert named and named <= holds | {zip_name, f"{zip_name}.sha256"}, named - holds


@pytest.mark.parametrize("system", files.systems)
def test_the_readmes_parts_make_a_readme_txt_for_each_zips_reader(system):
    zip_name = files.zip_name(version, system)
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as file:
        text = readme.text(file.read(), version, zip_name).replace("\r\n", "\n")
    check_readme_txt(text, zip_name, zip_files)


@pytest.mark.packages
def test_each_built_zips_readme_is_plain_text_naming_only_its_own_files(built):
    for preset, (_, system) in presets.items():
        zip_name = files.zip_name(version, system)
        archive = zipfile.ZipFile(f"{built[preset]}/packages/{zip_name}")
        data = archive.read("README.txt")
        assert b"\n" not in data.replace(b"\r\n", b""), f"{system}: a line end that is not CR LF"
        check_readme_txt(data.decode("utf-8").replace("\r\n", "\n"), zip_name, set(archive.namelist()))
