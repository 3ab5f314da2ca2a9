"""The release's text: its changelog section, then the commands that check
exactly this release, nothing left for the reader to fill in."""
import os
import re
import subprocess
import zipfile
from html.parser import HTMLParser

import pytest

import conftest

from conftest import check_scoop_update, date, fake_build, repository, version
from release import digests, files, job, manifests, notes
from release.project import Refused

slug = "example/untitled1"


def indented(text):
    return [line[4:] for line in text.splitlines() if line.startswith("    ")]


def test_the_notes_start_with_the_changelog_section_and_end_with_this_releases_checks(release):
    _, section = notes.section(version)
    text = notes.text(version, repository)
    commands = indented(notes.checks(version, repository))
    assert text.startswith(notes.unwrapped(section)) and section
    assert text.rstrip().endswith(notes.unwrapped(notes.checks(version, repository)))
    # Scoop's updating install first; the pinned one said to stay.
    latest = f"scoop install {repository}/releases/latest/download/{files.scoop_name}"
    pinned = f"scoop install {repository}/releases/download/v{version}/{files.scoop_name}"
    assert commands.index(latest) < commands.index(pinned)
    assert f"keeps at {version}" in " ".join(text.split())
    # winget from the release's own zip: the folder it names is in it.
    manifests.write(release, version, repository, date)
    layout = [c for c in commands if c.startswith("winget install --manifest ")][0]
    layout = layout.split("\\Untitled1-winget\\", 1)[1].replace("\\", "/")
    names = zipfile.ZipFile(os.path.join(release, files.winget_zip_name(version))).namelist()
    assert any(n.startswith(layout + "/") and n.endswith(".yaml") for n in names), layout
    assert "gh auth login" in text
    for system in files.systems:
        zip_name = files.zip_name(version, system)
        assert f"(Get-FileHash .\\{zip_name}).Hash -eq (-split (Get-Content .\\{zip_name}.sha256))[0]" in commands
    assert f"repo={repository} version={version}" in commands
    assert any("Untitled1/tools/rebuild-release release" in c for c in commands)
    assert not [c for c in commands if re.search(r"OWNER|REPO|<version>|\*", c)]


def test_the_signer_workflow_is_the_one_that_runs_actions_attest():
    assert notes.signer_workflow() == ".github/workflows/ci.yml"
    assert f"--signer-workflow github.com/OWNER/REPO/{notes.signer_workflow()} " in notes.readme_block(
        "gh attestation verify")


def test_each_file_a_user_checks_has_its_attestation_and_release_checks_with_every_flag():
    # An owner with capitals: GitHub's names keep their case here.
    address, slug = "https://github.com/Example-Org/Untitled1", "Example-Org/Untitled1"
    commands = indented(notes.checks(version, address))
    checked = [files.zip_name(version, system) for system in files.systems] + [files.scoop_name]
    for name in checked:
        # gh's manual: --deny-self-hosted-runners fails an attestation made on
        # a self-hosted runner; --signer-workflow [host/]owner/repo/path and
        # --source-ref pin the workflow and the ref that made the file.
        assert (f"gh attestation verify {name} --repo {slug} --deny-self-hosted-runners --signer-workflow "
                f"github.com/{slug}/.github/workflows/ci.yml --source-ref refs/tags/v{version}") in commands
        assert f"gh release verify-asset v{version} {name} --repo {slug}" in commands
    assert f"gh release verify v{version} --repo {slug}" in commands
    assert len([c for c in commands if c.startswith("gh ")]) == 2 * len(checked) + 1
    assert not [c for c in commands if re.search(r"OWNER|REPO|<version>", c)]


def test_the_rebuild_recipe_and_the_winget_layout_are_this_releases(release):
    # A version and an owner of their own, written out by hand.
    commands = indented(notes.checks("2.5.0", "https://github.com/Example-Org/Untitled1"))
    assert "repo=https://github.com/Example-Org/Untitled1 version=2.5.0" in commands
    assert "winget install --manifest .\\Untitled1-winget\\manifests\\e\\Example-Org\\Untitled1\\2.5.0" in commands


def test_a_section_ends_at_the_next_heading(tmp_path, monkeypatch):
    (tmp_path / "CHANGELOG.md").write_text("# Changelog\n\n## [2.0.0] - 2027-01-02\n\nNewer.\n\n"
                                           "## [1.0.0] - 2026-12-16\n\nThe first release.\n")
    monkeypatch.setattr(notes, "top", str(tmp_path))
    assert notes.section("2.0.0") == ("2027-01-02", "Newer.")
    assert notes.section("1.0.0") == ("2026-12-16", "The first release.")


