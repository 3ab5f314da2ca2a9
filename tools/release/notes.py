"""The release's text, as GitHub shows a release's body: open, the
changelog's section for its version, which zip to take and every file of
the release; closed, what to run for exactly that release, the README's
rebuild recipe among it. Each paragraph is one line, since GitHub breaks
a release's lines where they break."""
import os
import re

from . import readme
from .files import (example_zip, exe, notices_name, record_name, scoop_name, spdx_name, systems, winget_zip_name,
                    zip_name)
from .project import Refused, repository as parse_repository, top


def sections(text):
    """CHANGELOG.md's TEXT as its parts, in order: the lines before the
    first section, then each "## " heading with its lines up to the next
    one, as (heading, lines). The one reading of the changelog's form."""
    parts, heading, lines = [], None, []
    for line in text.splitlines():
        if line.startswith("## "):
            parts.append((heading, lines))
            heading, lines = line, []
        else:
            lines.append(line)
    parts.append((heading, lines))
    return parts


def heading_of(heading, version):
    """Whether HEADING is VERSION's ("## [VERSION]", then anything after a
    space), and then its date, "## [VERSION] - YYYY-MM-DD" (else None)."""
    mine = f"## [{version}]"
    if heading is None or not (heading.rstrip() == mine or heading.startswith(mine + " ")):
        return False, None
    found = re.fullmatch(re.escape(mine) + r" - (\d{4}-\d{2}-\d{2})\s*", heading)
    return True, found.group(1) if found else None


def unreleased_hint(parts, version, release):
    """What to write instead of a section still headed [Unreleased]."""
    if not any(heading and heading.startswith("## [Unreleased]") for heading, _ in parts):
        return ""
    wanted = f"## [{version}] - YYYY-MM-DD" if release else f"## [{version}]"
    return (f'; its "## [Unreleased]" section is the coming release\'s: rename that heading "{wanted}"'
            + (", dated the day of the release" if release else ""))


def changelog():
    with open(os.path.join(top, "CHANGELOG.md"), encoding="utf-8") as file:
        return file.read()


def section(version, release=False):
    """The changelog section's date (None without one) and its text; a
    section that is missing or has no text is refused, naming it (and,
    where the coming release's is still headed [Unreleased], the heading
    to write instead; RELEASE: a dated one)."""
    heading = f"## [{version}]"
    parts = sections(changelog())
    for line, lines in parts:
        ours, date = heading_of(line, version)
        if ours:
            break
    else:
        raise Refused(f'CHANGELOG.md has no section "{heading}"' + unreleased_hint(parts, version, release))
    # Without the blank lines around it.
    lines = list(lines)
    while lines and not lines[0].strip():
        lines.pop(0)
    while lines and not lines[-1].strip():
        lines.pop()
    if not lines:
        raise Refused(f'the section "{heading}" of CHANGELOG.md is empty: write what the release changes')
    return date, "\n".join(lines)


def with_section(text, version, replacement):
    """TEXT, a changelog, with VERSION's section, from its heading to the
    next, replaced by REPLACEMENT (which holds its own heading, if any)."""
    out, found = [], 0
    for heading, lines in sections(text):
        if heading is not None and heading_of(heading, version)[0]:
            found += 1
            out.append(replacement.removesuffix("\n").split("\n") if replacement else [])
            continue
        out.append(([heading] if heading is not None else []) + lines)
    if found != 1:
        raise Refused(f'CHANGELOG.md has {found} sections "## [{version}]", not one')
    return "\n".join(line for part in out for line in part) + "\n"


def dated_text(text, version, date):
    """TEXT, a changelog, with VERSION's section dated DATE where it is not
    dated yet, as release day makes it."""
    out = []
    for heading, lines in sections(text):
        ours, when = heading_of(heading, version)
        out.append(([f"## [{version}] - {date}" if ours and not when else heading] if heading is not None else []) + lines)
    return "\n".join(line for part in out for line in part) + "\n"


def dated(version):
    """The section's date, which a release must have."""
    date, _ = section(version, release=True)
    if not date:
        raise Refused(f'the heading "## [{version}]" of CHANGELOG.md has no date: '
                      f'write "## [{version}] - YYYY-MM-DD"')
    return date


