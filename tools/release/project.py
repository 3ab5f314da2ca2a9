"""What the project's own files say, each read in one place, and the checks
of what a release is given."""
import calendar
import os
import re
import subprocess
import sys
import time

top = os.path.normpath(os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", ".."))

# The packages' date outside a git checkout: 2000-01-01 00:00:00 UTC.
default_epoch = 946684800


class Refused(Exception):
    """A check that failed: the message says which file or value, and
    nothing has been written."""


def entry(who, main, args, suffix=""):
    """Runs main(args) as the command `who`: a refusal is its message on
    standard error and exit status 1."""
    try:
        main(args)
    except Refused as refused:
        print(f"{who}: {refused}{suffix}", file=sys.stderr)
        sys.exit(1)


def in_c_locale(command, **options):
    """subprocess.run of a tool whose output is read, in the C locale, so
    that nothing it prints is translated."""
    env = dict(os.environ, LC_ALL="C")
    env.pop("LANGUAGE", None)
    return subprocess.run(command, env=env, capture_output=True, text=True, **options)


def _read(name):
    with open(os.path.join(top, name), encoding="utf-8") as file:
        return file.read()


def _project_line():
    found = re.search(r"^project\(Untitled1 VERSION ([0-9.]+)([^\n]*)", _read("CMakeLists.txt"), re.MULTILINE)
    if not found:
        raise Refused("no project(Untitled1 VERSION ...) in CMakeLists.txt")
    return found


def version():
    """The version in CMakeLists.txt's project()."""
    return _project_line().group(1)


def description():
    found = re.search(r'DESCRIPTION "([^"]+)"', _project_line().group(2))
    if not found:
        raise Refused('CMakeLists.txt has no project(Untitled1 ... DESCRIPTION "...")')
    return found.group(1)


def licence():
    """LICENSE's licence as an SPDX id: the MIT licence, or a refusal."""
    if _read("LICENSE").split("\n", 1)[0].strip() != "MIT License":
        raise Refused("LICENSE is not the MIT licence that the manifests declare")
    return "MIT"


def copyright_line():
    """LICENSE's copyright line, or NOASSERTION."""
    return next((line.strip() for line in _read("LICENSE").splitlines() if line.startswith("Copyright ")),
                "NOASSERTION")


def check_version(text):
    if not re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+", text):
        raise Refused(f"{text}: not a version such as 1.0.0")
    return text


def repository(address):
    """A repository's address, https://HOST/OWNER/NAME, as (host, owner,
    name); owner and name in the characters GitHub allows them."""
    found = re.fullmatch(r"https://([^/\s]+)/([A-Za-z0-9-]+)/([A-Za-z0-9._-]+)", address)
    if not found:
        raise Refused(f"{address}: not a repository's address, such as https://github.com/example/untitled1")
    return found.groups()


def release_date(text):
    """A release date, YYYY-MM-DD, as seconds since the epoch at its
    midnight UTC."""
    try:
        if not re.fullmatch(r"\d{4}-\d{2}-\d{2}", text):
            raise ValueError
        return calendar.timegm(time.strptime(text, "%Y-%m-%d"))
    except ValueError:
        raise Refused(f"{text}: not a date YYYY-MM-DD") from None


def source_date_epoch(source_dir=top, environ=os.environ):
    """The packages' date and where it comes from: SOURCE_DATE_EPOCH, or
    else the time of the last commit, or else, outside a git checkout (a
    source archive), default_epoch."""
    if "SOURCE_DATE_EPOCH" in environ:
        epoch, source = environ["SOURCE_DATE_EPOCH"], "SOURCE_DATE_EPOCH"
    elif os.path.exists(os.path.join(source_dir, ".git")):
        try:
            found = in_c_locale(["git", "-C", source_dir, "log", "-1", "--format=%ct"])
        except FileNotFoundError:
            raise Refused(f"{source_dir} is a git checkout, but git was not found to date the packages "
                          "from its last commit; install git, or set SOURCE_DATE_EPOCH") from None
        if found.returncode != 0:
            raise Refused(f"cannot read the time of the last commit in {source_dir}: {found.stderr.strip()}")
        epoch, source = found.stdout.strip(), "the last commit"
    else:
        epoch, source = str(default_epoch), "no git checkout"
    if not re.fullmatch(r"[0-9]+", epoch):
        raise Refused(f'SOURCE_DATE_EPOCH must be a whole number of seconds, not "{epoch}"')
    return int(epoch), source