def test_a_section_that_is_missing_empty_or_undated_is_refused_naming_it(tmp_path, monkeypatch):
    (tmp_path / "CHANGELOG.md").write_text("# Changelog\n\n## [3.0.0]\n\nComing.\n\n## [2.0.0] - 2027-01-02\n\n"
                                           "\n## [1.0.0] - 2026-12-16\n\nThe first release.\n")
    monkeypatch.setattr(notes, "top", str(tmp_path))
    # Undated: its text is there while work goes on; a release needs the date.
    assert notes.section("3.0.0") == (None, "Coming.")
    with pytest.raises(Refused, match=re.escape('"## [3.0.0]" of CHANGELOG.md has no date')):
        notes.dated("3.0.0")
    # Empty: nothing to tell, not even for a commit between releases.
    for refuse in (notes.section, notes.dated, notes.text):
        with pytest.raises(Refused, match=re.escape('the section "## [2.0.0]" of CHANGELOG.md is empty')):
            refuse("2.0.0")
    with pytest.raises(Refused, match=re.escape('CHANGELOG.md has no section "## [4.0.0]"')):
        notes.dated("4.0.0")
    assert notes.dated("1.0.0") == "2026-12-16"


def test_a_section_still_headed_unreleased_is_refused_naming_the_heading_to_write(tmp_path, monkeypatch):
    (tmp_path / "CHANGELOG.md").write_text("# Changelog\n\n## [Unreleased]\n\nComing.\n\n"
                                           "## [1.0.0] - 2026-12-16\n\nThe first release.\n")
    monkeypatch.setattr(notes, "top", str(tmp_path))
    # For a release: the dated heading; between releases: the undated one.
    with pytest.raises(Refused, match=re.escape('no section "## [1.1.0]"; its "## [Unreleased]" section is the '
                                                'coming release\'s: rename that heading "## [1.1.0] - YYYY-MM-DD"')):
        notes.dated("1.1.0")
    with pytest.raises(Refused, match=re.escape('rename that heading "## [1.1.0]"')):
        notes.section("1.1.0")
    # Without one, no hint.
    (tmp_path / "CHANGELOG.md").write_text("# Changelog\n\n## [1.0.0] - 2026-12-16\n\nThe first release.\n")
    with pytest.raises(Refused) as refused:
        notes.dated("1.1.0")
    assert "Unreleased" not in str(refused.value)


@pytest.mark.parametrize("heading, ours, date", [
    ("## [1.2.0]", True, None),
    ("## [1.2.0] - 2027-03-04", True, "2027-03-04"),
    ("## [1.2.0] - 4 March 2027", True, None),
    ("## [1.2.0]  ", True, None),
    ("## [1.2.00]", False, None),
    ("## [1.2.0.1] - 2027-03-04", False, None),
    ("## [11.2.0]", False, None),
    ("### [1.2.0]", False, None),
    (None, False, None),
])
def test_a_heading_is_a_versions_by_its_exact_version(heading, ours, date):
    assert notes.heading_of(heading, "1.2.0") == (ours, date)


def test_a_section_replaced_or_dated_leaves_the_rest_as_written():
    text = ("# Changelog\n\nIntro.\n\n## [2.0.0]\n\nComing.\n\n### Added\n- a\n\n"
            "## [1.0.0] - 2026-12-16\n\nThe first release.\n")
    assert notes.dated_text(text, "2.0.0", "2027-01-02") == text.replace("## [2.0.0]\n", "## [2.0.0] - 2027-01-02\n")
    # A dated one stays as it is.
    assert notes.dated_text(text, "1.0.0", "2027-01-02") == text
    replaced = notes.with_section(text, "2.0.0", "## [Unreleased]\n\nOther.\n\n")
    assert replaced == text.replace("## [2.0.0]\n\nComing.\n\n### Added\n- a\n\n", "## [Unreleased]\n\nOther.\n\n")
    assert notes.with_section(text, "1.0.0", "") == text.replace("## [1.0.0] - 2026-12-16\n\nThe first release.\n", "")
    with pytest.raises(Refused, match=re.escape('0 sections "## [3.0.0]"')):
        notes.with_section(text, "3.0.0", "")


