"""The release's collect step: what a release publishes, collected from
the linux job's packages once they are the files both builds agreed on,
and the release's text."""
import os
import re
import shutil

from . import digests, manifests, notes, spdx
from .files import presets, record_name, spdx_name, zip_name
from .project import Refused


def version_key(text):
    found = re.fullmatch(r"v?([0-9]+)\.([0-9]+)\.([0-9]+)", text.strip())
    return tuple(int(part) for part in found.groups()) if found else None


def highest(version, tags):
    """Whether VERSION is above every other release's among TAGS (the
    repository's tags, v<version> each; other tags are not releases), by
    number, not by text: 1.0.10 is above 1.0.9. GitHub marks one release
    "Latest", and Scoop's manifest URL follows it."""
    mine = version_key(version)
    return all(key is None or key <= mine for key in map(version_key, tags))


def collect(packages, release, version, repository, notes_path, agreed, tags, github_output=None):
    """Puts into RELEASE the two Windows zips, their .sha256 and the build
    record from PACKAGES (the linux job's artifact: a folder a preset, and
    the record), each first checked against AGREED (NAME -> SHA-256, what
    the two builds agreed on), then the manifests and the SPDX document
    made from them; writes the release's text to NOTES_PATH. Where
    GITHUB_OUTPUT is given, names there what the later jobs take, each
    list in sha256sum's form: "digests", every file to publish (the files
    of RELEASE) with its SHA-256; "zip-digests", the zips, whose SBOM is
    "sbom", the SPDX document's name; "notes", the notes'; "latest", true
    only when VERSION is the highest among TAGS."""
    digests.check(digests.built(packages, version), agreed)
    date = notes.dated(version)
    os.makedirs(release, exist_ok=True)
    wanted = [os.path.join(preset, zip_name(version, system) + suffix)
              for system, preset in presets.items() for suffix in ("", ".sha256")] + [record_name(version)]
    for name in wanted:
        source = os.path.join(packages, name)
        if not os.path.isfile(source):
            raise Refused(f"{source}: no such file among the linux job's packages")
        shutil.copyfile(source, os.path.join(release, os.path.basename(name)))
    layout = manifests.write(release, version, repository, date)
    spdx.write(release, version, repository, date)
    with open(notes_path, "w", encoding="utf-8") as file:
        file.write(notes.text(version, repository) + "\n")
    if github_output:
        zips = [zip_name(version, system) for system in presets]
        published = sorted(name for name in os.listdir(release) if os.path.isfile(os.path.join(release, name)))
        every = digests.of({name: os.path.join(release, name) for name in published})
        outputs = {
            "sbom": spdx_name(version),
            "digests": digests.text(every),
            "zip-digests": digests.text({name: every[name] for name in zips}),
            "notes": digests.text({os.path.basename(notes_path): digests.sha256(notes_path)}),
            "latest": "true" if highest(version, tags) else "false",
        }
        for name, value in outputs.items():
            digests.write_output(github_output, name, value)
    for name in sorted(os.listdir(release)):
        print(f"collect-release: {name}" + (f" (and {layout}/)" if name == "manifests" else ""))


def main(given, args):
    for name in ("PACKAGES", "RELEASE", "VERSION", "REPOSITORY", "NOTES"):
        given.add_argument(name)
    given.add_argument("--agreed", required=True, metavar="LIST")
    given.add_argument("--tags", required=True, metavar="TAGS")
    ns = given.parse_args(args)
    try:
        with open(ns.tags, encoding="utf-8") as file:
            tags = file.read().split()
    except OSError as error:
        raise Refused(f"{ns.tags}: {error.strerror}") from None
    collect(ns.PACKAGES, ns.RELEASE, ns.VERSION, ns.REPOSITORY, ns.NOTES, digests.read(ns.agreed), tags,
            github_output=os.environ.get("GITHUB_OUTPUT"))
