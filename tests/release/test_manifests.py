"""Scoop's and winget's manifests of a release, checked as each package
manager reads them."""
import copy
import glob
import hashlib
import json
import os
import re
import zipfile

import pytest
import yaml

import conftest
from conftest import date, repository, validate, version
from release import files, manifests, notes
from release.project import Refused

download = f"{repository}/releases/download/v{version}/"


@pytest.fixture
def written(release):
    manifests.write(release, version, repository, date)
    scoop = json.load(open(os.path.join(release, files.scoop_name)))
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


def test_an_owner_with_capitals_keeps_them_in_wingets_layout_and_identifier(release):
    # winget-pkgs' layout: manifests/<first letter, lower case>/<Publisher
    # segment as the identifier spells it>/<Package>/<version>/ (its
    # README), here for the owner Example-Org, written out by hand.
    layout = manifests.write(release, version, "https://github.com/Example-Org/Untitled1", date)
    assert layout == f"manifests/e/Example-Org/Untitled1/{version}"
    names = sorted(os.listdir(os.path.join(release, layout)))
    assert names == ["Example-Org.Untitled1.installer.yaml", "Example-Org.Untitled1.locale.en-US.yaml",
                     "Example-Org.Untitled1.yaml"]
    packed = zipfile.ZipFile(os.path.join(release, files.winget_zip_name(version))).namelist()
    assert sorted(packed) == [f"{layout}/{name}" for name in names]


# winget's manifest version, as the module writes it (its one place), and
# each manifest type's schema of that version (tests/data/schemas): a
# version whose schemas are not there fails here.
schema_version = manifests.manifest_version
winget_schemas = {kind: f"winget.manifest.{kind}.{schema_version}.json"
                  for kind in ("version", "installer", "defaultLocale")}


def test_scoops_schema_takes_the_manifest(written):
    _, scoop, _ = written
    assert validate(scoop, "scoop.schema.json") == []
    # Beyond the schema: what Scoop's updater reads (lib/autoupdate.ps1):
    # each URL with $version in it, the hash beside it at $url.sha256.
    assert scoop["version"] == version and set(scoop["architecture"]) == {"32bit", "64bit"}
    assert all("$version" in entry["url"] for entry in scoop["autoupdate"]["architecture"].values())
    assert scoop["autoupdate"]["hash"] == {"url": "$url.sha256"}


def test_wingets_schemas_take_each_file_in_the_community_layout(written):
    _, _, winget = written
    assert sorted(winget) == sorted(winget_schemas)
    for kind, (_, data) in winget.items():
        assert validate(data, winget_schemas[kind]) == [], kind
    # Beyond the schemas: the community repository's layout,
    # manifests/<first letter>/<identifier's segments>/<version>/, with the
    # file names winget's own tools give (winget-pkgs' README and
    # wingetcreate), one identifier and version throughout, and both
    # widths' installers.
    identifier = winget["version"][1]["PackageIdentifier"]
    layout = f"manifests/{identifier[0].lower()}/{'/'.join(identifier.split('.'))}/{version}/"
    names = {"version": f"{identifier}.yaml", "installer": f"{identifier}.installer.yaml",
             "defaultLocale": f"{identifier}.locale.{winget['version'][1]['DefaultLocale']}.yaml"}
    for kind, (path, data) in winget.items():
        assert path == layout + names[kind]
        assert (data["PackageIdentifier"], data["PackageVersion"]) == (identifier, version), kind
    assert winget["defaultLocale"][1]["PackageLocale"] == winget["version"][1]["DefaultLocale"]
    installer = winget["installer"][1]
    assert sorted(e["Architecture"] for e in installer["Installers"]) == ["x64", "x86"]
    # The zip holds the exe itself, which winget puts on PATH.
    assert (installer["InstallerType"], installer["NestedInstallerType"]) == ("zip", "portable")


def plain_text_problems(fields):
    """What `winget show` would print wrong of the locale manifest FIELDS:
    it prints each field as text, line by line, in a console (winget-cli,
    src/AppInstallerCLICore/Workflows/ShowFlow.cpp), so Markdown marks show
    as they are, and a word that points elsewhere in a text ("below",
    "above") points at nothing."""
    found = []
    for name, value in fields.items():
        for mark in (r"^#+ ", r"`", r"\]\(", r"\*\*", r"\bbelow\b", r"\babove\b"):
            if isinstance(value, str) and re.search(mark, value, re.M):
                found.append(f"{name}: {mark}")
    return found


