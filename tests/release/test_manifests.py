"""Scoop's and winget's manifests of a release, checked as each package
manager reads them."""
import datetime
import glob
import hashlib
import json
import os
import re
import zipfile

import pytest
import yaml

from conftest import date, repository, version
from release import files, manifests
from release.project import Refused

download = f"{repository}/releases/download/v{version}/"


@pytest.fixture
def written(release):
    manifests.write(release, version, repository, date)
    scoop = json.load(open(os.path.join(release, "untitled1.json")))
    paths = glob.glob(os.path.join(release, "manifests", "**", "*.yaml"), recursive=True)
    winget = {}
    for path in paths:
        data = yaml.safe_load(open(path, encoding="utf-8"))
        winget[data["ManifestType"]] = (os.path.relpath(path, release), data)
    return release, scoop, winget


def asset(release, url):
    """The release's zip that URL downloads, with its SHA-256."""
    assert url.startswith(download), url
    path = os.path.join(release, url[len(download):])
    assert os.path.isfile(path) and path.endswith(".zip"), url
    return path, hashlib.sha256(open(path, "rb").read()).hexdigest()


def test_the_manifests_download_the_release_zips_by_their_sha256_and_run_the_exe_in_them(written):
    release, scoop, winget = written
    for bits, entry in scoop["architecture"].items():
        path, digest = asset(release, entry["url"])
        assert entry["hash"] == digest, bits
        assert scoop["bin"] in zipfile.ZipFile(path).namelist()
        # autoupdate, as Scoop fills it in for this very version.
        assert scoop["autoupdate"]["architecture"][bits]["url"].replace("$version", version) == entry["url"]
        hash_url = scoop["autoupdate"]["hash"]["url"].replace("$url", entry["url"])
        assert os.path.isfile(os.path.join(release, os.path.basename(hash_url))), hash_url
    installer = winget["installer"][1]
    exe = installer["NestedInstallerFiles"][0]["RelativeFilePath"]
    for entry in installer["Installers"]:
        path, digest = asset(release, entry["InstallerUrl"])
        assert entry["InstallerSha256"].lower() == digest
        assert exe in zipfile.ZipFile(path).namelist()
    # The winget zip holds the very files of the layout, and nothing else.
    packed = zipfile.ZipFile(os.path.join(release, files.winget_zip_name(version)))
    laid_out = sorted(path for path, _ in winget.values())
    assert sorted(packed.namelist()) == laid_out
    for name in laid_out:
        assert packed.read(name) == open(os.path.join(release, name), "rb").read()


def test_scoop_finds_every_field_its_schema_requires(written):
    _, scoop, _ = written
    # Scoop's schema.json: these properties only, version required.
    known = {"##", "_comment", "architecture", "autoupdate", "bin", "checkver", "cookie", "depends", "description",
             "env_add_path", "env_set", "extract_dir", "extract_to", "hash", "homepage", "innosetup", "installer",
             "license", "msi", "notes", "persist", "post_install", "pre_install", "psmodule", "shortcuts",
             "suggest", "uninstaller", "url", "version"}
    assert set(scoop) <= known
    assert re.fullmatch(r"[\w\-.+_]+", scoop["version"]) and scoop["version"] == version
    assert scoop["license"] == "MIT" and scoop["description"] and scoop["bin"]
    assert set(scoop["architecture"]) == {"32bit", "64bit"}
    for entry in scoop["architecture"].values():
        assert set(entry) == {"url", "hash"} and "$" not in entry["url"]
        assert re.fullmatch(r"[a-f0-9]{64}", entry["hash"])
    assert re.match(r"https://\S+$", scoop["checkver"]["github"])
    for bits, entry in scoop["autoupdate"]["architecture"].items():
        assert bits in ("32bit", "64bit") and "$version" in entry["url"]
    assert re.fullmatch(r"(\$url|\$baseurl).[\w\d]+", scoop["autoupdate"]["hash"]["url"])


def test_winget_finds_every_field_its_schemas_require_in_the_community_layout(written):
    _, _, winget = written
    assert sorted(winget) == ["defaultLocale", "installer", "version"]
    identifier = winget["version"][1]["PackageIdentifier"]
    parts = identifier.split(".")
    layout = f"manifests/{identifier[0].lower()}/{'/'.join(parts)}/{version}/"
    names = {"version": f"{identifier}.yaml", "installer": f"{identifier}.installer.yaml",
             "defaultLocale": f"{identifier}.locale.{winget['version'][1]['DefaultLocale']}.yaml"}
    required = {
        "version": ["PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType", "ManifestVersion"],
        "defaultLocale": ["PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PackageName",
                          "License", "ShortDescription", "ManifestType", "ManifestVersion"],
        "installer": ["PackageIdentifier", "PackageVersion", "Installers", "ManifestType", "ManifestVersion"],
    }
    # winget's manifest schemas 1.12.0.
    segment = r"[^.\s\\/:*?\"<>|\x01-\x1f]{1,32}"
    for kind, (path, data) in winget.items():
        assert path == layout + names[kind]
        assert all(key in data for key in required[kind]), kind
        assert re.fullmatch(segment + r"(\." + segment + r"){1,7}", data["PackageIdentifier"])
        assert data["PackageIdentifier"] == identifier and data["PackageVersion"] == version
        assert data["ManifestVersion"] == "1.12.0"
        assert all(isinstance(value, (str, list)) for value in data.values()), kind
    locale = winget["defaultLocale"][1]
    assert locale["PackageLocale"] == winget["version"][1]["DefaultLocale"]
    assert parts[0] == locale["Publisher"] and locale["License"] == "MIT"
    assert 3 <= len(locale["ShortDescription"]) <= 256 and 1 <= len(locale["ReleaseNotes"]) <= 10000
    for key in ("PublisherUrl", "PackageUrl", "LicenseUrl", "ReleaseNotesUrl"):
        assert re.match(r"[Hh][Tt][Tt][Pp][Ss]?://.+$", locale[key]) and len(locale[key]) <= 2048
    installer = winget["installer"][1]
    assert installer["InstallerType"] == "zip" and installer["NestedInstallerType"] == "portable"
    nested = installer["NestedInstallerFiles"]
    assert len(nested) == 1 and 1 <= len(nested[0]["PortableCommandAlias"]) <= 40
    datetime.date.fromisoformat(installer["ReleaseDate"])
    assert sorted(e["Architecture"] for e in installer["Installers"]) == ["x64", "x86"]
    for entry in installer["Installers"]:
        assert re.fullmatch(r"[A-Fa-f0-9]{64}", entry["InstallerSha256"])


