"""The package managers' manifests of a release, from its own files:
Scoop's untitled1.json, and winget's three files (of manifest_version below)
in the layout of winget's community repository and as one zip."""
import json
import os
import tempfile

import yaml

from . import project
from .files import checked_zip, exe, scoop_name, systems, winget_zip_name, write_archive, zip_name


manifest_version = "1.12.0"
locale = "en-US"


def schema_header(manifest_type):
    """The comment ahead of the content that names the manifest's schema by
    its $id, of the same type and version as the manifest, which winget's
    validation of the community repository requires from manifest version
    1.10.0 on (winget-cli,
    src/AppInstallerCommonCore/Manifest/ManifestSchemaValidation.cpp)."""
    return f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{manifest_type}.{manifest_version}.schema.json"


class _Dumper(yaml.SafeDumper):
    """safe_dump's YAML, with multi-line text as a literal block."""


def _text(dumper, value):
    if "\n" not in value:
        return dumper.represent_str(value)
    # A block scalar cannot keep trailing blanks: they are cut.
    value = "\n".join(line.rstrip() for line in value.split("\n"))
    return dumper.represent_scalar("tag:yaml.org,2002:str", value, style="|")


_Dumper.add_representer(str, _text)


def yaml_text(fields):
    """The manifest as YAML, in the order of FIELDS, after the schema header
    of its ManifestType."""
    body = yaml.dump(fields, Dumper=_Dumper, sort_keys=False, allow_unicode=True, default_flow_style=False,
                     width=float("inf"))
    return schema_header(fields["ManifestType"]) + "\n" + body


def write(folder, version, repository, date):
    """Writes untitled1.json, manifests/<letter>/<Owner>/Untitled1/VERSION/
    and the winget zip into FOLDER, once every check has passed. The
    package identifier is <Owner>.Untitled1, after the repository's owner,
    who can claim it."""
    project.check_version(version)
    host, owner, _ = project.repository(repository)
    epoch = project.release_date(date)

    # Everything is read and checked before anything is written.
    zips = {facts["scoop"]: zip_name(version, system) for system, facts in systems.items()}
    hashes = {bits: checked_zip(folder, name)[0] for bits, name in zips.items()}
    download = f"{repository}/releases/download"
    urls = {bits: f"{download}/v{version}/{name}" for bits, name in zips.items()}
    # Scoop's architectures widest first.
    widest_first = [systems[s]["scoop"] for s in sorted(systems, key=lambda s: -systems[s]["pointer_size"])]
    description, licence_id = project.description(), project.licence()

    scoop = {
        "version": version,
        "description": description,
        "homepage": repository,
        "license": licence_id,
        "architecture": {bits: {"url": urls[bits], "hash": hashes[bits]} for bits in widest_first},
        "bin": exe,
        "checkver": {"github": repository},
        "autoupdate": {
            "architecture": {
                bits: {"url": f"{download}/v$version/" + zips[bits].replace(version, "$version")}
                for bits in widest_first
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
            # No ReleaseNotes: `winget show` prints a field as text, line by
            # line, and the release page it names is Markdown.
            "ReleaseNotesUrl": f"{repository}/releases/tag/v{version}",
            "ManifestType": "defaultLocale", "ManifestVersion": manifest_version},
        f"{identifier}.installer.yaml": {
            **common, "InstallerType": "zip", "NestedInstallerType": "portable",
            "NestedInstallerFiles": [{"RelativeFilePath": exe, "PortableCommandAlias": "untitled1"}],
            "ReleaseDate": date,
            "Installers": [{"Architecture": facts["winget"], "InstallerUrl": urls[facts["scoop"]],
                            "InstallerSha256": hashes[facts["scoop"]].upper()} for facts in systems.values()],
            "ManifestType": "installer", "ManifestVersion": manifest_version},
    }

    with open(os.path.join(folder, scoop_name), "w", encoding="utf-8", newline="\n") as file:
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
                    file.write(yaml_text(fields))
        write_archive(os.path.join(folder, winget_zip_name(version)), epoch, staging)
    return layout


def main(given, args):
    for name in ("FOLDER", "VERSION", "REPOSITORY", "DATE"):
        given.add_argument(name)
    ns = given.parse_args(args)
    layout = write(ns.FOLDER, ns.VERSION, ns.REPOSITORY, ns.DATE)
    print(f"package-manifests: wrote {scoop_name}, {layout}/ and {winget_zip_name(ns.VERSION)} in {ns.FOLDER}")