def test_every_field_that_winget_show_prints_is_plain_text(written):
    _, _, winget = written
    fields = winget["defaultLocale"][1]
    assert fields["ReleaseNotesUrl"] == f"{repository}/releases/tag/v{version}"
    assert plain_text_problems(fields) == []
    # The changelog's section, as the release page has it, would not be.
    assert plain_text_problems({**fields, "ReleaseNotes": notes.published_section(version, repository)})


def scoop_architecture(manifest, machine, build):
    """The architecture Scoop installs from MANIFEST on MACHINE of BUILD:
    its default is 64bit on 64-bit Windows on x64 and arm64 on Arm64
    (lib/core.ps1, Get-DefaultArchitecture); there a manifest whose text
    names no arm64 falls back to 64bit from build 22000 (Windows 11) and to
    32bit before it, and an architecture counts only with a url
    (lib/manifest.ps1, Get-SupportedArchitecture)."""
    architecture = "64bit" if machine == "x64" else "arm64"
    if architecture == "arm64" and not re.search(r"['\"]arm64['\"]", json.dumps(manifest)):
        architecture = "64bit" if build >= 22000 else "32bit"
    return architecture if manifest["architecture"].get(architecture, {}).get("url") else None


def winget_architecture(installers, machine):
    """The installer architecture winget takes from INSTALLERS on MACHINE:
    the first it has of the machine's applicable architectures in order
    (winget-cli, src/AppInstallerCommonCore/Architecture.cpp,
    GetApplicableArchitectures): on arm64, arm64, arm, then x64 where the
    machine runs x64 code (Windows 11), then x86; on x64, x64 then x86."""
    order = {"arm64-windows11": ["arm64", "arm", "x64", "x86"], "x64": ["x64", "x86"]}[machine]
    return next((arch for arch in order if arch in installers), None)


def shipped_systems_tested_on(image):
    """The systems whose zip the workflow's shipped job tests on the runner
    IMAGE: each matrix entry's preset tests the package in the folder that
    its UNTITLED1_SHIPPED_PACKAGE_DIR names (CMakePresets.json), which is
    the preset of a zip's system (release-names.json)."""
    with open(os.path.join(conftest.source_dir, ".github", "workflows", "ci.yml"), encoding="utf-8") as file:
        entries = yaml.safe_load(file)["jobs"]["shipped"]["strategy"]["matrix"]["include"]
    with open(os.path.join(conftest.source_dir, "CMakePresets.json"), encoding="utf-8") as file:
        configure = {p["name"]: p for p in json.load(file)["configurePresets"]}
    by_preset = {preset: system for system, preset in files.presets.items()}
    folder = "${sourceDir}/build/"
    tested = set()
    for entry in entries:
        if entry["image"] == image:
            package_dir = configure[entry["preset"]]["cacheVariables"]["UNTITLED1_SHIPPED_PACKAGE_DIR"]
            tested.add(by_preset[package_dir.removeprefix(folder)])
    return tested


# The runner images that stand for each machine the managers know: Windows
# 11 on Arm64 (build 26200, actions/runner-images'
# images/windows/Windows11-Arm64-Readme.md) and 64-bit Windows on x64.
machines = {"windows-11-arm": ("arm64-windows11", 26200), "windows-2025": ("x64", 26100)}


@pytest.mark.parametrize("image", machines)
def test_the_zip_that_scoop_and_winget_install_on_each_machine_is_tested_there(written, image):
    _, scoop, winget = written
    machine, build = machines[image]
    installers = {e["Architecture"]: e["InstallerUrl"] for e in winget["installer"][1]["Installers"]}
    scoop_picks = scoop_architecture(scoop, machine, build)
    winget_picks = winget_architecture(installers, machine)
    tested = shipped_systems_tested_on(image)
    # The zip an entry downloads, by its URL: an arm64 entry would name one
    # of these too.
    def system_of(url):
        return next(system for system in files.systems if url.endswith("/" + files.zip_name(version, system)))
    picked = {"Scoop": system_of(scoop["architecture"][scoop_picks]["url"]),
              "winget": system_of(installers[winget_picks])}
    assert {who: system for who, system in picked.items() if system not in tested} == {}, (image, tested)