def header_problem(text):
    """What winget's validation says of a file's schema header, None when
    it takes it: winget-cli's src/AppInstallerSharedLib/Yaml.cpp takes the
    first comment before the content that holds "yaml-language-server";
    src/AppInstallerCommonCore/Manifest/ManifestSchemaValidation.cpp reads
    it as YAML, takes type and version from
    winget-manifest\\.(\\w+)\\.([\\d\\.]+)\\.schema\\.json$, requires both to be
    the file's own and the value to be "$schema=" and the schema's $id,
    ignoring case."""
    data = yaml.safe_load(text)
    kind, schema_version = data["ManifestType"], data["ManifestVersion"]
    header = None
    for line in text.splitlines():
        if not line.strip().startswith("#"):
            break
        if "yaml-language-server" in line:
            header = line.strip()
            break
    if header is None:
        return "Schema header not found"
    value = yaml.safe_load(header[1:].strip())
    value = value.get("yaml-language-server") if isinstance(value, dict) else None
    found = re.search(r"winget-manifest\.(\w+)\.([\d.]+)\.schema\.json$", value or "")
    if not found:
        return f"no schema URL in {header!r}"
    if found.group(1).lower() != kind.lower():
        return f"the header names type {found.group(1)}, the file is {kind}"
    if tuple(map(int, found.group(2).split("."))) != tuple(map(int, schema_version.split("."))):
        return f"the header names version {found.group(2)}, the file is {schema_version}"
    if value.lower() != f"$schema=https://aka.ms/winget-manifest.{kind}.{schema_version}.schema.json".lower():
        return f"{value} is not the $id of the {kind} {schema_version} schema"
    return None


def test_each_winget_file_has_the_schema_header_of_its_own_type_and_version(written):
    release, _, winget = written
    for path, _ in winget.values():
        assert header_problem(open(os.path.join(release, path), encoding="utf-8").read()) is None, path


@pytest.mark.parametrize("kind, edit, expected", [
    ("installer", lambda t: t.replace("manifest.installer.", "manifest.version.", 1), "names type version"),
    ("defaultLocale", lambda t: t.replace(".1.12.0.", ".1.10.0.", 1), "names version 1.10.0"),
    ("version", lambda t: t.split("\n", 1)[1], "Schema header not found"),
    ("installer", lambda t: t.replace("aka.ms", "example.com", 1), "is not the $id of the installer 1.12.0"),
])
def test_the_header_check_finds_each_planted_fault(written, kind, edit, expected):
    release, _, winget = written
    text = open(os.path.join(release, winget[kind][0]), encoding="utf-8").read()
    assert expected in (header_problem(edit(text)) or "")


def scoop_hash(text, basename):
    """The hash Scoop's lib/autoupdate.ps1 (find_hash_in_textfile) takes
    from a hash file given without a regex: a file that is only a hash;
    else the first hash before or after the zip's name; else a metalink
    hash. -match ignores case; format_hash lowers it and takes 64 digits
    as SHA-256."""
    name = re.escape(basename)
    found = re.search(r"^\s*([a-fA-F0-9]+)\s*$", text, re.I)
    digest = found.group(1) if found else ""
    if not digest:
        found = re.search(r"([a-fA-F0-9]{32,128})[\x20\t]+.*" + name + r"(?:\s|$)|" + name +
                          r"[\x20\t]+.*?([a-fA-F0-9]{32,128})", text, re.I)
        digest = (found.group(1) or "") if found else ""
        found = re.search(r"<hash[^>]+>([a-fA-F0-9]{64})", text, re.I)
        digest = found.group(1) if found else digest
    digest = digest.lower()
    return digest if len(digest) == 64 else ""


def test_scoops_autoupdate_reads_each_published_sha256_as_the_zips(release):
    for system in ("win32", "win64"):
        name = files.zip_name(version, system)
        text = open(os.path.join(release, name + ".sha256"), encoding="utf-8").read()
        assert scoop_hash(text, name) == hashlib.sha256(open(os.path.join(release, name), "rb").read()).hexdigest()


def spoil_byte(path):
    data = bytearray(open(path, "rb").read())
    data[len(data) // 2] ^= 0xff
    open(path, "wb").write(bytes(data))


@pytest.mark.parametrize("system, spoil", [
    ("win32", spoil_byte),
    ("win64", spoil_byte),
    ("win64", lambda path: os.remove(path + ".sha256")),
])
def test_a_zip_that_does_not_match_its_sha256_is_refused_naming_it_with_nothing_written(release, system, spoil):
    name = files.zip_name(version, system)
    spoil(os.path.join(release, name))
    before = sorted(os.listdir(release))
    with pytest.raises(Refused, match=re.escape(name)):
        manifests.write(release, version, repository, date)
    assert sorted(os.listdir(release)) == before
