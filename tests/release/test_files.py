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

from conftest import build, presets, source_dir, version
from release import files, project
from release.project import Refused


def tree(base):
    (base / "sub").mkdir(parents=True)
    (base / "b.txt").write_text("b")
    (base / "sub" / "a.exe").write_bytes(b"MZ")
    (base / "sub" / "a.exe").chmod(0o700)
    (base / "b.txt").chmod(0o600)


@pytest.mark.parametrize("suffix", [".zip", ".tar.gz"])
def test_an_archive_is_the_same_bytes_whatever_the_clock_umask_and_owner(tmp_path, suffix):
    tree(tmp_path / "one")
    tree(tmp_path / "two")
    os.utime(tmp_path / "two" / "b.txt", (1, 1))
    first, second = str(tmp_path / f"first{suffix}"), str(tmp_path / f"second{suffix}")
    files.write_archive(first, 1700000001, str(tmp_path / "one"))
    files.write_archive(second, 1700000001, str(tmp_path / "two"))
    assert open(first, "rb").read() == open(second, "rb").read()


def test_zip_entries_are_sorted_dated_in_utc_and_carry_modes_but_no_owner(tmp_path):
    tree(tmp_path / "files")
    archive = str(tmp_path / "out.zip")
    files.write_archive(archive, 1700000001, str(tmp_path / "files"))
    entries = zipfile.ZipFile(archive).infolist()
    assert [e.filename for e in entries] == ["b.txt", "sub/a.exe"]
    for entry in entries:
        # DOS times count two seconds at a time: the even second below.
        assert entry.date_time == time.gmtime(1700000000)[:6]
        assert entry.extra == b""
    assert [e.external_attr >> 16 & 0o777 for e in entries] == [0o644, 0o755]


def test_tar_entries_have_no_owner_and_the_epoch_as_their_time(tmp_path):
    tree(tmp_path / "files")
    archive = str(tmp_path / "out.tar.gz")
    files.write_archive(archive, 1700000001, str(tmp_path / "files"))
    for entry in tarfile.open(archive).getmembers():
        assert (entry.uid, entry.gid, entry.uname, entry.gname, entry.mtime) == (0, 0, "", "", 1700000001)


def test_an_empty_folder_or_another_format_is_refused(tmp_path):
    (tmp_path / "empty").mkdir()
    with pytest.raises(Refused, match="no files under"):
        files.write_archive(str(tmp_path / "out.zip"), 0, str(tmp_path / "empty"))
    tree(tmp_path / "files")
    with pytest.raises(Refused, match="no reproducible form"):
        files.write_archive(str(tmp_path / "out.7z"), 0, str(tmp_path / "files"))


@pytest.mark.packages
def test_each_built_zip_is_dated_by_the_date_rule(built):
    epoch, _ = project.source_date_epoch()
    for preset, (_, system) in presets.items():
        path = os.path.join(built[preset], "packages", files.zip_name(version, system))
        for entry in zipfile.ZipFile(path).infolist():
            assert entry.date_time == time.gmtime(epoch - epoch % 2)[:6], entry.filename


@pytest.mark.packages
def test_a_zip_renamed_in_names_json_alone_is_built_collected_and_published_by_its_new_name(tmp_path):
    # A copy of the checkout whose one change is the zip's name template.
    copy = tmp_path / "tree"
    listed = subprocess.run(["git", "-C", source_dir, "ls-files", "-z", "--cached", "--others", "--exclude-standard"], capture_output=True, check=True).stdout
    for name in filter(None, listed.decode().split("\0")):
        if os.path.isfile(os.path.join(source_dir, name)):
            (copy / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(os.path.join(source_dir, name), copy / name)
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