@pytest.mark.parametrize("architectures, machine, build, picked", [
    ({"32bit": "a", "64bit": "b"}, "arm64-windows11", 26200, "64bit"),
    ({"32bit": "a", "64bit": "b"}, "arm64-windows11", 19041, "32bit"),
    ({"32bit": "a", "64bit": "b", "arm64": "c"}, "arm64-windows11", 19041, "arm64"),
    ({"32bit": "a"}, "arm64-windows11", 26200, None),
    ({"32bit": "a", "64bit": "b"}, "x64", 26100, "64bit"),
    ({"32bit": "a"}, "x64", 26100, None),
])
def test_the_model_of_scoop_takes_what_scoop_takes(architectures, machine, build, picked):
    manifest = {"architecture": {arch: {"url": url} for arch, url in architectures.items()}}
    assert scoop_architecture(manifest, machine, build) == picked


@pytest.mark.parametrize("installers, machine, picked", [
    (["x86", "x64"], "arm64-windows11", "x64"),
    (["x86", "x64", "arm64"], "arm64-windows11", "arm64"),
    (["x86"], "arm64-windows11", "x86"),
    (["x86", "x64"], "x64", "x64"),
    (["arm64"], "x64", None),
])
def test_the_model_of_winget_takes_what_winget_takes(installers, machine, picked):
    assert winget_architecture(installers, machine) == picked


@pytest.mark.parametrize("schema, spoil, where", [
    ("scoop.schema.json", lambda m: m.pop("version"), "(top)"),
    ("scoop.schema.json", lambda m: m.update(license=["MIT"]), "license"),
    ("scoop.schema.json", lambda m: m["architecture"]["64bit"].update(hash="00"), "architecture/64bit/hash"),
    ("scoop.schema.json", lambda m: m.update(binaries=m["bin"]), "(top)"),
    (winget_schemas["version"], lambda m: m.pop("DefaultLocale"), "(top)"),
    (winget_schemas["installer"], lambda m: m["Installers"][0].update(InstallerSha256="xyz"),
     "Installers/0/InstallerSha256"),
    (winget_schemas["installer"], lambda m: m.update(ReleaseDate="16/12/2026"), "ReleaseDate"),
    (winget_schemas["defaultLocale"], lambda m: m.update(ShortDescription="ab"), "ShortDescription"),
    (winget_schemas["defaultLocale"], lambda m: m.update(PackageIdentifier="NoDot"), "PackageIdentifier"),
])
def test_each_schema_refuses_a_planted_fault(written, schema, spoil, where):
    _, scoop, winget = written
    kind = next((k for k, name in winget_schemas.items() if name == schema), None)
    data = copy.deepcopy(scoop if kind is None else winget[kind][1])
    spoil(data)
    assert any(problem.startswith(f"{where}: ") for problem in validate(data, schema)), validate(data, schema)


@pytest.mark.parametrize("value", [
    "0123456789" * 6 + "0123",          # a hash of digits alone: a number unless quoted
    "yes", "1.10", "null", "2026-12-16",  # what YAML would read as another type
    "a: b", "# no comment", "- no item", "'quoted'", '"quoted"', "ünïcödé",
    "line one\nline two\n\nline four", "text\nending in a line end\n", "blanks  \nat line ends ",
])
def test_every_value_reads_back_as_written(value):
    fields = {"ManifestType": "version", "Value": value}
    text = manifests.yaml_text(fields)
    # Trailing blanks of a multi-line value are cut; nothing else changes.
    expected = "\n".join(line.rstrip() for line in value.split("\n")) if "\n" in value else value
    assert yaml.safe_load(text) == {"ManifestType": "version", "Value": expected}
    assert header_problem(text.replace("ManifestType: version", f"ManifestType: version\nManifestVersion: {schema_version}")) \
        is None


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


