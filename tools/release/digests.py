"""The SHA-256 of what a build made, as the two independent builds of a
release give them; the two lists compared, file for file, and files
checked against the list they agreed on. A list is sha256sum's form, one
"<sha256>  NAME" a line, NAME without a folder, as actions/attest's
subject-checksums and sha256sum -c read it."""
import hashlib
import os

from .files import checked_sum, presets, read_sum, record_name, sha256, sum_line, zip_name
from .project import Refused, version as project_version


def built(folder, version):
    """The files a build leaves in FOLDER that the two builds must agree
    on, by name: each Windows zip in its preset's folder, and the build
    record."""
    paths = {zip_name(version, system): os.path.join(folder, preset, zip_name(version, system))
             for system, preset in presets.items()}
    paths[record_name(version)] = os.path.join(folder, record_name(version))
    return paths


def of(paths):
    """NAME -> its SHA-256, for each NAME -> PATH; a missing file is a
    refusal that names it."""
    found = {}
    for name, path in paths.items():
        if not os.path.isfile(path):
            raise Refused(f"{path}: no such file")
        found[name] = sha256(path)
    return found


def text(digests):
    return "".join(f"{digest}  {name}\n" for name, digest in sorted(digests.items()))


def parse(source, who):
    """A list in sha256sum's form as NAME -> SHA-256. WHO names the list in
    a refusal: a line of another form, a name given twice, no line at all."""
    found = {}
    for number, line in enumerate(source.splitlines(), 1):
        if not line.strip():
            continue
        match = sum_line.fullmatch(line)
        if not match:
            raise Refused(f'{who}, line {number}: not "<sha256>  NAME": {line!r}')
        name = match.group(2)
        if name in found:
            raise Refused(f"{who}: {name} is given twice")
        found[name] = match.group(1)
    if not found:
        raise Refused(f"{who}: no digest in it")
    return found


def agree(lists):
    """The digests every list of LISTS (who -> NAME -> SHA-256) gives alike.
    Any file that one list lacks, or whose digest differs, is a refusal
    naming each such file and what each build made of it."""
    problems = []
    for name in sorted(set().union(*(d.keys() for d in lists.values()))):
        seen = {who: d.get(name) for who, d in lists.items()}
        if len(set(seen.values())) != 1:
            problems.append(f"{name}: " + ", ".join(f"{who} {value or 'did not make it'}"
                                                    for who, value in seen.items()))
    if problems:
        raise Refused("the builds differ, so nothing is released:\n  " + "\n  ".join(problems))
    return dict(next(iter(lists.values())))


def check(paths, agreed):
    """Each NAME -> PATH of PATHS against AGREED: every agreed file present
    with its digest, and no other. A refusal names each that is not."""
    problems = [f"{name}: not among the files" for name in sorted(set(agreed) - set(paths))]
    problems += [f"{name}: not among the agreed digests" for name in sorted(set(paths) - set(agreed))]
    for name in sorted(set(paths) & set(agreed)):
        actual = sha256(paths[name]) if os.path.isfile(paths[name]) else "no such file"
        if actual != agreed[name]:
            problems.append(f"{name}: {actual}, but the builds agreed on {agreed[name]}")
    if problems:
        raise Refused("the files are not the ones the builds agreed on:\n  " + "\n  ".join(problems))


def read(path):
    try:
        with open(path, encoding="ascii") as file:
            return parse(file.read(), path)
    except (OSError, UnicodeDecodeError) as error:
        raise Refused(f"{path}: {getattr(error, 'strerror', None) or error}") from None


def write_output(github_output, name, value):
    """NAME as a step output, a value of any number of lines, in GitHub's
    NAME<<DELIMITER form (its workflow commands, "Multiline strings")."""
    delimiter = f"EOF_{name}_" + hashlib.sha256(value.encode()).hexdigest()[:16]
    with open(github_output, "a", encoding="utf-8") as file:
        file.write(f"{name}<<{delimiter}\n{value}" + ("" if value.endswith("\n") or not value else "\n")
                   + f"{delimiter}\n")


def read_sum_name(path):
    """The name a .sha256 file gives, else its own name without .sha256."""
    try:
        return read_sum(path)[1]
    except Refused:
        return os.path.basename(path).removesuffix(".sha256")


def main(given, args):
    commands = given.add_subparsers(dest="command", required=True)
    made = commands.add_parser("built")
    made.add_argument("FOLDER")
    made.add_argument("--version")
    compared = commands.add_parser("agree")
    for name in ("FIRST", "SECOND", "PACKAGES"):
        compared.add_argument(name)
    compared.add_argument("--version")
    files_compared = commands.add_parser("agree-files")
    for name in ("FIRST", "SECOND"):
        files_compared.add_argument(name)
    files_compared.add_argument("FILE", nargs="+")
    sums = commands.add_parser("check")
    sums.add_argument("SUM")
    sums.add_argument("FILE", nargs="?")
    ns = given.parse_args(args)
    if ns.command == "check":
        # sha256sum -c's verdict line, then why, as a refusal.
        try:
            name, _ = checked_sum(ns.SUM, ns.FILE)
        except Refused:
            print(f"{read_sum_name(ns.SUM)}: FAILED", flush=True)
            raise
        print(f"{name}: OK")
        return
    version = getattr(ns, "version", None) or project_version()
    if ns.command == "built":
        listed = text(of(built(ns.FOLDER, version)))
        if os.environ.get("GITHUB_OUTPUT"):
            write_output(os.environ["GITHUB_OUTPUT"], "digests", listed)
    else:
        agreed = agree({os.path.basename(ns.FIRST): read(ns.FIRST), os.path.basename(ns.SECOND): read(ns.SECOND)})
        if ns.command == "agree-files":
            check({os.path.basename(path): path for path in ns.FILE}, agreed)
        else:
            check(built(ns.PACKAGES, version), agreed)
        listed = text(agreed)
    print(listed, end="")
