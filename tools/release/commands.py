"""The commands in tools/ that run the release tools, one table: each
command's name, what it does (its --help, the one place that says it) and
the function that runs it. Each of those files holds only `commands.run()`
of its own name; Python puts tools/ on sys.path for it, since the file is
there. Wrong arguments are the usage line on standard error and exit
status 2; a refusal is its message on standard error and exit status 1.
Each command imports only its own module: the build's and the rebuild's
commands run where Python has no YAML module."""
import argparse
import importlib
import os
import sys

from . import files, project


def project_version(given, args):
    given.parse_args(args)
    print(project.version())


def source_date_epoch(given, args):
    given.add_argument("--source", action="store_true", help="then a tab and where the date came from")
    ns = given.parse_args(args)
    epoch, source = project.source_date_epoch()
    print(f"{epoch}\t{source}" if ns.source else epoch)


def release_files(given, args):
    given.add_argument("what", choices=("zips", "zip", "record", "repository"))
    given.add_argument("preset", nargs="?", metavar="PRESET")
    given.add_argument("--version")
    given.add_argument("--is", dest="address", metavar="ADDRESS")
    ns = given.parse_args(args)
    if (ns.what == "zip") != (ns.preset is not None):
        given.error("zip takes a PRESET, and only zip does")
    if ns.address and ns.what != "repository":
        given.error("--is goes with repository alone")
    if ns.what == "repository":
        print(files.check_repository(ns.address) if ns.address else files.repository())
        return
    version = ns.version or project.version()
    if ns.what == "record":
        print(files.record_name(version))
        return
    chosen = [(system, preset) for system, preset in files.presets.items() if ns.what == "zips" or preset == ns.preset]
    if not chosen:
        raise project.Refused(f"{ns.preset} makes no Windows zip of the release; those that do: "
                              + ", ".join(files.presets.values()))
    for system, preset in chosen:
        print(files.zip_name(version, system) if ns.what == "zip" else f"{preset}/{files.zip_name(version, system)}")


def reproducible_archive(given, args):
    def epoch(text):
        if not text.isdigit():
            raise argparse.ArgumentTypeError(f"not a whole number of seconds: {text}")
        return int(text)

    given.add_argument("ARCHIVE")
    given.add_argument("EPOCH", type=epoch)
    given.add_argument("BASE")
    ns = given.parse_args(args)
    files.write_archive(ns.ARCHIVE, ns.EPOCH, ns.BASE)


# name: (what it does, the module of this package whose main() runs it or
# the function here that does, what a refusal adds).
table = {
    "collect-release": ("""The release's collect step. From PACKAGES, the linux job's artifact
(windows-x86/ and windows-x64/ with their packages, and the build record),
once each zip and the record match LIST, the digests that both builds
agreed on (release-digests agree), puts into RELEASE what a release
publishes: the two Windows zips, their .sha256 and the build record; the
package managers' manifests made from them; the SPDX document. Writes
NOTES, the release's text. REPOSITORY is the repository's address; TAGS, a
file of its tags, one a line, tells whether VERSION is the highest
release. Where GITHUB_OUTPUT is set, it names there the outputs that
tools/release/job.py's collect() lists.""", "job", ""),
    "release-digests": ("""built: prints, in sha256sum's form, the SHA-256 of each Windows zip and of
the build record that a build left in FOLDER (each zip in its preset's
folder, as tests/run and rebuild-release leave them), and names that list
as the step output "digests" where GITHUB_OUTPUT is set. agree: compares
two such lists, FIRST and SECOND, file for file, checks the linux job's
PACKAGES against them and prints the list they agree on; a difference is
exit status 1, naming the file. agree-files: the same for two lists of any
files, FIRST and SECOND, checked against the FILEs given (by their names,
without folders), each of which must be in the lists, and they in it.
check: checks the file that the .sha256 file SUM names, beside it, or
FILE, against it, as a download is checked, and prints sha256sum -c's
verdict, "NAME: OK" or "NAME: FAILED"; a .sha256 of another form than one
"<sha256>  NAME" line, or a file that differs, is exit status 1, saying
why.""", "digests", ""),
    "package-manifests": ("""Writes the package managers' manifests for the release in FOLDER, which
holds its two zips and their .sha256 files: untitled1.json, Scoop's, with
both zips' URLs and hashes, checkver and autoupdate; and
manifests/<letter>/<Owner>/Untitled1/VERSION/, winget's three files in the
layout of its community repository, also as Untitled1-VERSION-winget.zip.
REPOSITORY is the repository's address, DATE the release date,
YYYY-MM-DD.""", "manifests", "; nothing written"),
    "spdx-document": ("""Writes FOLDER/Untitled1-VERSION.spdx.json, an SPDX 2.3 document of the
release in FOLDER, from its own files: the two zips with their .sha256,
the THIRD-PARTY-NOTICES.txt in each, and the build record. REPOSITORY is
the repository's address, DATE the release date, YYYY-MM-DD.""", "spdx", "; nothing written"),
    "release-notes": ("""Prints the section of CHANGELOG.md for VERSION, without its heading; with
REPOSITORY, the repository's address, then the commands that install and
check exactly that release, taken from the README. With --date it prints
the section's date instead.""", "notes", ""),
    "third-party-notices": ("""Writes OUTPUT, the notices of the third-party code linked into EXE_NAME,
from the linker's map file MAP of that link, written in the C locale:
every archive member and object file the link took, except the project's
own under BUILD_DIR, each with the Debian package that installed it, its
version, licence and copyright file. A linked file of no installed
package, or a map without the headings it is read by, is refused.""", "notices", ""),
    "project-version": ("Prints the version in CMakeLists.txt's project() line.", project_version, ""),
    "source-date-epoch": ("""Prints the date of the packages' entries, in seconds since the epoch:
SOURCE_DATE_EPOCH, or else the time of the last commit, or else, outside a
git checkout, 946684800 (2000-01-01 UTC).""", source_date_epoch, ""),
    "release-files": ("""Prints the release's file names as release-names.json gives them: zips,
each Windows zip as PRESET/NAME, one a line; zip PRESET, the one that
PRESET makes; record, the build record. VERSION is the project's unless
given. repository: the project's address; with --is ADDRESS, only once it
is ADDRESS's repository (owner and name in any case, as GitHub takes
them), else exit status 1, naming release-names.json.""", release_files, ""),
    "zip-readme": ("""Writes OUTPUT, the README.txt of the zip NAME of VERSION, which holds
the FILEs, from README (README.md): a title naming the version, the zip
and its files, then the parts between its marks "<!-- zip: begin -->"
(or "<!-- zip SYSTEM: begin -->" for NAME's system alone) and
"<!-- zip: end -->", as plain text with CR LF line ends, a link to
LICENSE as LICENSE.txt, the README's example zip as NAME. A link to any
other of the repository's files is refused.""", "readme", ""),
    "reproducible-archive": ("""Writes ARCHIVE (.zip or .tar.gz) with every file under BASE, named
relative to it and dated EPOCH, its bytes depending on those files'
names, contents and executable bits alone.""", reproducible_archive, ""),
}


def run(path):
    """Runs the command whose file is PATH, with the process's arguments."""
    who = os.path.basename(path)
    description, main, suffix = table[who]
    if isinstance(main, str):
        main = importlib.import_module(f".{main}", __package__).main
    given = argparse.ArgumentParser(prog=who, description=description,
                                    formatter_class=argparse.RawDescriptionHelpFormatter)
    project.entry(who, lambda args: main(given, args), sys.argv[1:], suffix)