def test_the_manifest_version_is_the_modules_alone(release, monkeypatch):
    # Another version set in the module: every file's field and header
    # follow it, and nothing else names one.
    monkeypatch.setattr(manifests, "manifest_version", "7.8.9")
    manifests.write(release, version, repository, date)
    paths = glob.glob(os.path.join(release, "manifests", "**", "*.yaml"), recursive=True)
    assert len(paths) == 3
    for path in paths:
        text = open(path, encoding="utf-8").read()
        assert yaml.safe_load(text)["ManifestVersion"] == "7.8.9", path
        assert ".7.8.9.schema.json" in text.splitlines()[0] and header_problem(text) is None, path
        assert schema_version not in text, path


def test_each_winget_file_has_the_schema_header_of_its_own_type_and_version(written):
    release, _, winget = written
    for path, _ in winget.values():
        assert header_problem(open(os.path.join(release, path), encoding="utf-8").read()) is None, path


@pytest.mark.parametrize("kind, edit, expected", [
    ("installer", lambda t: t.replace("manifest.installer.", "manifest.version.", 1), "names type version"),
    ("defaultLocale", lambda t: t.replace(f".{schema_version}.", ".9.9.9.", 1), "names version 9.9.9"),
    ("version", lambda t: t.split("\n", 1)[1], "Schema header not found"),
    ("installer", lambda t: t.replace("aka.ms", "example.com", 1), f"is not the $id of the installer {schema_version}"),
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


@pytest.mark.packages
def test_scoops_autoupdate_reads_each_sha256_that_cpack_writes_as_the_zips(built_release):
    # The .sha256 files as the build writes and the release publishes them,
    # read as Scoop's autoupdate reads a later release's.
    for system in files.systems:
        name = files.zip_name(version, system)
        text = open(os.path.join(built_release, name + ".sha256"), encoding="utf-8").read()
        assert scoop_hash(text, name) == hashlib.sha256(open(os.path.join(built_release, name), "rb").read()).hexdigest()


# Each manager's name of a Windows architecture, and the machine its
# installer must be built for: Scoop's schema.json ("32bit", "64bit" under
# "architecture") and winget's installer schema ("x86", "x64").
scoop_machines = {"32bit": "i386", "64bit": "AMD64"}
winget_machines = {"x86": "i386", "x64": "AMD64"}


@pytest.mark.packages
def test_each_architecture_that_a_manifest_names_downloads_an_exe_built_for_it(built_release):
    manifests.write(built_release, version, repository, date)
    scoop = json.load(open(os.path.join(built_release, files.scoop_name)))
    installer = next(yaml.safe_load(open(path, encoding="utf-8"))
                     for path in glob.glob(os.path.join(built_release, "manifests", "**", "*.installer.yaml"),
                                           recursive=True))

    def machine(url, exe):
        path, _ = asset(built_release, url)
        return conftest.pe_machine(zipfile.ZipFile(path).read(exe))

    scoop_got = {bits: machine(entry["url"], scoop["bin"]) for bits, entry in scoop["architecture"].items()}
    assert scoop_got == scoop_machines
    exe = installer["NestedInstallerFiles"][0]["RelativeFilePath"]
    winget_got = {entry["Architecture"]: machine(entry["InstallerUrl"], exe) for entry in installer["Installers"]}
    assert winget_got == winget_machines


def spoil_byte(path):
    data = bytearray(open(path, "rb").read())
    data[len(data) // 2] ^= 0xff
    open(path, "wb").write(bytes(data))


def sha256_of_another_file(path):
    digest = hashlib.sha256(open(path, "rb").read()).hexdigest()
    open(path + ".sha256", "w").write(f"{digest}  other.zip\n")


def without_the_exe(path):
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("README.txt", "Untitled1\r\n")
    conftest.write_sha256(path)


@pytest.mark.parametrize("system, spoil", [
    ("win32", spoil_byte),
    ("win64", spoil_byte),
    ("win64", lambda path: os.remove(path + ".sha256")),
    ("win32", sha256_of_another_file),
    ("win64", without_the_exe),
])
def test_a_zip_that_does_not_match_its_sha256_is_refused_naming_it_with_nothing_written(release, system, spoil):
    name = files.zip_name(version, system)
    spoil(os.path.join(release, name))
    before = sorted(os.listdir(release))
    with pytest.raises(Refused, match=re.escape(name)):
        manifests.write(release, version, repository, date)
    assert sorted(os.listdir(release)) == before
