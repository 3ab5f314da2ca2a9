"""The two builds' digests compared file for file, and files checked
against what they agreed on: every difference named, and nothing else."""
import os
import re
import subprocess

import pytest

from release import digests
from release.project import Refused

a, b, c = "a" * 64, "b" * 64, "c" * 64


@pytest.mark.parametrize("first, second, named", [
    ({"x.zip": a, "y.zip": b}, {"x.zip": a, "y.zip": c}, ["y.zip: first " + b + ", second " + c]),
    ({"x.zip": a, "y.zip": b}, {"x.zip": a}, ["y.zip: first " + b + ", second did not make it"]),
    ({"x.zip": a}, {"x.zip": a, "y.zip": b}, ["y.zip: first did not make it, second " + b]),
    ({"x.zip": a, "y.zip": b}, {"x.zip": c, "y.zip": a}, ["x.zip: first", "y.zip: first"]),
])
def test_every_file_the_builds_disagree_on_is_named_and_no_other(first, second, named):
    with pytest.raises(Refused) as refused:
        digests.agree({"first": first, "second": second})
    lines = str(refused.value).splitlines()[1:]
    assert len(lines) == len(named) and all(line.strip().startswith(n) for line, n in zip(lines, named)), lines


def test_builds_that_agree_give_their_list():
    assert digests.agree({"first": {"x.zip": a, "y.zip": b}, "second": {"y.zip": b, "x.zip": a}}) == \
        {"x.zip": a, "y.zip": b}


def test_files_are_checked_against_the_agreed_list_both_ways(tmp_path):
    (tmp_path / "x.zip").write_bytes(b"x")
    (tmp_path / "y.zip").write_bytes(b"y")
    # sha256 of b"x", worked out once with sha256sum.
    x = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881"
    digests.check({"x.zip": str(tmp_path / "x.zip")}, {"x.zip": x})
    for paths, agreed, named in [
        ({"x.zip": str(tmp_path / "x.zip")}, {"x.zip": x, "z.zip": x}, "z.zip: not among the files"),
        ({"x.zip": str(tmp_path / "x.zip"), "y.zip": str(tmp_path / "y.zip")}, {"x.zip": x},
         "y.zip: not among the agreed digests"),
        ({"x.zip": str(tmp_path / "y.zip")}, {"x.zip": x}, "x.zip: a1fce4363854ff888cff4b8e7875d600c2682390412a8cf79b37d0b11148b0fa, but"),
        ({"x.zip": str(tmp_path / "gone.zip")}, {"x.zip": x}, "x.zip: no such file, but"),
    ]:
        with pytest.raises(Refused, match="not the ones the builds agreed on") as refused:
            digests.check(paths, agreed)
        assert named in str(refused.value)


@pytest.mark.parametrize("text, problem", [
    ("", "no digest"),
    (f"{a} x.zip\n", "line 1"),
    (f"{a}  x.zip\n{b}  x.zip\n", "x.zip is given twice"),
    (f"{a}  windows-x86/x.zip\n", "line 1"),
    (f"{a[:-1]}  x.zip\n", "line 1"),
    (f"{a.upper()}  x.zip\n", "line 1"),
])
def test_a_list_not_in_sha256sums_form_is_refused_saying_where(text, problem):
    with pytest.raises(Refused, match=problem):
        digests.parse(text, "list")


def test_a_list_reads_as_sha256sum_writes_it():
    assert digests.parse(f"{a}  x.zip\n{b} *y.zip\n", "list") == {"x.zip": a, "y.zip": b}
    assert digests.parse(digests.text({"y.zip": b, "x.zip": a}), "list") == {"x.zip": a, "y.zip": b}