def readme_block(marker):
    """The README's indented block that holds MARKER, dedented: the README
    is the one place each of the release's commands is written."""
    with open(os.path.join(top, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    for block in re.findall(r"(?:^(?: {4,}\S.*)?\n)+", text, re.MULTILINE):
        if marker not in block:
            continue
        lines = block.strip("\n").splitlines()
        indent = min(len(line) - len(line.lstrip(" ")) for line in lines if line.strip())
        return "\n".join(line[indent:] for line in lines)
    raise Refused(f"README.md has no indented block with {marker}")


def rebuild_recipe(repository, version):
    """The README's rebuild commands: the indented block that sets repo=,
    with this release's address and version."""
    block = readme_block("repo=https://github.com/OWNER/REPO")
    block = block.replace("repo=https://github.com/OWNER/REPO", f"repo={repository}")
    return re.sub(r"version=[0-9][0-9.]*", f"version={version}", block)


def readme_checks(marker, repository, version, names):
    """The README's block with MARKER, for this release: its address,
    version and, for each line that names the README's example zip, one
    line for each of NAMES."""
    host, owner, name = parse_repository(repository)
    lines = []
    for line in readme_block(marker).splitlines():
        line = line.replace("github.com/OWNER/REPO", f"{host}/{owner}/{name}").replace("OWNER/REPO", f"{owner}/{name}")
        expanded = [line.replace(example_zip, n) for n in names] if example_zip in line else [line]
        lines += [each.replace("<version>", version) for each in expanded]
    return lines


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


def runs_on(system):
    """What SYSTEM's exe is and runs on, as README.md's part for that
    system's zip says it ("... is an x64 program: it runs on ..."), the one
    place it is written: ("an x64 program", "64-bit Windows on ...")."""
    with open(os.path.join(top, "README.md"), encoding="utf-8") as file:
        parts = [part for only, part in readme.part_pattern.findall(file.read()) if only == system]
    found = re.search(r"\bis (an? [^:]+ program): it runs on ([^.]+)\.", " ".join(" ".join(parts).split()))
    if not found:
        raise Refused(f'README.md has no part "<!-- zip {system}: begin -->" that says "... is a ... program: '
                      'it runs on ...."')
    return found.group(1), found.group(2)


def every_file(version):
    """The notes' open part after the changelog's: which zip to take and
    what it holds, then every other file of the release, each with what it
    is for, and the source archives that GitHub adds to every release
    (GitHub's "About releases"), which the release neither makes nor
    attests."""
    zips = [zip_name(version, system) for system in systems]
    lines = ["### Which file to download", ""]
    for system, name in zip(systems, zips):
        what, where = runs_on(system)
        lines.append(f"- `{name}`: {what}, for {where}.")
    holds = [f"`{exe}`", "`README.txt` (how to check, run and remove it)", "`LICENSE.txt`", f"`{notices_name}`"]
    lines += [f"- Each zip holds {', '.join(holds[:-1])} and {holds[-1]}.", "",
              "### Every file of this release", "",
              f"- {' and '.join(f'`{name}.sha256`' for name in zips)}: each zip's SHA-256, to check a download.",
              f"- `{scoop_name}` and `{winget_zip_name(version)}`: the Scoop and winget manifests.",
              f"- `{spdx_name(version)}`: an SPDX document of what each exe is made of.",
              f"- `{record_name(version)}`: the build record, the toolchain that built the zips.",
              "- **Source code** (zip, tar.gz): GitHub's own archives of the tag; not attested, and a rebuild "
              "clones the tag instead."]
    return "\n".join(lines)


def checks(version, repository):
    """Every command that installs, checks or rebuilds exactly this
    release, in a <details> section that GitHub shows closed: raw HTML
    that GitHub renders, the Markdown inside set apart by blank lines."""
    _, owner, _ = parse_repository(repository)
    zips = [zip_name(version, system) for system in systems]

    def indent(lines):
        return "\n".join("    " + line for line in lines)

    # Scoop updates an app from the URL it was installed from
    # (libexec/scoop-update.ps1): the newest release's manifest, always.
    app = scoop_name.removesuffix(".json")
    install = indent([f"scoop install {repository}/releases/latest/download/{scoop_name}"])
    pinned = indent([f"scoop install {repository}/releases/download/v{version}/{scoop_name}"])
    layout = f"manifests\\{owner[0].lower()}\\{owner}\\Untitled1\\{version}"
    winget_zip = winget_zip_name(version)
    winget = indent([f"Expand-Archive .\\{winget_zip} -DestinationPath Untitled1-winget",
                     f"winget install --manifest .\\Untitled1-winget\\{layout}"])
    hashes = indent(f"(Get-FileHash .\\{zip}).Hash -eq (-split (Get-Content .\\{zip}.sha256))[0]"
                    for zip in zips)
    # The files a user checks: each zip, and Scoop's manifest, whose
    # "hash" Scoop checks the zip against.
    checked = zips + [scoop_name]
    attestations = indent(readme_checks("gh attestation verify", repository, version, checked))
    immutable = indent(readme_checks("gh release verify", repository, version, checked))
    rebuild = indent(rebuild_recipe(repository, version).splitlines())
    proves = f"{repository}/blob/v{version}/README.md#what-each-check-proves"
    return f"""<details>
<summary>Install, check or rebuild this release</summary>

Every file of this release was made byte for byte alike by two
independent builds, signed on GitHub's own runners by this repository's
workflow, and can be rebuilt from the tag `v{version}`. [What each check
proves]({proves}) says what each check below shows.

With Scoop, in PowerShell; `scoop update {app}` later brings each newer
release:

{install}

Or exactly this release, which Scoop then keeps at {version}, since it
updates from the manifest it installed from:

{pinned}

With winget: once, as administrator,
`winget settings --enable LocalManifestFiles`; then download
`{winget_zip}` and, in its folder:

{winget}

Check a download in PowerShell, in the folder that holds the zip and its
`.sha256`; it must print `True`:

{hashes}

Check that this repository's workflow built the zips and the Scoop
manifest on GitHub's own runners from this release's tag, with the GitHub
CLI after `gh auth login`:

{attestations}

Where this release's page says **Immutable**, check GitHub's release
attestation (on a release without that mark these fail):

{immutable}

Rebuild the zips on Debian 12, as root or as a user with `sudo`; it ends
with `OK` for both:

{rebuild}

</details>"""


def unwrapped(markdown):
    """MARKDOWN with each paragraph and list item on one line: GitHub
    renders a line end inside a paragraph of a release's body as a line
    break (GitHub's "Basic writing and formatting syntax", "Line breaks").
    Headings, HTML lines, blank lines and indented code stay as they are;
    an indented line right after a line of text continues that text."""
    out, in_text = [], False
    for line in markdown.split("\n"):
        if not line.strip():
            out.append(line)
            in_text = False
        elif line.startswith("    ") and not in_text:
            out.append(line)
        elif line.startswith(("#", "<")) or re.match(r"(- |\d+\. )", line) or not in_text:
            out.append(line)
            in_text = not line.startswith(("#", "<"))
        else:
            out[-1] += " " + line.strip()
    return "\n".join(out)


def published_section(version, repository):
    """VERSION's section as the release page shows it: each link to a file
    of the repository, [TEXT](PATH#ANCHOR), by its full address at the
    release's tag, where a reader of the page finds it.
    A link to a file the repository does not hold is refused."""
    _, body = section(version)

    def address(match):
        text, target = match.group(1), match.group(2)
        if re.match(r"[a-z][a-z0-9+.-]*:", target):
            return match.group(0)
        path = target.split("#", 1)[0]
        if not os.path.isfile(os.path.join(top, path)):
            raise Refused(f'the section "## [{version}]" of CHANGELOG.md links to {path}, which the repository '
                          f'does not hold')
        return f"[{text}]({repository}/blob/v{version}/{target})"
    return re.sub(r"\[([^\]]*)\]\(([^)\s]+)\)", address, body)


def text(version, repository=None):
    """The changelog's section, and with REPOSITORY, the text of the
    release: that section by its full addresses, every file, then this
    release's checks, each paragraph on one line."""
    if not repository:
        return section(version)[1]
    return unwrapped(f"{published_section(version, repository)}\n\n{every_file(version)}\n\n"
                     f"{checks(version, repository)}")


def main(given, args):
    given.add_argument("--date", action="store_true", help="print the date of VERSION's changelog section")
    given.add_argument("VERSION")
    given.add_argument("REPOSITORY", nargs="?")
    ns = given.parse_args(args)
    if ns.date and ns.REPOSITORY:
        given.error("--date takes no REPOSITORY")
    print(dated(ns.VERSION) if ns.date else text(*[a for a in (ns.VERSION, ns.REPOSITORY) if a]))
