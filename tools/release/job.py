"""The release job's one step: what a release publishes, collected from
the linux job's packages, and the release's text."""
import os
import shutil

from . import manifests, notes, spdx
from .files import presets, record_name, spdx_name, zip_name
from .project import Refused, parser


def collect(packages, release, version, repository, notes_path, github_output=None):
    """Puts into RELEASE the two Windows zips, their .sha256 and the build
    record from PACKAGES (the linux job's artifact: a folder a preset, and
    the record), then the manifests and the SPDX document made from them;
    writes the release's text to NOTES_PATH. Where GITHUB_OUTPUT is given,
    names there, one a line, what the release's steps take: "publish",
    every file to publish and attest; "zips", the zips whose SBOM is
    "sbom", the SPDX document."""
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
        zips = [os.path.join(release, zip_name(version, system)) for system in presets]
        published = sorted(os.path.join(release, name) for name in os.listdir(release)
                           if os.path.isfile(os.path.join(release, name)))
        with open(github_output, "a", encoding="utf-8") as file:
            file.write(f"sbom={os.path.join(release, spdx_name(version))}\n")
            # A value of several lines, as GitHub's workflow commands take it.
            for key, paths in (("zips", zips), ("publish", published)):
                file.write(f"{key}<<EOF_{key}\n" + "".join(p + "\n" for p in paths) + f"EOF_{key}\n")
    for name in sorted(os.listdir(release)):
        print(f"collect-release: {name}" + (f" (and {layout}/)" if name == "manifests" else ""))


def main(args):
    """collect-release PACKAGES RELEASE VERSION REPOSITORY NOTES"""
    ns = parser("collect-release", "Fills RELEASE with what the release publishes, from the linux job's "
                "PACKAGES, and writes its notes to NOTES.",
                "PACKAGES", "RELEASE", "VERSION", "REPOSITORY", "NOTES").parse_args(args)
    collect(ns.PACKAGES, ns.RELEASE, ns.VERSION, ns.REPOSITORY, ns.NOTES,
            github_output=os.environ.get("GITHUB_OUTPUT"))
