"""The release job's one step: what a release publishes, collected from
the linux job's packages, and the release's text."""
import os
import shutil

from . import manifests, notes, spdx
from .files import presets, record_name, spdx_name, zip_name
from .project import Refused, usage


def collect(packages, release, version, repository, notes_path, github_output=None):
    """Puts into RELEASE the two Windows zips, their .sha256 and the build
    record from PACKAGES (the linux job's artifact: a folder a preset, and
    the record), then the manifests and the SPDX document made from them;
    writes the release's text to NOTES_PATH; names the SPDX document as
    "sbom" in GITHUB_OUTPUT where that is given."""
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
        with open(github_output, "a", encoding="utf-8") as file:
            file.write(f"sbom={os.path.join(release, spdx_name(version))}\n")
    for name in sorted(os.listdir(release)):
        print(f"collect-release: {name}" + (f" (and {layout}/)" if name == "manifests" else ""))


def main(args):
    """collect-release PACKAGES RELEASE VERSION REPOSITORY NOTES"""
    if len(args) != 5:
        usage("collect-release PACKAGES RELEASE VERSION REPOSITORY NOTES")
    collect(*args, github_output=os.environ.get("GITHUB_OUTPUT"))
