"""The project's facts and the checks of what a release is given, each in
one place and applied alike by every tool."""
import os
import subprocess

import pytest

from conftest import date, repository, run_ok, version
from release import files, manifests, notes, project, spdx
from release.project import Refused

bad_addresses = [
    "http://github.com/example/untitled1",      # not https
    "https://github.com/example",               # no repository
    "https://github.com/example/untitled1/x",   # more than owner and name
    "https://github.com/ex ample/untitled1",    # a space
    "https://github.com/example_/untitled1",    # a character GitHub refuses in an owner
]


@pytest.mark.parametrize("address", bad_addresses)
def test_every_tool_refuses_the_same_bad_repository_addresses(release, address):
    # The manifests, the SPDX document and the notes: one check for all.
    for write in (lambda: manifests.write(release, version, address, date),
                  lambda: spdx.document(release, version, address, date),
                  lambda: notes.checks(version, address)):
        with pytest.raises(Refused, match="not a repository's address"):
            write()
    assert not os.path.exists(os.path.join(release, files.scoop_name))


def test_a_good_address_gives_host_owner_and_name():
    assert project.repository(repository) == ("github.com", "example", "untitled1")
    assert project.repository("https://example.org/Some-One/a.b_c") == ("example.org", "Some-One", "a.b_c")


@pytest.mark.parametrize("text", ["1.0", "1.0.0.0", "1.0.0-rc1", "v1.0.0", "1.0.x", "", " 1.0.0"])
def test_a_version_that_is_not_three_numbers_is_refused(release, text):
    # As the manifests take it: nothing written.
    with pytest.raises(Refused, match="not a version such as 1.0.0"):
        manifests.write(release, text, repository, date)
    assert not os.path.exists(os.path.join(release, files.scoop_name))


@pytest.mark.parametrize("text", ["2026-13-01", "2026-1-5", "16.12.2026", "2026-02-30", ""])
def test_a_release_date_that_is_no_day_is_refused(text):
    with pytest.raises(Refused, match="not a date YYYY-MM-DD"):
        project.release_date(text)


def test_a_release_date_is_its_midnight_utc():
    assert project.release_date("2000-01-01") == project.default_epoch


def git(folder, *args, **env):
    run_ok(["git", "-C", str(folder), *args],
           env=dict(os.environ, GIT_AUTHOR_NAME="a", GIT_AUTHOR_EMAIL="a@example.org",
                    GIT_COMMITTER_NAME="a", GIT_COMMITTER_EMAIL="a@example.org", **env))


def test_the_packages_date_is_the_given_one_then_the_last_commit_then_2000(tmp_path):
    checkout = tmp_path / "checkout"
    checkout.mkdir()
    git(checkout, "init", "-q")
    git(checkout, "commit", "-q", "--allow-empty", "-m", "one", GIT_COMMITTER_DATE="@1700000000 +0000")
    assert project.source_date_epoch(str(checkout), {"SOURCE_DATE_EPOCH": "1234"}) == (1234, "SOURCE_DATE_EPOCH")
    assert project.source_date_epoch(str(checkout), {}) == (1700000000, "the last commit")
    assert project.source_date_epoch(str(tmp_path), {}) == (project.default_epoch, "no git checkout")
    with pytest.raises(Refused, match='whole number of seconds, not "soon"'):
        project.source_date_epoch(str(checkout), {"SOURCE_DATE_EPOCH": "soon"})


def test_the_commands_take_the_date_rule_from_the_package(tmp_path):
    # tools/build-record and CPack's script both ask tools/source-date-epoch.
    tools = os.path.join(project.top, "tools")
    given = run_ok([os.path.join(tools, "source-date-epoch"), "--source"],
                   env=dict(os.environ, SOURCE_DATE_EPOCH="1234")).stdout
    assert given == "1234\tSOURCE_DATE_EPOCH\n"
    record, package = tmp_path / "record.txt", tmp_path / "package.zip"
    package.write_bytes(b"zip")
    run_ok([os.path.join(tools, "build-record"), "write", str(record), str(package)],
           env=dict(os.environ, SOURCE_DATE_EPOCH="1234"))
    assert "SOURCE_DATE_EPOCH: 1234\n" in record.read_text()


@pytest.mark.parametrize("command, args", [
    ("collect-release", ["packages", "release", version, repository, "notes.md"]),
    ("release-digests", ["agree", "first.sha256", "second.sha256"]),
    ("release-digests", ["built"]),
    ("package-manifests", ["folder", version, repository, date, "extra"]),
    ("spdx-document", []),
    ("release-notes", ["--date", version, repository]),
    ("release-notes", ["--no-such-option", version]),
    ("source-date-epoch", ["--sources"]),
    ("project-version", ["extra"]),
    ("third-party-notices", ["map", "build"]),
    ("reproducible-archive", ["out.zip", "yesterday", "base"]),
])
def test_each_command_given_wrong_arguments_prints_its_usage_and_exits_2(tmp_path, command, args):
    done = subprocess.run([os.path.join(project.top, "tools", command), *args], capture_output=True, text=True,
                          cwd=tmp_path, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
    assert (done.returncode, done.stdout) == (2, ""), done.stderr
    assert done.stderr.startswith(f"usage: {command} "), done.stderr
    assert not os.listdir(tmp_path)
    helped = subprocess.run([os.path.join(project.top, "tools", command), "--help"], capture_output=True, text=True)
    assert helped.returncode == 0 and helped.stdout.startswith(f"usage: {command}")


def test_a_tool_whose_output_is_read_runs_in_the_c_locale_whatever_the_caller_set(monkeypatch):
    # LC_ALL outranks LANG and every LC_*; LANGUAGE would still pick
    # gettext's language outside the C locale.
    monkeypatch.setenv("LC_ALL", "sv_SE.UTF-8")
    monkeypatch.setenv("LANG", "sv_SE.UTF-8")
    monkeypatch.setenv("LC_MESSAGES", "sv_SE.UTF-8")
    monkeypatch.setenv("LANGUAGE", "sv")
    seen = project.in_c_locale(["sh", "-c", 'echo "${LC_ALL-unset}|${LANGUAGE-unset}"'])
    assert (seen.returncode, seen.stdout) == (0, "C|unset\n"), seen.stderr


@pytest.mark.parametrize("command", ["project-version", "source-date-epoch", "release-files", "release-digests",
                                     "reproducible-archive", "third-party-notices"])
def test_the_builds_and_the_rebuilds_commands_run_without_a_yaml_module(tmp_path, command):
    # The README's build-only packages and the rebuild job's container give
    # Python no YAML module: a yaml that cannot be imported stands for it.
    (tmp_path / "yaml.py").write_text('raise ImportError("no module named yaml")\n')
    done = subprocess.run([os.path.join(project.top, "tools", command), "--help"], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=str(tmp_path), PYTHONDONTWRITEBYTECODE="1"))
    assert done.returncode == 0, done.stderr
