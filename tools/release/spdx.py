"""The release's SPDX 2.3 document, from its own files: a package for each
zip, with its SHA-256, download address and verification code; every file
in each, the exe among them, with its SHA-1 and SHA-256; the Debian
packages each exe is statically linked with, as its notices name them,
with their versions and licences; and the build record's toolchain as
build tools of both exes. Its creation time is the release date at
midnight UTC and its namespace its own release address, so the same
release gives the same bytes."""
import hashlib
import io
import json
import os
import re
import urllib.parse
import zipfile

from . import notices, project
from .files import build_tools, checked_zip, exe, notices_name, spdx_name, systems, zip_name
from .project import Refused


def spdx_id(*words):
    return "SPDXRef-" + "-".join(re.sub(r"[^A-Za-z0-9.]+", "-", word) for word in words)


def read_zip(folder, name):
    """The zip's SHA-256, once it matches its .sha256, its members' bytes
    by name, and its notices' packages."""
    digest, data = checked_zip(folder, name)
    archive = zipfile.ZipFile(io.BytesIO(data))
    members = {member: archive.read(member) for member in sorted(archive.namelist())}
    if notices_name not in members:
        raise Refused(f"{name}: '{notices_name}'")
    return digest, members, notices.read(members[notices_name].decode("utf-8"))


def purl(name, version):
    def quote(text):
        return urllib.parse.quote(text, safe="")
    return f"pkg:deb/debian/{quote(name)}@{quote(version)}"


def document(folder, version, repository, date):
    """The document, as a dict, once every check has passed."""
    project.repository(repository)
    project.release_date(date)
    copyright_line = project.copyright_line()
    download = f"{repository}/releases/download/v{version}"
    name_of_document = spdx_name(version)

    packages, files, relationships, extracted = [], [], [], {}
    tools = build_tools(folder, version)
    exe_ids = []
    for system in systems:
        name = zip_name(version, system)
        digest, members, parts = read_zip(folder, name)
        zip_id, exe_id = spdx_id("Package", name), spdx_id("File", system, exe)
        licences = sorted({"MIT"} | {part["Licence"] for part in parts})
        concluded = " AND ".join(f"({item})" if " " in item else item for item in licences)
        # Every file of the zip, so the package's files are analysed: its
        # verification code is the SHA-1 of its files' sorted SHA-1s.
        sha1s = {member: hashlib.sha1(data).hexdigest() for member, data in members.items()}
        member_ids = [spdx_id("File", system, member) for member in members]
        packages.append({
            "SPDXID": zip_id, "name": name, "versionInfo": version, "packageFileName": name,
            "downloadLocation": f"{download}/{name}", "filesAnalyzed": True,
            "packageVerificationCode": {"packageVerificationCodeValue":
                                        hashlib.sha1("".join(sorted(sha1s.values())).encode()).hexdigest()},
            "checksums": [{"algorithm": "SHA256", "checksumValue": digest}],
            "primaryPackagePurpose": "ARCHIVE", "licenseConcluded": concluded, "licenseDeclared": "MIT",
            "copyrightText": copyright_line, "hasFiles": member_ids})
        relationships.append(("SPDXRef-DOCUMENT", "DESCRIBES", zip_id))
        for member, member_id in zip(members, member_ids):
            program = member == exe
            files.append({
                "SPDXID": member_id, "fileName": f"./{member}", "fileTypes": ["BINARY" if program else "TEXT"],
                "checksums": [{"algorithm": "SHA1", "checksumValue": sha1s[member]},
                              {"algorithm": "SHA256", "checksumValue": hashlib.sha256(members[member]).hexdigest()}],
                "licenseConcluded": concluded if program else "MIT" if member != notices_name else "NOASSERTION",
                "copyrightText": copyright_line if member != notices_name else "NOASSERTION"})
            relationships.append((zip_id, "CONTAINS", member_id))
        for part in parts:
            part_id = spdx_id("deb", part["Package"])
            if not any(p["SPDXID"] == part_id for p in packages):
                packages.append({
                    "SPDXID": part_id, "name": part["Package"], "versionInfo": part["Version"],
                    "supplier": "Organization: Debian", "downloadLocation": "NOASSERTION",
                    "filesAnalyzed": False, "licenseConcluded": part["Licence"],
                    "licenseDeclared": part["Licence"], "copyrightText": "NOASSERTION",
                    "comment": f"Statically linked: {', '.join(part['Parts'])}",
                    "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                                      "referenceLocator": purl(part["Package"], part["Version"])}]})
            relationships.append((exe_id, "STATIC_LINK", part_id))
            # A licence without an SPDX id carries its text: the package's
            # copyright file, from the notices.
            for ref in re.findall(r"LicenseRef-[A-Za-z0-9.-]+", part["Licence"]):
                extracted[ref] = part["text"]
        exe_ids.append(exe_id)
    for name, tool_version in tools:
        tool_id = spdx_id("tool", name)
        packages.append({
            "SPDXID": tool_id, "name": name, "versionInfo": tool_version, "supplier": "Organization: Debian",
            "downloadLocation": "NOASSERTION", "filesAnalyzed": False, "licenseConcluded": "NOASSERTION",
            "licenseDeclared": "NOASSERTION", "copyrightText": "NOASSERTION", "primaryPackagePurpose": "APPLICATION",
            "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                              "referenceLocator": purl(name, tool_version)}]})
        relationships.extend((tool_id, "BUILD_TOOL_OF", exe_id) for exe_id in exe_ids)

    spdx = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"Untitled1-{version}",
        "documentNamespace": f"{download}/{name_of_document}",
        "creationInfo": {"created": f"{date}T00:00:00Z", "creators": [f"Tool: Untitled1-tools-spdx-document-{version}"]},
        "packages": packages,
        "files": files,
        "relationships": [{"spdxElementId": a, "relationshipType": kind, "relatedSpdxElement": b}
                          for a, kind, b in relationships],
    }
    if extracted:
        spdx["hasExtractedLicensingInfos"] = [{"licenseId": ref, "extractedText": text}
                                              for ref, text in sorted(extracted.items())]
    return spdx


def write(folder, version, repository, date):
    spdx = document(folder, version, repository, date)
    with open(os.path.join(folder, spdx_name(version)), "w", encoding="utf-8", newline="\n") as file:
        json.dump(spdx, file, indent=2, ensure_ascii=False)
        file.write("\n")


def main(given, args):
    for name in ("FOLDER", "VERSION", "REPOSITORY", "DATE"):
        given.add_argument(name)
    ns = given.parse_args(args)
    write(ns.FOLDER, ns.VERSION, ns.REPOSITORY, ns.DATE)
    print(f"spdx-document: wrote {spdx_name(ns.VERSION)} in {ns.FOLDER}")
