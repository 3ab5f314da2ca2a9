"""reproducible-archive.py ARCHIVE EPOCH BASE: writes ARCHIVE (.zip or
.tar.gz) with every file under BASE, named relative to it. Its bytes depend
on those files' names, contents and executable bits alone:

- entries in sorted order, files only (a folder's mode would record the
  builder's umask);
- every entry dated EPOCH, in UTC (ZIP's DOS times are otherwise local);
- modes 755 for executables, 644 for the rest;
- no owner: tar entries have uid and gid 0 and no user or group names; zip
  entries have no extra fields, where other archivers record the builder's
  uid and gid;
- a gzip header without a name or time."""
import gzip
import io
import os
import sys
import tarfile
import time
import zipfile

archive, epoch, base = sys.argv[1], int(sys.argv[2]), sys.argv[3]

entries = []
for folder, _, files in os.walk(base):
    for name in files:
        path = os.path.join(folder, name)
        entries.append((os.path.relpath(path, base).replace(os.sep, "/"), path))
entries.sort()
if not entries:
    sys.exit(f"reproducible-archive: no files under {base}")


def mode(path):
    return 0o755 if os.stat(path).st_mode & 0o100 else 0o644


if archive.endswith(".zip"):
    # DOS times count two seconds at a time.
    date_time = time.gmtime(epoch - epoch % 2)[:6]
    with zipfile.ZipFile(archive, "w") as out:
        for name, path in entries:
            info = zipfile.ZipInfo(name, date_time)
            info.create_system = 3  # Unix, so that the mode below is read
            info.external_attr = (0o100000 | mode(path)) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as data:
                out.writestr(info, data.read(), compresslevel=9)
elif archive.endswith(".tar.gz"):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as out:
        for name, path in entries:
            info = tarfile.TarInfo(name)
            info.size = os.path.getsize(path)
            info.mtime = epoch
            info.mode = mode(path)
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            with open(path, "rb") as data:
                out.addfile(info, data)
    with open(archive, "wb") as file, gzip.GzipFile(
            filename="", mode="wb", fileobj=file, compresslevel=9, mtime=0) as out:
        out.write(raw.getvalue())
else:
    sys.exit(f"reproducible-archive: no reproducible form is known for {archive}")
