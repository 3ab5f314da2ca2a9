"""The package managers' manifests of a release, from its own files:
Scoop's untitled1.json, and winget's three files (manifest schema 1.12.0)
in the layout of winget's community repository and as one zip."""
import json
import os
import tempfile

from . import notes, project
from .files import checked_zip, exe, systems, winget_zip_name, write_archive, zip_name
from .project import usage

manifest_version = "1.12.0"
locale = "en-US"


def schema_header(manifest_type):
    """The comment ahead of the content that names the manifest's schema by
    its $id, of the same type and version as the manifest, which winget's
    validation of the community repository requires from manifest version
    1.10.0 on (winget-cli,
    src/AppInstallerCommonCore/Manifest/ManifestSchemaValidation.cpp)."""
    return f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{manifest_type}.{manifest_version}.schema.json"


def yaml(fields):
    """A YAML mapping: each string double-quoted (a JSON string is a YAML
    one), a list of mappings as a block sequence, multi-line text as a
    literal block; first the schema header of its ManifestType."""
    out = [schema_header(fields["ManifestType"])]

    def emit(key, value, indent):
        pad = " " * indent
        if isinstance(value, list):
            out.append(f"{pad}{key}:")
            for item in value:
                for n, (k, v) in enumerate(item.items()):
                    start = len(out)
                    emit(k, v, indent + 2)
                    if n == 0:
                        out[start] = f"{pad}- {out[start][indent + 2:]}"
        elif "\n" in value:
            out.append(f"{pad}{key}: |-")
            out.extend(f"{pad}  {line}".rstrip() for line in value.split("\n"))
        else:
            out.append(f"{pad}{key}: {json.dumps(value, ensure_ascii=False)}")

    for key, value in fields.items():
        emit(key, value, 0)
    return "\n".join(out) + "\n"


def write(folder, version, repository, date):
    """Writes untitled1.json, manifests/<letter>/<Owner>/Untitled1/VERSION/
    and the winget zip into FOLDER, once every check has passed. The
    package identifier is <Owner>.Untitled1, after the repository's owner,
    who can claim it."""
    project.check_version(version)
    host, owner, _ = project.repository(repository)
    epoch = project.release_date(date)

    # Everything is read and checked before anything is written.
    zips = {bits: zip_name(version, system) for system, (bits, _) in systems.items()}
    hashes = {bits: checked_zip(folder, name)[0] for bits, name in zips.items()}
    download = f"{repository}/releases/download"
    urls = {bits: f"{download}/v{version}/{name}" for bits, name in zips.items()}
    description, licence_id, release_notes = project.description(), project.licence(), notes.section(version)[1]

    scoop = {
        "version": version,
        "description": description,
        "homepage": repository,
        "license": licence_id,
        "architecture": {bits: {"url": urls[bits], "hash": hashes[bits]} for bits in ("64bit", "32bit")},
        "bin": exe,
        "checkver": {"github": repository},
        "autoupdate": {
            "architecture": {
                bits: {"url": f"{download}/v$version/" + zips[bits].replace(version, "$version")}
                for bits in ("64bit", "32bit")
            },
            "hash": {"url": "$url.sha256"},
        },
    }

    identifier = f"{owner}.Untitled1"
    common = {"PackageIdentifier": identifier, "PackageVersion": version}
    winget = {
        f"{identifier}.yaml": {**common, "DefaultLocale": locale, "ManifestType": "version",
                               "ManifestVersion": manifest_version},
        f"{identifier}.locale.{locale}.yaml": {
            **common, "PackageLocale": locale, "Publisher": owner, "PublisherUrl": f"https://{host}/{owner}",
            "PackageName": "Untitled1", "PackageUrl": repository, "License": licence_id,
            "LicenseUrl": f"{repository}/blob/v{version}/LICENSE", "ShortDescription": description,
            "ReleaseNotes": release_notes, "ReleaseNotesUrl": f"{repository}/releases/tag/v{version}",
            "ManifestType": "defaultLocale", "ManifestVersion": manifest_version},
        f"{identifier}.installer.yaml": {
            **common, "InstallerType": "zip", "NestedInstallerType": "portable",
            "NestedInstallerFiles": [{"RelativeFilePath": exe, "PortableCommandAlias": "untitled1"}],
            "ReleaseDate": date,
            "Installers": [{"Architecture": arch, "InstallerUrl": urls[bits], "InstallerSha256": hashes[bits].upper()}
                           for bits, arch in (systems["win32"], systems["win64"])],
            "ManifestType": "installer", "ManifestVersion": manifest_version},
    }

    with open(os.path.join(folder, "untitled1.json"), "w", encoding="utf-8", newline="\n") as file:
        json.dump(scoop, file, indent=4, ensure_ascii=False)
        file.write("\n")
    layout = f"manifests/{identifier[0].lower()}/{owner}/Untitled1/{version}"
    # The zip from a folder of its own, so it holds the layout and nothing
    # else; dated the release's day, so the same release gives the same bytes.
    with tempfile.TemporaryDirectory() as staging:
        for base in (folder, staging):
            os.makedirs(os.path.join(base, layout), exist_ok=True)
            for name, fields in winget.items():
                with open(os.path.join(base, layout, name), "w", encoding="utf-8", newline="\n") as file:
                    file.write(yaml(fields))
        write_archive(os.path.join(folder, winget_zip_name(version)), epoch, staging)
    return layout


def main(args):
    """package-manifests FOLDER VERSION REPOSITORY DATE"""
    if len(args) != 4:
        usage("package-manifests FOLDER VERSION REPOSITORY DATE")
    layout = write(*args)
    print(f"package-manifests: wrote untitled1.json, {layout}/ and {winget_zip_name(args[1])} in {args[0]}")
