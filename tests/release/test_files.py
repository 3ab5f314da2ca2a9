"""The release's files: an archive's bytes depend on its files alone, and
each built zip is dated by the one date rule and records no owner."""
import json
import os
import shutil
import subprocess
import tarfile
import time
import zipfile

import pytest

from conftest import build, date_changelog, presets, run_ok, source_dir, version
from release import files
from release.project import Refused


def tree(base, first="b.txt"):
    """Two files, written in the order FIRST names, with modes that only
    their executable bit may carry into an archive."""
    (base / "sub").mkdir(parents=True)
    for name in (["b.txt", "sub/a.exe"] if first == "b.txt" else ["sub/a.exe", "b.txt"]):
        (base / name).write_bytes(b"MZ" if name.endswith(".exe") else b"b")
    (base / "sub" / "a.exe").chmod(0o700)
    (base / "b.txt").chmod(0o600)


@pytest.mark.parametrize("suffix", [".zip", ".tar.gz"])
def test_an_archive_is_the_same_bytes_whatever_the_clock_umask_order_and_times(tmp_path, suffix, monkeypatch):
    # The second tree: its files written in the other order, under another
    # umask, dated decades apart, and archived when the clock reads a year
    # later (gzip's own header takes the clock's time unless told).
    tree(tmp_path / "one")
    old = os.umask(0o077)
    try:
        tree(tmp_path / "two", first="sub/a.exe")
    finally:
        os.umask(old)
    for path in (tmp_path / "two" / "b.txt", tmp_path / "two" / "sub" / "a.exe"):
        os.utime(path, (1, 1))
    first, second = str(tmp_path / f"first{suffix}"), str(tmp_path / f"second{suffix}")
    files.write_archive(first, 1700000001, str(tmp_path / "one"))
    later = time.time() + 366 * 86400
    monkeypatch.setattr(time, "time", lambda: later)
    files.write_archive(second, 1700000001, str(tmp_path / "two"))
    assert open(first, "rb").read() == open(second, "rb").read()


@pytest.fixture
def far_zone(monkeypatch):
    """This process in a zone 14 hours from UTC: a date in local time shows."""
    monkeypatch.setenv("TZ", "Pacific/Kiritimati")
    time.tzset()
    yield
    monkeypatch.undo()
    time.tzset()


def zip_entries(archive):
    # DOS times count two seconds at a time, in no zone: UTC's here.
    return [(e.filename, e.external_attr >> 16 & 0o777, e.date_time, e.extra)
            for e in zipfile.ZipFile(archive).infolist()]


def tar_entries(archive):
    return [(e.name, e.mode, e.mtime, (e.uid, e.gid, e.uname, e.gname)) for e in tarfile.open(archive).getmembers()]


# Each format: its entries sorted by name, executables 755 and the rest 644
# whatever the files' own modes, dated EPOCH, and no owner.
@pytest.mark.parametrize("suffix, entries, expected", [
    (".zip", zip_entries, [("b.txt", 0o644, (2023, 11, 14, 22, 13, 20), b""),
                           ("sub/a.exe", 0o755, (2023, 11, 14, 22, 13, 20), b"")]),
    (".tar.gz", tar_entries, [("b.txt", 0o644, 1700000001, (0, 0, "", "")),
                              ("sub/a.exe", 0o755, 1700000001, (0, 0, "", ""))]),
])
def test_entries_are_sorted_moded_dated_and_owned_by_nobody(tmp_path, suffix, entries, expected, far_zone,
                                                           monkeypatch):
    tree(tmp_path / "files", first="sub/a.exe")
    # A file system that lists a folder backwards, and its folders first.
    (tmp_path / "files" / "a.txt").write_bytes(b"b")
    real_walk = os.walk
    monkeypatch.setattr(os, "walk", lambda top: reversed([(folder, sorted(subs, reverse=True), sorted(names, reverse=True))
                                                         for folder, subs, names in real_walk(top)]))
    expected = [("a.txt",) + expected[0][1:]] + expected
    archive = str(tmp_path / f"out{suffix}")
    files.write_archive(archive, 1700000001, str(tmp_path / "files"))
    assert entries(archive) == expected
    if suffix == ".tar.gz":
        # gzip's header: no name, time 0 (RFC 1952: MTIME, bytes 4 to 7).
        header = open(archive, "rb").read(10)
        assert header[3] & 0x08 == 0 and header[4:8] == b"\0\0\0\0"


