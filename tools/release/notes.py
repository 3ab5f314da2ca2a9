"""The release's text: the changelog's section for its version, then what
to run for exactly that release, the README's rebuild recipe among it."""
import os
import re

from .files import scoop_name, systems, winget_zip_name, zip_name
from .project import Refused, parser, repository as parse_repository, top


def section(version):
    """The changelog section's date (None without one) and its text."""
    heading = f"## [{version}]"
    lines, date, inside = [], None, False
    with open(os.path.join(top, "CHANGELOG.md"), encoding="utf-8") as changelog:
        for line in changelog.read().splitlines():
            if line.startswith("## "):
                if inside:
                    break
                inside = line.startswith(heading)
                if inside:
                    found = re.match(re.escape(heading) + r" - (\d{4}-\d{2}-\d{2})\s*$", line)
                    date = found.group(1) if found else None
                continue
            if inside and (lines or line.strip()):
                lines.append(line)
    if not inside and not lines:
        raise Refused(f'CHANGELOG.md has no section "{heading}"')
    while lines and not lines[-1].strip():
        lines.pop()
    return date, "\n".join(lines)


def dated(version):
    """The section's date, which a release must have."""
    date, _ = section(version)
    if not date:
        raise Refused(f'the heading "## [{version}]" of CHANGELOG.md has no date: '
                      f'write "## [{version}] - YYYY-MM-DD"')
    return date


def rebuild_recipe(repository, version):
    """The README's rebuild commands: the indented block that sets repo=,
    dedented, with this release's address and version."""
    with open(os.path.join(top, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    for block in re.findall(r"(?:^(?: {4,}\S.*)?\n)+", text, re.MULTILINE):
        if "repo=https://github.com/OWNER/REPO" not in block:
            continue
        lines = block.strip("\n").splitlines()
        indent = min(len(line) - len(line.lstrip(" ")) for line in lines if line.strip())
        block = "\n".join(line[indent:] for line in lines)
        block = block.replace("repo=https://github.com/OWNER/REPO", f"repo={repository}")
        return re.sub(r"version=[0-9][0-9.]*", f"version={version}", block)
    raise Refused("README.md has no rebuild recipe (an indented block with repo=https://github.com/OWNER/REPO)")


def signer_workflow():
    """The workflow that attests the release: the one file of
    .github/workflows that runs actions/attest."""
    folder = os.path.join(top, ".github", "workflows")
    found = []
    for name in sorted(os.listdir(folder)):
        if name.endswith((".yml", ".yaml")):
            with open(os.path.join(folder, name), encoding="utf-8") as file:
                if "actions/attest@" in file.read():
                    found.append(name)
    if len(found) != 1:
        raise Refused(f"not one workflow in .github/workflows attests the release: {found}")
    return f".github/workflows/{found[0]}"


def checks(version, repository):
    host, owner, name = parse_repository(repository)
    slug = f"{owner}/{name}"
    zips = [zip_name(version, system) for system in systems]

    def indent(lines):
        return "\n".join("    " + line for line in lines)

    # Scoop updates an app from the URL it was installed from
    # (libexec/scoop-update.ps1): the newest release's manifest, always.
    install = indent([f"scoop install {repository}/releases/latest/download/{scoop_name}"])
    pinned = indent([f"scoop install {repository}/releases/download/v{version}/{scoop_name}"])
    layout = f"manifests\\{owner[0].lower()}\\{owner}\\Untitled1\\{version}"
    winget_zip = winget_zip_name(version)
    winget = indent([f"Expand-Archive .\\{winget_zip} -DestinationPath Untitled1-winget",
                     f"winget install --manifest .\\Untitled1-winget\\{layout}"])
    hashes = indent(f"(Get-FileHash .\\{zip}).Hash -eq (-split (Get-Content .\\{zip}.sha256))[0]"
                    for zip in zips)
    # gh's manual: --signer-workflow [host/]<owner>/<repo>/<path>/<to>/<workflow>
    # and --source-ref pin the workflow and the git ref that made the file.
    attestations = indent(f"gh attestation verify {zip} --repo {slug} --signer-workflow "
                          f"{host}/{slug}/{signer_workflow()} --source-ref refs/tags/v{version}" for zip in zips)
    rebuild = indent(rebuild_recipe(repository, version).splitlines())
    return f"""### Install, check or rebuild it

With Scoop, in PowerShell; it checks the zip's SHA-256, puts `Untitled1`
on `PATH`, and `scoop update` later brings each newer release:

{install}

To install exactly this release instead (Scoop then keeps it at
{version}, since it updates from the manifest it installed from):

{pinned}

With winget, from this release's own manifests: once, as administrator,
`winget settings --enable LocalManifestFiles`; then download
`{winget_zip}` and, in its folder:

{winget}

Check a download in PowerShell, in the folder that holds the zip and its
`.sha256`. It must print `True`:

{hashes}

Check that this repository's CI workflow built them from this release's
tag, with the GitHub CLI, after `gh auth login` (gh asks for a login even
for a public repository):

{attestations}

Rebuild them byte for byte on Debian 12, as a user with `sudo`; it ends
with `OK` for both zips:

{rebuild}"""


def text(version, repository=None):
    """The changelog's section, and with REPOSITORY then this release's
    checks: the text of the release."""
    _, body = section(version)
    return body + (f"\n\n{checks(version, repository)}" if repository else "")


def main(args):
    """release-notes VERSION [REPOSITORY] | release-notes --date VERSION"""
    given = parser("release-notes", "Prints the release notes of VERSION, or with --date its date.")
    given.add_argument("--date", action="store_true", help="print the date of VERSION's changelog section")
    given.add_argument("VERSION")
    given.add_argument("REPOSITORY", nargs="?")
    ns = given.parse_args(args)
    if ns.date and ns.REPOSITORY:
        given.error("--date takes no REPOSITORY")
    print(dated(ns.VERSION) if ns.date else text(*[a for a in (ns.VERSION, ns.REPOSITORY) if a]))
