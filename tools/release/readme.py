"""The zip's README.txt, for the person who opened the zip: a title with
the version and the zip's name, then the parts of README.md between the
marks "<!-- zip: begin -->" and "<!-- zip: end -->", in order, as plain
text for Notepad: no Markdown, CR LF line ends, a link to a file of the
repository written as the zip's name of that file, and any other link to
a file refused. The README's example zip in its commands, with a * for
the version, becomes this zip's own name."""
import re

from .project import Refused

begin, end = "<!-- zip: begin -->", "<!-- zip: end -->"
# The repository's files that the zip holds, by their names in the zip.
in_zip = {"LICENSE": "LICENSE.txt"}
# The zip that the README's commands name for any version.
example_zip = "Untitled1-*-win32.zip"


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
    return re.sub(r"`([^`]+)`", r"\1", line)


def text(markdown, version, zip_name):
    """README.txt's text, for ZIP_NAME of VERSION, from README.md's text
    MARKDOWN."""
    parts = re.findall(re.escape(begin) + r"\n(.*?)" + re.escape(end), markdown, re.S)
    if not parts:
        raise Refused(f"README.md marks no part for the zip ({begin} ... {end})")
    title = f"Untitled1 {version}"
    out = [title, "=" * len(title), "", f"This is the README.txt of {zip_name}.", ""]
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
    given.add_argument("README")
    given.add_argument("OUTPUT")
    ns = given.parse_args(args)
    try:
        with open(ns.README, encoding="utf-8") as file:
            written = text(file.read(), ns.version, ns.zip)
    except OSError as error:
        raise Refused(f"{ns.README}: {error.strerror}") from None
    with open(ns.OUTPUT, "w", encoding="utf-8", newline="") as file:
        file.write(written)
