"""The zip's README.txt, made from the README's parts for the person who
opened the zip, and read as that person reads it in Notepad."""
import os
import re
import zipfile
from xml.etree import ElementTree

import pefile
import pytest

from conftest import check_scoop_update, pe_machine, presets, source_dir, version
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
[a page](https://example.org/page), <https://example.org/>, `a prompt . . .`.

### Run it

- One step.

    check .\\Untitled1-<version>-win32.zip `as written`
<!-- zip: end -->

<!-- zip win32: begin -->
For 32-bit Windows.
<!-- zip: end -->

<!-- zip win64: begin -->
For x64 Windows.
<!-- zip: end -->

## Build it

    cmake --preset native
"""


def test_the_marked_parts_come_out_as_plain_text_with_cr_lf_under_the_version_zip_and_files():
    text = readme.text(fixture, "2.3.4", "Untitled1-2.3.4-win64.zip", ["A.exe", "B.txt", "C.txt"])
    home = files.repository()
    assert text == ("Untitled1 2.3.4\r\n===============\r\n\r\n"
                    "This is the README.txt of Untitled1-2.3.4-win64.zip, which holds A.exe,\r\n"
                    "B.txt and C.txt.\r\n\r\n"
                    f"The project:      {home}\r\nNewer releases:   {home}/releases\r\n"
                    f"Report a problem: {home}/issues\r\n\r\n"
                    "Title\r\n=====\r\n\r\n"
                    "A bold word, a command, LICENSE.txt and\r\n"
                    'a page (https://example.org/page), <https://example.org/>, "a prompt . . .".\r\n\r\n'
                    "Run it\r\n------\r\n\r\n- One step.\r\n\r\n"
                    "    check .\\Untitled1-2.3.4-win64.zip `as written`\r\n\r\n"
                    "For x64 Windows.\r\n")
    # Another build of a system's zip takes that system's parts.
    assert "For 32-bit Windows." in readme.text(fixture, "2.3.4", "Untitled1-2.3.4-win32-msvc.zip", ["A.exe"])


@pytest.mark.parametrize("markdown, refusal", [
    (fixture.replace("(LICENSE)", "(CONTRIBUTING.md)"), "links to CONTRIBUTING.md, which the zip does not hold"),
    (fixture.replace(": begin -->", " -->"), "marks no part for the zip"),
    (fixture, "Untitled1-1.0.0-arm64.zip is no zip of version 1.0.0"),
])
def test_a_link_to_a_file_the_zip_lacks_or_no_marked_part_is_refused(markdown, refusal):
    with pytest.raises(Refused, match=re.escape(refusal)):
        zip_name = "Untitled1-1.0.0-arm64.zip" if "arm64" in refusal else "Untitled1-1.0.0-win32.zip"
        readme.text(markdown, version, zip_name, ["Untitled1.exe"])


# What a person reading README.txt in Notepad must not meet: Markdown, how
# to build and test the program, or the developers' words.
markdown_marks = [r"\]\(", r"\*\*", "`", r"^#", "<!--"]
build_words = [r"\bcmake\b", r"\bapt-get\b", r"\bsudo\b", r"tests/run", r"\bbats\b", r"git clone", r"\bpreset\b"]
developers_words = [r"tested here", r"\bCI\b", r"POSIX", r"/bin/sh", r"\bWine\b", r"release's notes", r"\bLinux\b",
                    r"9 bytes"]
# A README.txt speaks for its own zip alone.
other_zips_words = [r"\b[Ee]ach zip's\b", r"\b[Ee]very zip\b"]
# What the zip holds, besides the zip itself and its .sha256 beside it.
zip_files = {"Untitled1.exe", "README.txt", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt"}


def named_list(words):
    """The names of a list as a sentence writes it: "A, B and C"."""
    return set(re.split(r",\s+|\s+and\s+", words.strip()))


def section_of(text, title):
    """The text of README.txt's section TITLE, up to the next heading."""
    found = re.search(rf"^{re.escape(title)}\n-+\n(.*?)(?=^\S[^\n]*\n[-=]+$|\Z)", text, re.M | re.S)
    assert found, title
    return found.group(1)


def check_readme_txt(text, zip_name, holds):
    """What README.txt's TEXT, of ZIP_NAME whose files are HOLDS, must be."""
    assert text.startswith(f"Untitled1 {version}\n"), text[:40]
    said = " ".join(text.split())
    # It says which zip it is in, and names every file that zip holds.
    found = re.search(rf"This is the README\.txt of {re.escape(zip_name)}, which holds (.*?)\. ", said)
    assert found and named_list(found.group(1)) == holds, found and found.group(1)
    # Where the project is, its newer releases and where to report a
    # problem, by the address that release-names.json commits: a zip passed
    # on from hand to hand still leads to its project.
    home = files.repository()
    for address in (home, f"{home}/releases", f"{home}/issues"):
        assert re.search(rf"^[\w ]+: +{re.escape(address)}$", text, re.M), address
    for section in ("Run it", "Check the download", "Remove it"):
        assert re.search(rf"^{section}\n-+$", text, re.M), section
    # PowerShell, which Windows Terminal opens, runs a program of the
    # current folder only by a path (Microsoft's about_Command_Precedence):
    # every "type ..." of the run step is one.
    run = " ".join(section_of(text, "Run it").split())
    typed = re.findall(r"\btype (\S+)", run)
    assert "Double-click Untitled1.exe" in run and typed and all(t.startswith(".\\") for t in typed), typed
    # The prompt, quoted, so that it does not run into the sentence.
    assert re.search(r'"Press any key to continue \. \. \."', said), "the prompt unquoted"
    # What Windows does on Ctrl+C is Microsoft's word, not a result.
    ctrl_c = next(item for item in re.split(r"\n- ", text) if item.startswith("Ctrl+C"))
    assert "documents" in ctrl_c and "not tested" in ctrl_c, ctrl_c
    for mark in markdown_marks + build_words + developers_words + other_zips_words:
        found = re.search(mark, text, re.M)
        assert not found, f"{zip_name}: README.txt has {found.group(0)!r}"
    # A line of prose fits Notepad's window and a console; a command is
    # one line, as it is typed.
    long = [line for line in text.splitlines() if len(line) > 80 and not line.startswith("    ")]
    assert not long, long
    check_scoop_update(text)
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
        text = readme.text(file.read(), version, zip_name, sorted(zip_files)).replace("\r\n", "\n")
    check_readme_txt(text, zip_name, zip_files)


# What README.txt says of the Windows its exe runs on, by the exe's PE
# machine: a PE32 for i386 runs on 32-bit and 64-bit Windows; a PE32+ for
# AMD64 on 64-bit Windows on x64 processors alone.
runs_on = {
    "i386": "is a 32-bit x86 program: it runs on 32-bit and 64-bit Windows.",
    "AMD64": ("is an x64 program: it runs on 64-bit Windows on x64 (AMD64) processors and on Windows 11 on Arm, "
              "not on 32-bit Windows."),
}
# The supportedOS Ids of Microsoft's "Application manifests"
# (compatibility), by the versions they name.
supported_os = {"e2011457-1546-43c5-a5fe-008deee3d3f0": ["Vista"], "35138b9a-5d96-4fbd-8e2d-a2440225f93a": ["7"],
                "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38": ["8"], "1f676c76-80e1-4239-95bb-83d0f6d0da78": ["8.1"],
                "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a": ["10", "11"]}


def embedded_manifest(data):
    """The application manifest in the exe DATA's resources (RT_MANIFEST)."""
    pe = pefile.PE(data=data)
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id == pefile.RESOURCE_TYPE["RT_MANIFEST"]:
            entry = kind.directory.entries[0].directory.entries[0].data.struct
            return ElementTree.fromstring(pe.get_data(entry.OffsetToData, entry.Size))
    raise AssertionError("no manifest in the exe")


def check_what_it_runs_on(text, exe):
    """README.txt's TEXT says of the exe EXE what its PE header and its
    manifest say, and nothing else."""
    machine = pe_machine(exe)
    said = " ".join(text.split())
    assert f"Untitled1.exe of the {'32' if machine == 'i386' else '64'}-bit zip" in said, machine
    assert runs_on[machine] in said and not [other for m, other in runs_on.items() if m != machine and other in said]
    manifest = embedded_manifest(exe)
    ns = {"c": "urn:schemas-microsoft-com:compatibility.v1", "s": "urn:schemas-microsoft-com:asm.v3"}
    declared = [name for os_ in manifest.iterfind(".//c:supportedOS", ns)
                for name in supported_os[os_.get("Id").strip("{}")]]
    found = re.search(r"Its manifest names Windows (.*?) as the versions it is made for", said)
    assert found and named_list(found.group(1)) == set(declared), (found and found.group(1), declared)
    level = manifest.find(".//s:requestedExecutionLevel", ns).get("level")
    assert ("asks for no administrator rights" in said) is (level == "asInvoker"), level


@pytest.mark.packages
def test_each_built_zips_readme_is_plain_text_naming_only_its_own_files_and_what_its_exe_runs_on(built):
    for preset, (_, system) in presets.items():
        zip_name = files.zip_name(version, system)
        archive = zipfile.ZipFile(f"{built[preset]}/packages/{zip_name}")
        data = archive.read("README.txt")
        assert b"\n" not in data.replace(b"\r\n", b""), f"{system}: a line end that is not CR LF"
        text = data.decode("utf-8").replace("\r\n", "\n")
        check_readme_txt(text, zip_name, set(archive.namelist()))
        check_what_it_runs_on(text, archive.read(files.exe))


@pytest.mark.parametrize("written, right", [
    ("`scoop update untitled1` brings each", True),
    ("run `scoop update` later", False),
    ("and scoop update\nlater", False),
    ("`scoop update untitled2`", False),
])
def test_scoop_update_is_written_with_the_apps_name(written, right):
    if right:
        assert check_scoop_update(written)
    else:
        with pytest.raises(AssertionError):
            check_scoop_update(written)


def test_the_readme_gives_scoop_update_with_the_apps_name_wherever_it_gives_it():
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as file:
        assert check_scoop_update(file.read())


def test_each_command_of_the_readme_names_one_zip_by_its_whole_name():
    # A * in a zip's name matches every version's zip in the folder, and
    # Get-FileHash then answers for each: neither True nor False.
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as file:
        commands = [line for line in file.read().splitlines() if line.startswith("    ") and ".zip" in line]
    assert commands
    for command in commands:
        names = re.findall(r"[^\s\\/\"'(){},]*\.zip\b", command)
        assert names and not [n for n in names if "*" in n or "?" in n], command
