"""The zip's README.txt, made from the README's parts for the person who
opened the zip, and read as that person reads it in Notepad."""
import re
import zipfile

import pytest

from conftest import presets, version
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
<!-- zip: end -->

## Build it

    cmake --preset native
"""


def test_the_marked_parts_come_out_as_plain_text_with_cr_lf():
    text = readme.text(fixture)
    assert text == ("Title\r\n=====\r\n\r\n"
                    "A bold word, a command, LICENSE.txt and\r\n"
                    "a page (https://example.org/page), <https://example.org/>.\r\n\r\n"
                    "Run it\r\n------\r\n\r\n- One step.\r\n")


@pytest.mark.parametrize("markdown, refusal", [
    (fixture.replace("(LICENSE)", "(CONTRIBUTING.md)"), "links to CONTRIBUTING.md, which the zip does not hold"),
    (fixture.replace("<!-- zip: begin -->", "<!-- zip -->"), "marks no part for the zip"),
])
def test_a_link_to_a_file_the_zip_lacks_or_no_marked_part_is_refused(markdown, refusal):
    with pytest.raises(Refused, match=re.escape(refusal)):
        readme.text(markdown)


# What a person reading README.txt in Notepad must not meet: Markdown, or
# how to build and test the program.
markdown_marks = [r"\]\(", r"\*\*", "`", r"^#", "<!--", r"^    \S"]
build_words = [r"\bcmake\b", r"\bapt-get\b", r"\bsudo\b", r"tests/run", r"\bbats\b", r"git clone", r"\bpreset\b"]


@pytest.mark.packages
def test_each_built_zips_readme_is_plain_text_naming_only_its_own_files(built):
    for preset, (_, system) in presets.items():
        archive = zipfile.ZipFile(f"{built[preset]}/packages/{files.zip_name(version, system)}")
        data = archive.read("README.txt")
        assert b"\n" not in data.replace(b"\r\n", b""), f"{system}: a line end that is not CR LF"
        text = data.decode("utf-8").replace("\r\n", "\n")
        assert text.startswith("Untitled1\n=========\n")
        assert "Double-click Untitled1.exe" in text
        for mark in markdown_marks + build_words:
            found = re.search(mark, text, re.M)
            assert not found, f"{system}: README.txt has {found.group(0)!r}"
        # Every file it names, by a name with an extension, is in the zip.
        named = set(re.findall(r"\b[\w-]+(?:\.[\w-]+)*\.(?:txt|exe|zip|json|md|yaml|sha256|ps1)\b", text))
        assert named and named <= set(archive.namelist()), named - set(archive.namelist())
