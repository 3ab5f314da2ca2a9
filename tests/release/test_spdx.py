"""The release's SPDX document, checked as SPDX 2.3 and gh's SBOM
attestation take it."""
import hashlib
import io
import json
import os
import re
import subprocess
import zipfile

import pytest

from conftest import date, installed_version, pe_machine, make_release, part, repository, validate, version
from release import files, spdx


def required_field_problems(doc):
    """What SPDX 2.3's JSON schema (tests/data/schemas) refuses, and the
    SPDX 2.3's rules that the schema leaves out: the document's
    version, data licence (CC0-1.0), SPDXRef-DOCUMENT and namespace (an
    absolute URI without #); creation information with creators and a UTC
    time YYYY-MM-DDThh:mm:ssZ; a verification code for each package whose
    files are analysed; a SHA-1 for each file; ids of SPDXRef- and
    letters, digits, dots and hyphens, each defined once; relationships
    between defined elements; and the text of each LicenseRef- that an
    expression names."""
    bad = validate(doc, "spdx-2.3.schema.json")

    def need(ok, message):
        if not ok:
            bad.append(message)
    need(doc.get("spdxVersion") == "SPDX-2.3", "spdxVersion")
    need(doc.get("dataLicense") == "CC0-1.0", "dataLicense")
    need(doc.get("SPDXID") == "SPDXRef-DOCUMENT", "document SPDXID")
    need(doc.get("name"), "document name")
    need(re.fullmatch(r"https?://[^\s#]+", doc.get("documentNamespace", "")), "documentNamespace")
    info = doc.get("creationInfo", {})
    need(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", info.get("created", "")), "created")
    need(info.get("creators") and all(re.match(r"(Tool|Organization|Person): \S", c) for c in info["creators"]),
         "creators")
    defined = {"SPDXRef-DOCUMENT"}
    for p in doc.get("packages", []):
        need(p.get("filesAnalyzed") is False or "packageVerificationCode" in p, f"{p['SPDXID']}: verification code")
        defined.add(p["SPDXID"])
    for f in doc.get("files", []):
        need(any(c["algorithm"] == "SHA1" for c in f.get("checksums", [])), f"file {f}")
        defined.add(f["SPDXID"])
    need(all(re.fullmatch(r"SPDXRef-[A-Za-z0-9.-]+", i) for i in defined), "an id that is no SPDX id")
    need(len(defined) == len(doc["packages"]) + len(doc["files"]) + 1, "an SPDX id used twice")
    for p in doc["packages"]:
        need(all(f in defined for f in p.get("hasFiles", [])), f"{p['SPDXID']}: hasFiles undefined")
    for r in doc.get("relationships", []):
        need(r.get("relationshipType") and r.get("spdxElementId") in defined and r.get("relatedSpdxElement") in defined,
             f"relationship {r}")
    need(any(r["relationshipType"] == "DESCRIBES" for r in doc["relationships"]), "the document describes nothing")
    refs = {ref for p in doc["packages"] + doc["files"] for key in ("licenseConcluded", "licenseDeclared")
            for ref in re.findall(r"LicenseRef-[A-Za-z0-9.-]+", p.get(key, ""))}
    extracted = {e["licenseId"] for e in doc.get("hasExtractedLicensingInfos", []) if e.get("extractedText")}
    need(refs <= extracted, f"LicenseRefs without their text: {sorted(refs - extracted)}")
    return bad


@pytest.mark.parametrize("spoil, expected", [
    (lambda d: d.pop("creationInfo"), "(top): 'creationInfo' is a required property"),
    (lambda d: d["packages"][0].pop("downloadLocation"), "packages/0: 'downloadLocation' is a required property"),
    (lambda d: d["files"][0]["checksums"][0].update(algorithm="SHA-1"), "files/0/checksums/0/algorithm: "),
    (lambda d: d["relationships"][0].update(relationshipType="LINKS"), "relationships/0/relationshipType: "),
    (lambda d: d.update(dataLicense="MIT"), "dataLicense"),
    (lambda d: d.update(documentNamespace="https://example.com/a#b"), "documentNamespace"),
    (lambda d: d["files"][1].update(SPDXID=d["files"][0]["SPDXID"]), "an SPDX id used twice"),
])
def test_the_checks_refuse_a_planted_fault(release, spoil, expected):
    doc = spdx.document(release, version, repository, date)
    spoil(doc)
    assert any(problem.startswith(expected) for problem in required_field_problems(doc)), required_field_problems(doc)


def test_the_document_has_every_required_field_and_is_the_same_bytes_again(release, tmp_path):
    spdx.write(release, version, repository, date)
    path = os.path.join(release, files.spdx_name(version))
    assert required_field_problems(json.load(open(path))) == []
    # As gh's SBOM attestation takes it: JSON of at most 16 MB with
    # spdxVersion and SPDXID (actions/attest, src/sbom.ts).
    assert os.path.getsize(path) <= 16 * 1024 * 1024
    again = str(tmp_path / "again")
    os.makedirs(again)
    for name in os.listdir(release):
        if name != files.spdx_name(version):
            open(os.path.join(again, name), "wb").write(open(os.path.join(release, name), "rb").read())
    spdx.write(again, version, repository, date)
    assert open(os.path.join(again, files.spdx_name(version)), "rb").read() == open(path, "rb").read()


def test_a_licence_without_an_spdx_id_carries_its_copyright_text_whole(tmp_path):
    text = "Example licence\n\nCopyright 2026 Example\n" + "=" * 72 + "\nkeep: this line\n"
    folder = make_release(str(tmp_path / "release"), [
        part("libexample-dev", "LicenseRef-libexample-dev", ["libexample.a"], text),
        part("mingw-w64-i686-dev", "ZPL-2.1", ["crt2.o"], "Zope Public License\n", "mingw-w64"),
    ])
    doc = spdx.document(folder, version, repository, date)
    assert doc["hasExtractedLicensingInfos"] == [{"licenseId": "LicenseRef-libexample-dev",
                                                  "extractedText": text.rstrip()}]
    assert required_field_problems(doc) == []


def test_every_file_of_each_zip_is_in_the_document_with_its_checksums_address_and_licence(release, tmp_path):
    doc = spdx.document(release, version, repository, date)
    files_by_id = {f["SPDXID"]: f for f in doc["files"]}
    for system in files.systems:
        name = files.zip_name(version, system)
        data = open(os.path.join(release, name), "rb").read()
        package = [p for p in doc["packages"] if p["name"] == name]
        assert len(package) == 1
        assert package[0]["checksums"] == [{"algorithm": "SHA256", "checksumValue": hashlib.sha256(data).hexdigest()}]
        archive = zipfile.ZipFile(io.BytesIO(data))
        contained = [files_by_id[i] for i in package[0]["hasFiles"]]
        assert sorted(f["fileName"] for f in contained) == sorted("./" + n for n in archive.namelist())
        for f in contained:
            assert f["checksums"][1]["checksumValue"] == hashlib.sha256(archive.read(f["fileName"][2:])).hexdigest()
        # SPDX 2.3's verification code (its clause 7.9), worked out apart
        # from the code under test: the zip unpacked, each file's SHA-1 by
        # coreutils' sha1sum, sorted, run together and hashed again.
        unpacked = tmp_path / system
        archive.extractall(unpacked)
        code = subprocess.run("find . -type f -exec sha1sum {} + | cut -c1-40 | LC_ALL=C sort | tr -d '\\n' | sha1sum",
                              shell=True, cwd=unpacked, capture_output=True, text=True)
        assert code.returncode == 0, code.stderr
        assert package[0]["packageVerificationCode"]["packageVerificationCodeValue"] == code.stdout.split()[0]
        # Where the release publishes the zip: GitHub's address of a
        # release's file, releases/download/TAG/NAME.
        assert package[0]["downloadLocation"] == f"https://github.com/example/untitled1/releases/download/v{version}/{name}"
        # The exe's licence: its own and those of the runtime parts linked
        # into it (the fixture's two), as one expression.
        exe_entry = next(f for f in contained if f["fileName"] == "./Untitled1.exe")
        assert exe_entry["licenseConcluded"] == "(GPL-3.0-or-later WITH GCC-exception-3.1) AND MIT AND ZPL-2.1"
        # Linked statically with each runtime package the notices name.
        linked = sorted(r["relatedSpdxElement"] for r in doc["relationships"]
                        if r["spdxElementId"] == exe_entry["SPDXID"] and r["relationshipType"] == "STATIC_LINK")
        assert linked == ["SPDXRef-deb-g-mingw-w64-i686-win32", "SPDXRef-deb-mingw-w64-i686-dev"]
        # The notices are other people's words: no copyright or licence of
        # the project's is claimed for them; the documents are the project's.
        texts = {f["fileName"]: (f["licenseConcluded"], f["copyrightText"]) for f in contained}
        assert texts["./THIRD-PARTY-NOTICES.txt"] == ("NOASSERTION", "NOASSERTION")
        assert texts["./LICENSE.txt"] == ("MIT", "Copyright (c) 2026 the Untitled1 authors")


@pytest.mark.packages
def test_each_exe_is_linked_with_its_runtime_packages_and_built_by_the_recorded_toolchain(built_release):
    doc = spdx.document(built_release, version, repository, date)
    packages = {p["SPDXID"]: p for p in doc["packages"]}
    by_id = {f["SPDXID"]: f for f in doc["files"]}
    related = [(r["spdxElementId"], r["relationshipType"], r["relatedSpdxElement"]) for r in doc["relationships"]]
    # Debian's name for each machine's MinGW-w64 toolchain.
    debian_arch = {"i386": "i686", "AMD64": "x86-64"}
    seen = []
    # From each zip's package to the exe it holds, whose machine its own
    # PE header gives: its runtime and its toolchain are that machine's.
    for zip_package in (p for p in doc["packages"] if p["name"].endswith(".zip") and "hasFiles" in p):
        exe_id = next(i for i in zip_package["hasFiles"] if by_id[i]["fileName"] == f"./{files.exe}")
        data = zipfile.ZipFile(os.path.join(built_release, zip_package["name"])).read(files.exe)
        assert by_id[exe_id]["checksums"][1]["checksumValue"] == hashlib.sha256(data).hexdigest()
        machine = pe_machine(data)
        seen.append(machine)
        arch = debian_arch[machine]
        linked = sorted(packages[b]["name"] for a, kind, b in related if a == exe_id and kind == "STATIC_LINK")
        assert linked == sorted([f"g++-mingw-w64-{arch}-win32", f"gcc-mingw-w64-{arch}-win32", f"mingw-w64-{arch}-dev"])
        tools = [packages[a]["name"] for a, kind, b in related if b == exe_id and kind == "BUILD_TOOL_OF"]
        assert {f"g++-mingw-w64-{arch}-win32", f"binutils-mingw-w64-{arch}", "cmake"} <= set(tools)
    assert sorted(seen) == ["AMD64", "i386"]
    for p in doc["packages"]:
        if p.get("supplier") == "Organization: Debian":
            assert p["versionInfo"] == installed_version(p["name"]), p["name"]