def test_every_reader_of_the_changelog_follows_its_one_reading(tmp_path, monkeypatch):
    # Another form of heading, planted in the one reading: "## Version X".
    monkeypatch.setattr(notes, "heading_of", lambda heading, version: (heading == f"## Version {version}", None))
    written = "# Changelog\n\n## Version 2.0.0\n\nComing.\n"
    (tmp_path / "CHANGELOG.md").write_text(written)
    monkeypatch.setattr(notes, "top", str(tmp_path))
    assert notes.section("2.0.0") == (None, "Coming.")
    assert notes.with_section(written, "2.0.0", "Other.\n") == "# Changelog\n\nOther.\n"
    # The tests' own dating of a release's tree finds it the same way.
    monkeypatch.setattr(conftest, "version", "2.0.0")
    conftest.date_changelog(str(tmp_path / "CHANGELOG.md"))
    assert (tmp_path / "CHANGELOG.md").read_text() == f"# Changelog\n\n## [2.0.0] - {date}\n\nComing.\n"


def github_anchor(heading):
    """The anchor GitHub gives a Markdown heading: lower case, each space a
    hyphen, other punctuation dropped."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def prose(text):
    """The text's paragraphs and list items, each joined into one line;
    headings and indented commands left out."""
    pieces, current = [], []
    for line in text.splitlines() + [""]:
        starts_item = line.startswith("- ")
        if not line.strip() or line.startswith(("#", "    ", "<")) or starts_item:
            if current:
                pieces.append(" ".join(current))
            current = [line[2:]] if starts_item else []
        else:
            current.append(line.strip())
    return pieces


# What a reader must never meet in a release's notes: a placeholder.
placeholders = ["<version>", "OWNER/REPO", "<owner>", "<letter>", "OWNER", "REPO"]


@pytest.mark.packages
def test_the_notes_of_this_version_leave_nothing_to_fill_in_and_name_what_each_zip_holds(built):
    text = notes.text(version, repository)
    for placeholder in placeholders:
        assert placeholder not in text, placeholder
    # Every versioned name carries this version, none a *; the rebuild's
    # commands name it as $version, which they set to this version.
    versioned = re.findall(r"Untitled1-([^-\s`\\/]+?)(?:-|\.(?:spdx|zip|json|txt|sha256)\b)", text)
    assert f" version={version}\n" in text
    assert versioned and set(versioned) - {"$version"} == {version}, set(versioned)
    assert not re.search(r"\*[-.\w]*\.(zip|json|txt|sha256)|Untitled1-\*", text)
    # Every sentence whole: each paragraph and list item ends as one does.
    for piece in prose(text):
        assert re.search(r"[.:!?]\)?$", piece), piece
    # The README's "What each check proves", by its full address at the tag.
    link = f"{repository}/blob/v{version}/README.md#"
    anchors = re.findall(re.escape(link) + r"([\w-]+)\)", text)
    readme_text = open(os.path.join(conftest.source_dir, "README.md"), encoding="utf-8").read()
    headings = {github_anchor(h) for h in re.findall(r"^#+ (.*)$", readme_text, re.M)}
    assert anchors == ["what-each-check-proves"] and set(anchors) <= headings, anchors
    # What each zip holds, read from the built zips: the notes' item and
    # the README's download step name every file of the zip.
    holds = {name for preset, (_, system) in conftest.presets.items()
             for name in zipfile.ZipFile(f"{built[preset]}/packages/{files.zip_name(version, system)}").namelist()}
    item = next(piece for piece in prose(text) if piece.startswith("Each zip holds"))
    assert set(re.findall(r"`([^`]+)`", item.split(". ")[0])) == holds, item
    step = next(piece for piece in prose(readme_text) if "Explorer makes a" in piece)
    assert set(re.findall(r"`([^`]+)`", step[step.index("it holds"):])) == holds, step


# GitHub's own fork of cmark, as Debian packages it, with the extensions
# of GitHub Flavored Markdown; --unsafe keeps raw HTML, which GitHub
# renders in a release's body (<details>), and --hardbreaks renders a line
# end inside a paragraph as GitHub does there: a line break (GitHub's
# "Basic writing and formatting syntax", "Line breaks").
cmark_gfm = ["cmark-gfm", "--hardbreaks", "--unsafe"] + [
    arg for extension in ("table", "strikethrough", "autolink", "tagfilter", "tasklist") for arg in ("-e", extension)]

# The archives that GitHub adds to every release, by the names its page
# gives them (GitHub's "About releases": "Source code (zip)" and "Source
# code (tar.gz)"); the release neither makes nor attests them.
source_archives = ["zip", "tar.gz"]


class Page(HTMLParser):
    """A rendered release body: its line breaks, the text shown open (all
    but what is inside <details>), each <details>' attributes, and the
    code blocks that are not inside one."""

    def __init__(self, html):
        super().__init__()
        self.breaks, self.open_text, self.details, self.pre_outside, self.depth = 0, [], [], 0, 0
        self.feed(html)
        self.open_text = " ".join("".join(self.open_text).split())

    def handle_starttag(self, tag, attrs):
        if tag == "br":
            self.breaks += 1
        elif tag == "details":
            self.details.append(dict(attrs))
            self.depth += 1
        elif tag == "pre" and not self.depth:
            self.pre_outside += 1

    def handle_endtag(self, tag):
        if tag == "details":
            self.depth -= 1

    def handle_data(self, data):
        if not self.depth:
            self.open_text.append(data)


def rendered(markdown):
    done = subprocess.run(cmark_gfm, input=markdown, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return Page(done.stdout)


@pytest.fixture
def collected(tmp_path, monkeypatch):
    """The release folder and the notes that the release's collect step
    makes, from packages of the shipped form; the changelog's section
    dated, as on release day."""
    packages = str(tmp_path / "packages")
    fake_build(packages)
    monkeypatch.setattr(notes, "dated", lambda v: date)
    release, notes_path = str(tmp_path / "release"), str(tmp_path / "notes.md")
    agreed = digests.of(digests.built(packages, version))
    job.collect(packages, release, version, repository, notes_path, agreed, [])
    published = sorted(name for name in os.listdir(release) if os.path.isfile(os.path.join(release, name)))
    return published, open(notes_path, encoding="utf-8").read()


def test_the_release_page_as_github_renders_it_breaks_no_line_shows_every_file_and_keeps_the_commands_closed(collected):
    published, text = collected
    page = rendered(text)
    assert page.breaks == 0, "a line end inside a paragraph: GitHub shows it as a break"
    # One <details>, closed, and every command block in it.
    assert page.details == [{}] and page.pre_outside == 0, (page.details, page.pre_outside)
    assert "<summary>" in text.split("<details>", 1)[1].split("\n", 2)[1]
    # Every file of the release, and GitHub's source archives, named where
    # the page shows them open.
    unnamed = [name for name in published if name not in page.open_text]
    assert published and not unnamed, unnamed
    assert "Source code" in page.open_text and all(kind in page.open_text for kind in source_archives)
    check_scoop_update(text)
    # What the page says of each zip's exe is what README.txt says of it,
    # read from README.md's part for that zip's system.
    for system in files.systems:
        what, where = notes.runs_on(system)
        assert f"{files.zip_name(version, system)}: {what}, for {where}." in page.open_text, system


@pytest.mark.parametrize("markdown, breaks, outside", [
    ("One line\nand another.\n", 1, 0),
    ("- an item\n  going on.\n", 1, 0),
    ("Text:\n\n    a command\n", 0, 1),
    ("<details>\n<summary>S</summary>\n\n    a command\n\n</details>\n", 0, 0),
])
def test_the_page_model_sees_what_github_shows(markdown, breaks, outside):
    page = rendered(markdown)
    assert (page.breaks, page.pre_outside) == (breaks, outside)


@pytest.mark.parametrize("wrapped, one_line", [
    ("A paragraph\nwrapped.\n\nAnother.", "A paragraph wrapped.\n\nAnother."),
    ("- an item\n  wrapped\n- next", "- an item wrapped\n- next"),
    ("Text:\n\n    code one\n    code two\n\nAfter.", "Text:\n\n    code one\n    code two\n\nAfter."),
    ("### A heading\nText\nwrapped.", "### A heading\nText wrapped."),
    ("<details>\n<summary>S</summary>\n\nIn\nit.\n\n</details>", "<details>\n<summary>S</summary>\n\nIn it.\n\n</details>"),
    ("1. a step\n   wrapped", "1. a step wrapped"),
])
def test_unwrapping_joins_paragraphs_and_items_and_leaves_code_headings_and_html(wrapped, one_line):
    assert notes.unwrapped(wrapped) == one_line