def test_agree_files_compares_two_lists_and_checks_the_given_files_by_name(tmp_path):
    tool = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "release-digests")
    (tmp_path / "a").mkdir()
    (tmp_path / "a" / "x.zip").write_bytes(b"x")
    (tmp_path / "notes.md").write_bytes(b"x")
    x = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881"
    (tmp_path / "first.sha256").write_text(f"{x}  x.zip\n\n{x}  notes.md\n")
    (tmp_path / "second.sha256").write_text(f"{x}  notes.md\n{x}  x.zip\n")
    (tmp_path / "other.sha256").write_text(f"{x}  x.zip\n")

    def run(*args):
        return subprocess.run([tool, "agree-files", *map(str, args)], capture_output=True, text=True)

    done = run(tmp_path / "first.sha256", tmp_path / "second.sha256", tmp_path / "a" / "x.zip", tmp_path / "notes.md")
    assert (done.returncode, done.stdout) == (0, f"{x}  notes.md\n{x}  x.zip\n"), done.stderr
    # A list that lacks a file, and a file that no list names.
    done = run(tmp_path / "first.sha256", tmp_path / "other.sha256", tmp_path / "a" / "x.zip", tmp_path / "notes.md")
    assert done.returncode == 1 and "notes.md: first.sha256 " + x + ", other.sha256 did not make it" in done.stderr
    done = run(tmp_path / "other.sha256", tmp_path / "other.sha256", tmp_path / "a" / "x.zip", tmp_path / "notes.md")
    assert done.returncode == 1 and "notes.md: not among the agreed digests" in done.stderr


# b"x"'s SHA-256, worked out once with sha256sum.
x_sum = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881"


@pytest.mark.parametrize("sum_text, given, status, verdict, why", [
    (f"{x_sum}  x.zip\n", None, 0, "x.zip: OK", ""),
    (f"{x_sum} *x.zip\n", None, 0, "x.zip: OK", ""),
    (f"{x_sum}  x.zip\n", "elsewhere/other.zip", 0, "x.zip: OK", ""),
    (f"{x_sum}  y.zip\n", None, 1, "y.zip: FAILED", "y.zip does not match its .sha256: its SHA-256 is a1fce4"),
    (f"{x_sum}  gone.zip\n", None, 1, "gone.zip: FAILED", "gone.zip: No such file"),
    (f"{x_sum.upper()}  x.zip\n", None, 1, "x.zip: FAILED", 'is not one line "<sha256>  NAME"'),
    (f"{x_sum}  x.zip\n{x_sum}  x.zip\n", None, 1, "x.zip: FAILED", "is not one line"),
    (f"{x_sum}  sub/x.zip\n", None, 1, "x.zip: FAILED", "is not one line"),
    ("", None, 1, "x.zip: FAILED", "is not one line"),
])
def test_check_takes_a_file_by_its_sha256_as_a_download_is_checked(tmp_path, sum_text, given, status, verdict, why):
    tool = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "release-digests")
    (tmp_path / "x.zip").write_bytes(b"x")
    (tmp_path / "y.zip").write_bytes(b"y")
    if given:
        (tmp_path / "elsewhere").mkdir()
        (tmp_path / given).write_bytes(b"x")
    (tmp_path / "x.zip.sha256").write_text(sum_text)
    done = subprocess.run([tool, "check", str(tmp_path / "x.zip.sha256")] + ([str(tmp_path / given)] if given else []),
                          capture_output=True, text=True)
    assert (done.returncode, done.stdout) == (status, verdict + "\n"), done.stderr
    assert why in done.stderr


def test_no_script_checks_a_sha256_file_but_the_release_tools():
    # Every .sha256 check of the project's own scripts goes through
    # release-digests check; the workflow's publish job, which runs no
    # project code, has sha256sum of its own.
    top = os.path.join(os.path.dirname(__file__), "..", "..")
    listed = subprocess.run(["git", "-C", top, "ls-files"], capture_output=True, text=True, check=True).stdout.split()
    found = []
    for name in listed:
        if name.startswith(("tools/release/", ".github/", "tests/data/")) or name.endswith((".md", ".json", ".py")):
            continue
        with open(os.path.join(top, name), encoding="utf-8", errors="replace") as file:
            for number, line in enumerate(file, 1):
                if re.search(r"sha256sum\s+(-c|--check)", line) and not line.lstrip().startswith("#"):
                    found.append(f"{name}:{number}: {line.strip()}")
    assert found == []