def test_an_empty_folder_or_another_format_is_refused(tmp_path):
    (tmp_path / "empty").mkdir()
    with pytest.raises(Refused, match="no files under"):
        files.write_archive(str(tmp_path / "out.zip"), 0, str(tmp_path / "empty"))
    tree(tmp_path / "files")
    with pytest.raises(Refused, match="no reproducible form"):
        files.write_archive(str(tmp_path / "out.7z"), 0, str(tmp_path / "files"))


@pytest.mark.packages
def test_each_built_zip_is_dated_by_the_last_commit(built):
    # The date as git itself gives it (or SOURCE_DATE_EPOCH where set), not
    # as the packaging's own rule computes it.
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch is None:
        found = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"], capture_output=True, text=True)
        assert found.returncode == 0, found.stderr
        epoch = found.stdout
    epoch = int(epoch)
    for preset, (_, system) in presets.items():
        path = os.path.join(built[preset], "packages", files.zip_name(version, system))
        for entry in zipfile.ZipFile(path).infolist():
            assert entry.date_time == time.gmtime(epoch - epoch % 2)[:6], entry.filename


@pytest.mark.packages
def test_a_zip_renamed_in_names_json_alone_is_built_collected_and_published_by_its_new_name(tmp_path):
    # A copy of the checkout whose one change is the zip's name template.
    copy = tmp_path / "tree"
    listed = run_ok(["git", "-C", source_dir, "ls-files", "-z", "--cached", "--others", "--exclude-standard"]).stdout
    for name in filter(None, listed.split("\0")):
        if os.path.isfile(os.path.join(source_dir, name)):
            (copy / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(os.path.join(source_dir, name), copy / name)
    # Released from a tag, whose section is dated.
    date_changelog(str(copy / "CHANGELOG.md"))
    names_path = copy / "release-names.json"
    names = json.loads(names_path.read_text())
    names["zip"] = "Untitled1-{system}-{version}-renamed.zip"
    names_path.write_text(json.dumps(names, indent=2))
    renamed = {system: f"Untitled1-{system}-{version}-renamed.zip" for system in files.systems}
    env = dict(os.environ, LC_ALL="C", SOURCE_DATE_EPOCH="946684800")

    # CPack names each zip and its .sha256 so.
    built = build(str(copy), str(tmp_path / "build"), env)
    packages = tmp_path / "packages"
    for system, preset in files.presets.items():
        folder = os.path.join(built[preset], "packages")
        made = sorted(n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n)))
        assert made == [renamed[system], renamed[system] + ".sha256"], made
        (packages / preset).mkdir(parents=True)
        for name in made:
            shutil.copy2(os.path.join(folder, name), packages / preset / name)
    # The shell scripts' source gives the same names.
    listed = subprocess.run([str(copy / "tools" / "release-files"), "zips"], capture_output=True, text=True, env=env)
    assert listed.stdout.split() == [f"{preset}/{renamed[system]}" for system, preset in files.presets.items()]
    # The release job collects and names them, and the manifests download them.
    subprocess.run([str(copy / "tools" / "build-record"), "write",
                    str(packages / json.loads(names_path.read_text())["record"].format(version=version)),
                    *[str(packages / preset / renamed[system]) for system, preset in files.presets.items()]],
                   check=True, env=env)
    agreed = subprocess.run([str(copy / "tools" / "release-digests"), "built", str(packages)],
                            capture_output=True, text=True, env=env)
    assert agreed.returncode == 0, agreed.stderr
    (tmp_path / "agreed.sha256").write_text(agreed.stdout)
    (tmp_path / "tags.txt").write_text("")
    done = subprocess.run([str(copy / "tools" / "collect-release"), "--agreed", str(tmp_path / "agreed.sha256"),
                           "--tags", str(tmp_path / "tags.txt"), str(packages), str(tmp_path / "release"), version,
                           "https://github.com/example/untitled1", str(tmp_path / "notes.md")],
                          capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr
    release = set(os.listdir(tmp_path / "release"))
    assert set(renamed.values()) <= release
    scoop = json.loads((tmp_path / "release" / files.scoop_name).read_text())
    assert sorted(os.path.basename(a["url"]) for a in scoop["architecture"].values()) == sorted(renamed.values())
    assert all(name in (tmp_path / "notes.md").read_text() for name in renamed.values())


@pytest.mark.parametrize("address", ["", "github.com/example/untitled1", "https://github.com/example",
                                     "https://github.com/example/untitled1/"])
def test_a_committed_address_that_is_no_repositorys_is_refused_naming_its_file(monkeypatch, address):
    monkeypatch.setitem(files.names, "repository", address)
    with pytest.raises(Refused, match=r"^release-names\.json: repository: "):
        files.repository()
    with pytest.raises(Refused, match=r"^release-names\.json: repository: "):
        files.check_repository("https://github.com/example/untitled1")
