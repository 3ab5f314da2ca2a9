"""The zip's README.txt, for the person who opened the zip: a title with
the version and the zip's name and what the zip holds, the project's
address (release-names.json's) with its Releases and Issues pages, then
the parts of README.md between the marks "<!-- zip: begin -->" and
"<!-- zip: end -->"
(or "<!-- zip SYSTEM: begin -->", for the zips of that system alone: what
its exe runs on), in order, as plain text for Notepad: no Markdown, a
code span of more than one word in double quotes (a prompt, a command),
CR LF line ends, a link to a file of the repository written as the zip's
name of that file, and any other link to a file refused. The README's
example zip, files.example_zip, becomes this zip's own name."""
import re
import textwrap

from .files import example_zip, repository, systems, zip_name as zip_name_of
from .project import Refused

begin, end = "<!-- zip: begin -->", "<!-- zip: end -->"
part_pattern = re.compile(r"<!-- zip(?: ([\w-]+))?: begin -->\n(.*?)" + re.escape(end), re.S)
# The repository's files that the zip holds, by their names in the zip.
in_zip = {"LICENSE": "LICENSE.txt"}
# The widest line of the text that README.txt writes itself, for Notepad
# and a console alike.
width = 76


def system_of(zip_name, version):
    """The system whose zip ZIP_NAME is: its name, or another build's of it
    (Untitled1-VERSION-SYSTEM-msvc.zip)."""
    for system in systems:
        if zip_name in (zip_name_of(version, system), zip_name_of(version, f"{system}-msvc")):
            return system
    raise Refused(f"{zip_name} is no zip of version {version} of a system of release-names.json")


def listed(names):
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


def link(match):
    text, target = match.group(1), match.group(2)
    if re.match(r"https?://", target):
        return text if text == target else f"{text} ({target})"
    if target in in_zip:
        return in_zip[target]
    raise Refused(f"README.md: the zip's part links to {target}, which the zip does not hold")


def inline(line):
    line = re.sub(r"!?\[([^\]]*)\]\(([^)\s]*)\)", link, line)
    line = re.sub(r"\*\*([^*]+)\*\*", r"\1", line)
    # Without its backticks, a prompt or a command of several words would
    # run into the sentence around it.
    return re.sub(r"`([^`]+)`", lambda code: f'"{code.group(1)}"' if " " in code.group(1) else code.group(1), line)


def text(markdown, version, zip_name, holds):
    """README.txt's text, for ZIP_NAME of VERSION, which holds the files
    HOLDS, from README.md's text MARKDOWN."""
    system = system_of(zip_name, version)
    parts = [part for only, part in part_pattern.findall(markdown) if only in ("", system)]
    if not parts:
        raise Refused(f"README.md marks no part for the zip ({begin} ... {end})")
    title = f"Untitled1 {version}"
    home = repository()
    out = [title, "=" * len(title), "",
           *textwrap.wrap(f"This is the README.txt of {zip_name}, which holds {listed(holds)}.", width),
           "", f"The project:      {home}", f"Newer releases:   {home}/releases",
           f"Report a problem: {home}/issues", ""]
    for part in parts:
        for line in part.rstrip("\n").split("\n"):
            heading = re.match(r"(#+) (.*)", line)
            if heading:
                title = inline(heading.group(2))
                out += [title, ("=" if len(heading.group(1)) == 1 else "-") * len(title)]
            elif line.startswith("    "):
                # A command, as written, for this zip.
                out.append(line.replace(example_zip, zip_name))
            else:
                out.append(inline(line))
        out.append("")
    return "\r\n".join(out).rstrip("\r\n") + "\r\n"


def main(given, args):
    given.add_argument("--version", required=True)
    given.add_argument("--zip", required=True, metavar="NAME")
    given.add_argument("--holds", required=True, nargs="+", metavar="FILE")
    given.add_argument("README")
    given.add_argument("OUTPUT")
    ns = given.parse_args(args)
    try:
        with open(ns.README, encoding="utf-8") as file:
            written = text(file.read(), ns.version, ns.zip, ns.holds)
    except OSError as error:
        raise Refused(f"{ns.README}: {error.strerror}") from None
    with open(ns.OUTPUT, "w", encoding="utf-8", newline="") as file:
        file.write(written)
