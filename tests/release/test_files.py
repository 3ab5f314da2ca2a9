"""The release's files: an archive's bytes depend on its files alone, and
each built zip is dated by the one date rule and records no owner."""
import os
import tarfile
import time
import zipfile

import pytest

from conftest import presets, version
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
