"""The CI workflow as the runner takes it, read with yaml.safe_load, since
no Windows host runs it here: each Windows job's test step bounded below
the job, its logs and case reports kept whatever became of it, and its
host described; the MSVC package named apart from the product's; every
job on a named runner image (each entry of a matrix too); a matrix job's
artifacts named for its entry; and the release's guards: the jobs that can
write or sign run only for tags, wait for every other job, run no project
code, and are the only ones that can write (a job without permissions of
its own judged by the top's, and a workflow without those a fault); no
step or job may fail without failing the run; no checkout leaves its
token on disk; no trigger runs another's code with the repository's token;
a release comes only from a pushed v* tag that every build is told, and
no other event with a tag as its ref reaches the release jobs; the
rebuild builds as a user without root; every checkout takes the run's
own commit; publish's one checked upload is the only way a file reaches
the release; every Linux step fails on a failed command, a pipeline's
included; and a tag's run is in a concurrency group of its own that
nothing cancels. In the Windows suites (marked `bounds`), every Windows case at
its bound inside each Windows job's test step. Every check finds its
planted fault, by id. The pins of the actions are lint-workflows' check
(actionlint); what the release jobs' steps do, run as a tag's runner runs
them, is tests/release/test_release_job.py's."""
import copy
import fnmatch
import os
import re
import sys

import pytest
import yaml

source_dir = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(source_dir, "tools"))
from release import files, project  # noqa: E402

workflow_path = os.path.join(source_dir, ".github", "workflows", "ci.yml")


def load():
    with open(workflow_path, encoding="utf-8") as file:
        # YAML 1.1 reads the key "on" as true; the jobs are all this needs.
        return yaml.safe_load(file)


def images(job):
    """The runner images a job runs on: its runs-on, or each value its
    matrix gives the ${{ matrix.NAME }} that runs-on names."""
    label = str(job.get("runs-on"))
    found = re.fullmatch(r"\$\{\{\s*matrix\.([\w-]+)\s*\}\}", label)
    if not found:
        return [label]
    matrix = (job.get("strategy") or {}).get("matrix") or {}
    key = found.group(1)
    return [str(v) for v in matrix.get(key, [])] + [str(entry[key]) for entry in matrix.get("include", [])
                                                     if key in entry]


def windows_jobs(workflow):
    return {name: job for name, job in workflow["jobs"].items()
            if any(image.startswith("windows") for image in images(job))}


def ctest_index(job):
    """The index of the job's step that runs CTest, or None."""
    return next((n for n, step in enumerate(job.get("steps", [])) if step.get("run", "").startswith("ctest ")), None)


def paths(step):
    given = step.get("with") or {}
    return str(given.get("path") or given.get("files") or given.get("subject-path") or "").split()


def product_zips():
    return [files.zip_name(project.version(), system) for system in files.systems]


# The jobs that may write or sign, and what each may: attest signs
# (actions/attest's README: id-token and attestations), publish creates the
# release (contents). Every other job reads, as the workflow's top does.
release_jobs = {"attest": {"id-token", "attestations"}, "publish": {"contents"}}


def writes(permissions):
    """The scopes PERMISSIONS grants write to ("write-all": every one)."""
    if permissions in ("write-all",):
        return {"write-all"}
    return {scope for scope, level in (permissions or {}).items() if level == "write"}


def falsy(value):
    """Whether GitHub's expressions take VALUE as false: false, 0, '' and
    null ("Evaluate expressions in workflows and actions")."""
    return value in ("", 0, None, False)


def expression(text, context):
    """TEXT with each ${{ ... }} evaluated as GitHub Actions evaluates the
    part of its expression syntax the workflow uses ("Evaluate expressions
    in workflows and actions"): string and number literals, context paths
    (github.ref, ...), ==, !=, !, && and || (which give an operand, as
    JavaScript's do), parentheses, format(), startsWith(), endsWith(),
    contains(), always() and success(). A text that is one
    expression alone gives its value; else the values are put into it."""
    def evaluate(source):
        tokens = re.findall(r"'(?:[^']|'')*'|\d+|[A-Za-z_][\w.-]*|==|!=|&&|\|\||[!(),]", source)
        position = [0]

        def peek():
            return tokens[position[0]] if position[0] < len(tokens) else None

        def take():
            position[0] += 1
            return tokens[position[0] - 1]

        def primary():
            token = take()
            if token == "(":
                value = either()
                assert take() == ")"
                return value
            if token == "!":
                return not primary()
            if token.startswith("'"):
                return token[1:-1].replace("''", "'")
            if token.isdigit():
                return int(token)
            if token in ("true", "false", "null"):
                return {"true": True, "false": False, "null": None}[token]
            if peek() == "(":
                take()
                arguments = []
                while peek() != ")":
                    arguments.append(either())
                    if peek() == ",":
                        take()
                take()
                # A job's status functions as for a run whose jobs so far
                # passed; the string functions ignore case, as GitHub's do.
                functions = {
                    "format": lambda text, *values: re.sub(r"\{(\d+)\}", lambda m: str(values[int(m.group(1))]), text),
                    "always": lambda: True, "success": lambda: True,
                    "startsWith": lambda text, start: str(text).lower().startswith(str(start).lower()),
                    "endsWith": lambda text, end: str(text).lower().endswith(str(end).lower()),
                    "contains": lambda text, part: str(part).lower() in str(text).lower(),
                }
                assert token in functions, f"this model knows no function {token}"
                return functions[token](*arguments)
            value = context
            for part in token.split("."):
                value = value.get(part) if isinstance(value, dict) else None
            return value

        def level(operators, operand, combine):
            """One level of binary operators, left to right."""
            def parse():
                value = operand()
                while peek() in operators:
                    value = combine(take(), value, operand())
                return value
            return parse

        equality = level(("==", "!="), primary, lambda operator, a, b:
                         (str(a).lower() == str(b).lower()) == (operator == "=="))
        both = level(("&&",), equality, lambda _, a, b: a if falsy(a) else b)
        either = level(("||",), both, lambda _, a, b: b if falsy(a) else a)

        value = either()
        assert peek() is None, f"cannot read {source!r}"
        return value

    text = str(text)
    alone = re.fullmatch(r"\$\{\{(.*?)\}\}", text.strip(), re.S)
    if alone:
        return evaluate(alone.group(1))
    return re.sub(r"\$\{\{(.*?)\}\}", lambda m: str(evaluate(m.group(1))).lower()
                  if isinstance(evaluate(m.group(1)), bool) else str(evaluate(m.group(1))), text)


def github(ref, run_id, event="push"):
    """The github context of a run for REF, as the runner gives it."""
    kind = "tag" if ref.startswith("refs/tags/") else "branch"
    return {"github": {"ref": ref, "ref_name": ref.split("/", 2)[2], "ref_type": kind, "run_id": run_id,
                       "event_name": event, "head_ref": ""}}


def triggers(workflow):
    """The events the workflow runs on, by name (YAML 1.1 reads "on" as
    true)."""
    given = workflow.get("on", workflow.get(True))
    if isinstance(given, str):
        return {given: None}
    if isinstance(given, list):
        return dict.fromkeys(given)
    return given or {}


def project_code(job):
    """What in JOB is the project's code, or could run it: its container or
    services, a checkout, a local or docker action, a run step that names a
    file of the tree or starts an interpreter or a package manager."""
    found = [key for key in ("container", "services") if key in job]
    tree = sorted(name for name in os.listdir(source_dir) if name not in (".git", "build"))
    for step in job.get("steps", []):
        uses = step.get("uses", "")
        if uses.startswith(("actions/checkout@", "./", "docker://")):
            found.append(uses)
        run = step.get("run", "")
        named = [name for name in tree if re.search(rf"(^|[\s/\"'.]){re.escape(name)}(\b|/)", run)]
        if named or re.search(r"\b(python3?|node|npm|npx|pip|apt-get|apt|bash|sh|curl|wget|cmake|make)\b", run):
            found.append(f"run: {run.strip().splitlines()[0] if run.strip() else run}")
    return found


# The events whose ref GitHub's "Events that trigger workflows" never gives
# as a tag: a pull request's merge ref or base branch, the default branch.
never_a_tag = {"pull_request", "pull_request_target", "schedule", "merge_group", "workflow_run"}


def faults(workflow):
    """(job, id, what a person reads) for each fault found."""
    found = []
    for name, job in windows_jobs(workflow).items():
        tested = ctest_index(job)
        step_minutes = job["steps"][tested].get("timeout-minutes") if tested is not None else None
        job_minutes = job.get("timeout-minutes")
        if not (isinstance(step_minutes, int) and isinstance(job_minutes, int) and step_minutes < job_minutes):
            found.append((name, "test-step-not-below-job",
                          f"the test step's timeout-minutes ({step_minutes}) is not below the job's ({job_minutes})"))
        # After the test step, an upload that runs whatever became of it,
        # of CTest's log and the case reports.
        later = job.get("steps", [])[tested + 1:] if tested is not None else []
        if not any(step.get("uses", "").startswith("actions/upload-artifact@") and step.get("if") == "always()"
                   and any("Testing/Temporary" in p for p in paths(step))
                   and any("tests/reports" in p for p in paths(step)) for step in later):
            found.append((name, "logs-not-kept",
                          "no upload of Testing/Temporary and tests/reports with if: always() after the test step"))
    # The msvc job's package must not pass for the product's.
    for step in workflow["jobs"].get("msvc", {}).get("steps", []):
        if step.get("uses", "").startswith("actions/upload-artifact@"):
            for pattern in paths(step):
                for name in product_zips():
                    if fnmatch.fnmatchcase(name, os.path.basename(pattern)):
                        found.append(("msvc", "msvc-package-named-as-product",
                                      f"uploads {pattern}, which names the product's own {name}"))
    # Each job on a named runner image: a -latest label moves to another
    # system and compilers without notice (runner-images' README).
    for name, job in workflow["jobs"].items():
        for label in images(job) or ["(none)"]:
            if not re.fullmatch(r"ubuntu-\d\d\.\d\d|windows-20\d\d|windows-11-arm", label):
                found.append((name, "moving-runner-label", f"runs on {label}, not a named image"))
        # A matrix job's artifacts are named for its entry: two entries may
        # not upload under one name (upload-artifact refuses the second).
        if "matrix" in (job.get("strategy") or {}):
            for step in job.get("steps", []):
                if step.get("uses", "").startswith("actions/upload-artifact@") and \
                        "${{ matrix." not in str((step.get("with") or {}).get("name", "")):
                    found.append((name, "artifact-name-repeats",
                                  f"uploads {step['with'].get('name')} from every entry of its matrix"))
    # The release's guards. Write and sign only where a release job needs
    # it: the top and every other job read. A job without permissions of
    # its own gets the top's; without those, the repository's default
    # token, which is read and write for many repositories (GitHub's
    # "Controlling permissions for GITHUB_TOKEN"): counted as write-all.
    if "permissions" not in workflow:
        found.append(("(top)", "no-top-level-permissions",
                      "no top-level permissions: each job without its own gets the repository's default token"))
    for scope in sorted(writes(workflow.get("permissions"))):
        found.append(("(top)", "write-outside-release-jobs", f"the workflow grants {scope}: write to every job"))
    for name, job in workflow["jobs"].items():
        if "permissions" in job:
            extra = writes(job["permissions"]) - release_jobs.get(name, set())
        elif "permissions" not in workflow:
            extra = {"write-all"}
        else:
            extra = set()
        for scope in sorted(extra):
            found.append((name, "write-outside-release-jobs", f"{name} holds {scope}: write"))
    # Every step is a guard of what comes after it: none may fail without
    # failing its job, and no job without failing the run.
    for name, job in workflow["jobs"].items():
        if job.get("continue-on-error") not in (None, False):
            found.append((name, "guard-may-fail", f"continue-on-error: {job['continue-on-error']} on the job"))
        for step in job.get("steps", []):
            if step.get("continue-on-error") not in (None, False):
                found.append((name, "guard-may-fail",
                              f"continue-on-error on the step {step.get('name') or step.get('uses') or step.get('run')}"))
    for name in release_jobs:
        job = workflow["jobs"].get(name)
        if job is None:
            found.append((name, "release-job-missing", f"no job {name}"))
            continue
        # Only for a pushed tag: its if: evaluated as GitHub does, for a
        # branch's push and a pull request, and for every other event of
        # the workflow's triggers with a tag as its ref (create, release and
        # workflow_dispatch can each have one).
        condition = "${{ " + str(job.get("if", "true")) + " }}"
        tag = f"refs/tags/v{project.version()}"
        for ref, event in (("refs/heads/main", "push"), ("refs/pull/7/merge", "pull_request")):
            if not falsy(expression(condition, github(ref, 1, event))):
                found.append((name, "release-job-not-tag-only", f"runs for a {event} of {ref} (if: {job.get('if')})"))
        for event in sorted(set(triggers(workflow)) - {"push", *never_a_tag}):
            if not falsy(expression(condition, github(tag, 1, event))):
                found.append((name, "release-from-other-event", f"runs for a {event} event of {tag}"))
        # After every job that reads, each matrix entry among them: needs
        # waits for all of them; and publish after attest.
        others = [n for n in workflow["jobs"] if n not in release_jobs] + (["attest"] if name == "publish" else [])
        for other in others:
            if other not in (job.get("needs") or []):
                found.append((name, "release-does-not-wait", f"does not wait for {other}"))
        # What can sign or write runs only pinned actions and the runner's
        # own tools; the signer one shell step at most.
        for what in project_code(job):
            found.append((name, "project-code-in-release-job", what))
        if name == "attest" and sum("run" in step for step in job.get("steps", [])) > 1:
            found.append((name, "project-code-in-release-job", "more than one run step where id-token is held"))
    # No checkout leaves its token in .git/config for the steps after it
    # (actions/checkout's persist-credentials defaults to true).
    for name, job in workflow["jobs"].items():
        for step in job.get("steps", []):
            if step.get("uses", "").startswith("actions/checkout@") and \
                    (step.get("with") or {}).get("persist-credentials") is not False:
                found.append((name, "credentials-persisted", "a checkout without persist-credentials: false"))
    # On a tag every published file is made twice: the rebuild derives them
    # from its own zips and gives their digests, and agree compares them
    # with what it collected.
    rebuild_outputs = workflow["jobs"].get("rebuild", {}).get("outputs") or {}
    if not all("steps.derived.outputs." in str(rebuild_outputs.get(key, "")) for key in ("published", "notes")):
        found.append(("rebuild", "published-files-made-once", "no outputs published and notes from its derived files"))
    if not any("release-digests agree-files" in step.get("run", "") and
               "needs.rebuild.outputs.published" in str(step.get("env", "")) and
               "needs.rebuild.outputs.notes" in str(step.get("env", ""))
               for step in workflow["jobs"].get("agree", {}).get("steps", [])):
        found.append(("agree", "published-files-made-once", "no step compares every published file with the rebuild's"))
    # The rebuild runs as a user who cannot become root: no sudo installed,
    # granted or used anywhere in its job.
    # And it builds as that user: the step that runs tools/rebuild-release
    # (all but its install) runs it through runuser as another user.
    for step in workflow["jobs"].get("rebuild", {}).get("steps", []):
        if re.search(r"\bsudo(ers)?\b", step.get("run", "")):
            found.append(("rebuild", "rebuild-can-become-root", f"run: {step['run'].strip().splitlines()[0]}"))
        for line in step.get("run", "").splitlines():
            if "tools/rebuild-release" in line and "--install-only" not in line and \
                    not re.search(r"\b(runuser|sudo) -u (?!root\b)[\w-]+ .*tools/rebuild-release", line):
                found.append(("rebuild", "rebuild-as-root", f"run: {line.strip()}"))
    # Every checkout takes the run's own commit: no other ref or repository.
    for name, job in workflow["jobs"].items():
        for step in job.get("steps", []):
            given = step.get("with") or {}
            if step.get("uses", "").startswith("actions/checkout@") and \
                    (given.get("ref", "${{ github.sha }}") != "${{ github.sha }}" or "repository" in given):
                found.append((name, "checkout-not-run-commit", f"checks out {given.get('repository', '')}"
                              f"@{given.get('ref', '')}"))
    # Publish's one checked upload is the only way a file reaches the
    # release: no gh release command (whose upload --clobber replaces), no
    # other client, no second call after a failed upload.
    for step in workflow["jobs"].get("publish", {}).get("steps", []):
        run = step.get("run", "")
        for what in re.findall(r"\bgh release\b|--clobber|\bcurl\b|\bwget\b", run):
            found.append(("publish", "upload-not-checked-alone", f"runs {what}"))
        uploads_ = [line for line in run.splitlines() if '"$upload' in line and "gh api" in line]
        if "gh api" in run and (len(uploads_) != 1 or re.search(r"\|\|\s*(gh|curl)\b", uploads_[0])):
            found.append(("publish", "upload-not-checked-alone", f"uploads by {uploads_}"))
    # Every command of a Linux step fails its step: a step runs as GitHub's
    # workflow syntax says for its shell (none: bash -e {0}; bash: with
    # pipefail too), so a custom shell must keep -e, and a pipeline
    # (outside quotes) needs shell: bash or its own set -o pipefail.
    for name, job in workflow["jobs"].items():
        if any(image.startswith("windows") for image in images(job)):
            continue
        for step in job.get("steps", []):
            shell, run = step.get("shell"), step.get("run")
            if run is None:
                continue
            if shell not in (None, "bash", "sh") and not re.search(r"(^|\s)-\w*e", str(shell)):
                found.append((name, "shell-without-errexit", f"shell: {shell}"))
            unquoted = re.sub(r"'[^']*'|\"(?:[^\"\\]|\\.)*\"", "", run)
            if re.search(r"(?<![|>])\|(?![|])", unquoted) and shell not in ("bash",) and \
                    not re.search(r"set -\w*o pipefail", run):
                found.append((name, "pipeline-without-pipefail", f"{step.get('name') or run.splitlines()[0]}"))
    # Triggers that run the workflow with the repository's token and
    # secrets on another's code or another run's artifacts (zizmor's
    # dangerous-triggers audit: pull_request_target, workflow_run).
    for event in sorted(set(triggers(workflow)) & {"pull_request_target", "workflow_run"}):
        found.append(("(top)", "dangerous-trigger", f"runs on {event}"))
    # A release is made only by a tag's push, and every build's configure
    # step is told the tag, which must be v<project version>.
    pushed = triggers(workflow).get("push") or {}
    if "v*" not in (pushed.get("tags") or []):
        found.append(("(top)", "release-tags-not-pushed", "push: tags: does not hold v*"))
    tag_run = github(f"refs/tags/v{project.version()}", 1)
    told = expression((workflow.get("env") or {}).get("UNTITLED1_RELEASE_TAG", ""), tag_run)
    if told != f"v{project.version()}" or expression(workflow["env"]["UNTITLED1_RELEASE_TAG"], github("refs/heads/main", 1)):
        found.append(("(top)", "release-tag-unchecked",
                      f"UNTITLED1_RELEASE_TAG is {told!r} for the tag v{project.version()}'s run, not the tag alone"))
    # A tag's run is never cancelled: GitHub cancels a run of a concurrency
    # group when another of the group comes (a pending one always, one in
    # progress where cancel-in-progress is true), so no other run may share
    # a tag run's group, and its own cancel-in-progress is false.
    concurrency = workflow.get("concurrency")
    if concurrency:
        group = concurrency if isinstance(concurrency, str) else concurrency.get("group")
        cancel = False if isinstance(concurrency, str) else concurrency.get("cancel-in-progress", False)
        others = [github(f"refs/tags/v{project.version()}", 2), github("refs/heads/main", 3),
                  github("refs/pull/7/merge", 4, "pull_request"), github("refs/tags/v9.9.9", 5)]
        mine = expression(group, tag_run)
        for other in others:
            if expression(group, other) == mine:
                found.append(("(top)", "tag-run-cancellable",
                              f"the group {mine!r} of a tag's run is also {other['github']['ref']}'s, run "
                              f"{other['github']['run_id']}"))
        if expression(cancel, tag_run) not in (False, "false", None, ""):
            found.append(("(top)", "tag-run-cancellable", "cancel-in-progress holds for a tag's run"))
    # GitHub answers a listing 30 a page ("Using pagination in the REST
    # API"), and gh api follows the pages only with --paginate: every GET
    # of a listing the release jobs make (the releases, a release's assets)
    # follows them, or a release or asset past the first page is missed.
    for name in release_jobs:
        for step in workflow["jobs"].get(name, {}).get("steps", []):
            for call in re.findall(r"gh api\b((?:[^\n]|\\\n)*)", step.get("run", "")):
                words = call.split()
                method = words[words.index("-X") + 1] if "-X" in words else "GET"
                endpoint = next((w.strip('"') for w in words if not w.startswith("-") and "repos/" in w), "")
                if method == "GET" and re.search(r"/releases$|/releases/[^/]+/assets$", endpoint) and \
                        "--paginate" not in words:
                    found.append((name, "listing-not-paginated", f"gh api {endpoint} without --paginate"))
    # Each Windows job says first what its host is.
    for name, job in windows_jobs(workflow).items():
        if not any("describe-windows-host.ps1" in step.get("run", "") for step in job.get("steps", [])):
            found.append((name, "host-not-described", "no step runs .github/scripts/describe-windows-host.ps1"))
    return found


def test_the_workflow_has_none_of_the_faults():
    workflow = load()
    assert len(windows_jobs(workflow)) >= 2
    assert faults(workflow) == []


def test_the_windows_jobs_run_on_two_generations_and_both_shipped_packages_on_arm():
    jobs = windows_jobs(load())
    assert {"windows-2022", "windows-2025"} <= set(images(jobs["msvc"]))
    entries = jobs["shipped"]["strategy"]["matrix"]["include"]
    tested = {(entry["preset"], entry["image"], entry["msvc-arch"]) for entry in entries}
    # Each package's exe by a driver of its own width (its preset's
    # toolchain file), the PE32 also under Windows 11's x86 emulation.
    assert {("windows-shipped", image, "x86") for image in ("windows-2022", "windows-2025")} <= tested
    assert ("windows-shipped", "windows-11-arm", "arm64_x86") in tested
    # On Windows 11 on Arm, Scoop and winget install the x64 zip (Scoop's
    # lib/manifest.ps1, Get-SupportedArchitecture; winget-cli's
    # src/AppInstallerCommonCore/Architecture.cpp): it is tested there, by
    # a driver that Visual Studio's Arm64-hosted compiler builds for x64.
    assert ("windows-shipped-x64", "windows-11-arm", "arm64_x64") in tested
    assert any(preset == "windows-shipped-x64" and arch == "x64" for preset, _, arch in tested)
    steps = jobs["shipped"]["steps"]
    assert all("${{ matrix.preset }}" in step["run"] for step in steps if step.get("run", "").startswith(("cmake", "ctest")))


def uploads(workflow, job, holding):
    """The job's upload step whose paths hold HOLDING."""
    return next(step for step in workflow["jobs"][job]["steps"]
                if step.get("uses", "").startswith("actions/upload-artifact@")
                and any(holding in path for path in paths(step)))


def ctest_step(workflow, job):
    return workflow["jobs"][job]["steps"][ctest_index(workflow["jobs"][job])]


def logs_before_test_step(workflow):
    steps = workflow["jobs"]["shipped"]["steps"]
    steps.insert(0, steps.pop(steps.index(uploads(workflow, "shipped", "Testing/Temporary"))))


def msvc_package_as_product(workflow):
    given = uploads(workflow, "msvc", "-win32-msvc.zip")["with"]
    given["path"] = given["path"].replace("-win32-msvc.zip", "-win32.zip")


planted = [
    ("no limit on a test step", lambda w: ctest_step(w, "msvc").pop("timeout-minutes"),
     ("msvc", "test-step-not-below-job")),
    ("a test step as long as its job",
     lambda w: ctest_step(w, "msvc").update({"timeout-minutes": w["jobs"]["msvc"]["timeout-minutes"]}),
     ("msvc", "test-step-not-below-job")),
    ("logs kept only on success", lambda w: uploads(w, "msvc", "Testing/Temporary").pop("if"),
     ("msvc", "logs-not-kept")),
    ("logs kept only on failure", lambda w: uploads(w, "shipped", "Testing/Temporary").update({"if": "failure()"}),
     ("shipped", "logs-not-kept")),
    ("the case reports left out",
     lambda w: uploads(w, "shipped", "Testing/Temporary")["with"].update(path="build/windows-shipped/Testing/Temporary/"),
     ("shipped", "logs-not-kept")),
    ("the logs uploaded before the test step", logs_before_test_step, ("shipped", "logs-not-kept")),
    ("the MSVC package under the product's name", msvc_package_as_product, ("msvc", "msvc-package-named-as-product")),
    ("a Windows job on a moving label", lambda w: w["jobs"]["msvc"]["strategy"]["matrix"].update(
        image=["windows-latest", "windows-2025"]), ("msvc", "moving-runner-label")),
    ("a matrix entry on a moving label", lambda w: w["jobs"]["shipped"]["strategy"]["matrix"]["include"][2].update(
        image="windows-11-arm-latest"), ("shipped", "moving-runner-label")),
    ("a matrix job's logs under one name",
     lambda w: uploads(w, "msvc", "Testing/Temporary")["with"].update(name="test-logs-msvc"),
     ("msvc", "artifact-name-repeats")),
    ("a Linux job on a moving label", lambda w: w["jobs"]["linux"].update({"runs-on": "ubuntu-latest"}),
     ("linux", "moving-runner-label")),
    ("a release published from a branch", lambda w: w["jobs"]["publish"].pop("if"),
     [("publish", "release-job-not-tag-only")] * 2),
    ("attestations signed on every push", lambda w: w["jobs"]["attest"].update({"if": "always()"}),
     [("attest", "release-job-not-tag-only")] * 2),
    ("a release that does not wait for the rebuild", lambda w: w["jobs"]["publish"]["needs"].remove("rebuild"),
     ("publish", "release-does-not-wait")),
    ("attestations before the shipped packages are tested", lambda w: w["jobs"]["attest"]["needs"].remove("shipped"),
     ("attest", "release-does-not-wait")),
    ("a release published before it is attested", lambda w: w["jobs"]["publish"]["needs"].remove("attest"),
     ("publish", "release-does-not-wait")),
    ("write and sign granted to every job",
     lambda w: w["permissions"].update({"contents": "write", "id-token": "write"}),
     [("(top)", "write-outside-release-jobs")] * 2),
    ("the comparing job can write", lambda w: w["jobs"]["agree"].update({"permissions": {"contents": "write"}}),
     ("agree", "write-outside-release-jobs")),
    ("the signer can write the release", lambda w: w["jobs"]["attest"]["permissions"].update({"contents": "write"}),
     ("attest", "write-outside-release-jobs")),
    ("a job with every permission", lambda w: w["jobs"]["linux"].update({"permissions": "write-all"}),
     ("linux", "write-outside-release-jobs")),
    ("a checkout where id-token is held", lambda w: w["jobs"]["attest"]["steps"].insert(0, {
        "uses": pinned(w, "actions/checkout"), "with": {"persist-credentials": False}}),
     ("attest", "project-code-in-release-job")),
    ("a container where id-token is held", lambda w: w["jobs"]["attest"].update({"container": "debian:12"}),
     ("attest", "project-code-in-release-job")),
    ("a project script where the release is written",
     lambda w: w["jobs"]["publish"]["steps"].insert(1, {"run": "tools/collect-release --help"}),
     ("publish", "project-code-in-release-job")),
    ("a package install where id-token is held",
     lambda w: w["jobs"]["attest"]["steps"][1].update({"run": "apt-get install -y jq\n" + w["jobs"]["attest"]["steps"][1]["run"]}),
     ("attest", "project-code-in-release-job")),
    ("a second shell step where id-token is held",
     lambda w: w["jobs"]["attest"]["steps"].insert(1, {"run": "ls"}), ("attest", "project-code-in-release-job")),
    ("the top-level permissions deleted", lambda w: w.pop("permissions"),
     [("(top)", "no-top-level-permissions")] + [(job, "write-outside-release-jobs")
                                                for job in ("linux", "rebuild", "msvc", "shipped", "agree")]),
    ("the builds' comparison allowed to fail",
     lambda w: step_running(w, "agree", "tools/release-digests agree").update({"continue-on-error": True}),
     ("agree", "guard-may-fail")),
    ("the publish job allowed to fail", lambda w: w["jobs"]["publish"].update({"continue-on-error": True}),
     ("publish", "guard-may-fail")),
    ("the Windows tests allowed to fail",
     lambda w: ctest_step(w, "shipped").update({"continue-on-error": "${{ matrix.image == 'windows-11-arm' }}"}),
     ("shipped", "guard-may-fail")),
    ("the rebuild's user given sudo",
     lambda w: w["jobs"]["rebuild"]["steps"][0].update(run=w["jobs"]["rebuild"]["steps"][0]["run"] +
                                                       "echo 'builder ALL=(root) NOPASSWD: ALL' >/etc/sudoers.d/builder\n"),
     ("rebuild", "rebuild-can-become-root")),
    ("the rebuild run through sudo",
     lambda w: step_running(w, "rebuild", "tools/rebuild-release\n").update(run="cd Untitled1 && sudo -u builder tools/rebuild-release\n"),
     ("rebuild", "rebuild-can-become-root")),
    ("the published files compared with the rebuild's no more",
     lambda w: w["jobs"]["agree"]["steps"].remove(step_running(w, "agree", "agree-files")),
     ("agree", "published-files-made-once")),
    ("the rebuild's notes left out of the comparison",
     lambda w: step_running(w, "agree", "agree-files")["env"].pop("REBUILT_NOTES"),
     ("agree", "published-files-made-once")),
    ("the rebuild gives no digests of what it derived", lambda w: w["jobs"]["rebuild"]["outputs"].pop("published"),
     ("rebuild", "published-files-made-once")),
    ("a checkout that keeps its token", lambda w: w["jobs"]["msvc"]["steps"][0].pop("with"),
     ("msvc", "credentials-persisted")),
    ("a Windows job that does not say what its host is", lambda w: w["jobs"]["msvc"]["steps"].pop(1),
     ("msvc", "host-not-described")),
    ("a pull_request_target trigger", lambda w: triggers(w).update({"pull_request_target": None}),
     ("(top)", "dangerous-trigger")),
    ("a workflow_run trigger", lambda w: triggers(w).update({"workflow_run": {"workflows": ["ci"]}}),
     ("(top)", "dangerous-trigger")),
    ("tags no longer pushed", lambda w: triggers(w)["push"].pop("tags"), ("(top)", "release-tags-not-pushed")),
    ("the tag not told to the builds", lambda w: w["env"].pop("UNTITLED1_RELEASE_TAG"),
     ("(top)", "release-tag-unchecked")),
    ("the branch's name told as a tag", lambda w: w["env"].update(UNTITLED1_RELEASE_TAG="${{ github.ref_name }}"),
     ("(top)", "release-tag-unchecked")),
    ("a tag's run in its ref's group", lambda w: w["concurrency"].update(group="ci-${{ github.ref }}"),
     ("(top)", "tag-run-cancellable")),
    ("every run in one group", lambda w: w["concurrency"].update(group="ci"),
     [("(top)", "tag-run-cancellable")] * 4),
    ("a tag's run cancelled in progress", lambda w: w["concurrency"].update({"cancel-in-progress": True}),
     ("(top)", "tag-run-cancellable")),
    ("the first listing of releases on its first page alone",
     lambda w: publish_edited(w, "existing=$(gh api --paginate", "existing=$(gh api"),
     ("publish", "listing-not-paginated")),
    ("the draft's assets on their first page alone",
     lambda w: publish_edited(w, 'gh api --paginate "repos/$GH_REPO/releases/$id/assets"',
                              'gh api "repos/$GH_REPO/releases/$id/assets"'),
     ("publish", "listing-not-paginated")),
    ("the last listing of releases on its first page alone",
     lambda w: publish_edited(w, "others=$(gh api --paginate", "others=$(gh api"),
     ("publish", "listing-not-paginated")),
    ("a create trigger beside the tag's push", lambda w: triggers(w).update({"create": None}),
     [(job, "release-from-other-event") for job in ("attest", "publish")]),
    ("a manual run that can name a tag", lambda w: triggers(w).update({"workflow_dispatch": None}),
     [(job, "release-from-other-event") for job in ("attest", "publish")]),
    ("a release event's run", lambda w: triggers(w).update({"release": {"types": ["published"]}}),
     [(job, "release-from-other-event") for job in ("attest", "publish")]),
    ("a publish job for every tag ref", lambda w: w["jobs"]["publish"].update({"if": "startsWith(github.ref, 'refs/')"}),
     [("publish", "release-job-not-tag-only")] * 2),
    ("the rebuild built as root",
     lambda w: step_running(w, "rebuild", "runuser").update(
         run=step_running(w, "rebuild", "runuser")["run"].replace("runuser -u builder -- env HOME=/home/builder ", "")),
     ("rebuild", "rebuild-as-root")),
    ("the rebuild run by runuser as root",
     lambda w: step_running(w, "rebuild", "runuser").update(
         run=step_running(w, "rebuild", "runuser")["run"].replace("-u builder", "-u root")),
     ("rebuild", "rebuild-as-root")),
    ("agree checking out main", lambda w: w["jobs"]["agree"]["steps"][1]["with"].update(ref="main"),
     ("agree", "checkout-not-run-commit")),
    ("the rebuild checking out the branch's head",
     lambda w: w["jobs"]["rebuild"]["steps"][1]["with"].update(ref="${{ github.ref }}"),
     ("rebuild", "checkout-not-run-commit")),
    ("a failed upload tried again with --clobber",
     lambda w: publish_edited(w, '--jq .name ||', '--jq .name || gh release upload "$GITHUB_REF_NAME" "release/$name" --clobber ||'),
     [("publish", "upload-not-checked-alone")] * 3),
    ("the publish step without errexit", lambda w: step_running(w, "publish", "gh api").update(shell="bash {0}"),
     [("publish", "shell-without-errexit"), ("publish", "pipeline-without-pipefail")]),
    ("a pipeline in a step of the default shell",
     lambda w: step_running(w, "agree", "tools/release-digests agree").update(
         run=step_running(w, "agree", "tools/release-digests agree")["run"] + "sort agreed.sha256 | tee sorted\n"),
     ("agree", "pipeline-without-pipefail")),
    ("tags grouped by name", lambda w: w["concurrency"].update(
        group="ci-${{ github.ref_type == 'tag' && format('tag-{0}', github.ref_name) || github.ref }}"),
     ("(top)", "tag-run-cancellable")),
]


def publish_edited(workflow, old, new):
    """The publish job's shell step with OLD, which it must hold, as NEW."""
    step = step_running(workflow, "publish", "gh api")
    assert old in step["run"], old
    step["run"] = step["run"].replace(old, new, 1)


def step_running(workflow, job, text):
    """The step of JOB whose run: holds TEXT."""
    return next(step for step in workflow["jobs"][job]["steps"] if text in step.get("run", ""))


def pinned(workflow, action):
    """The workflow's own pin of ACTION, ACTION@<commit>, from its first
    use: a plant that adds a use follows a bump."""
    return next(step["uses"] for job in workflow["jobs"].values() for step in job.get("steps", [])
                if step.get("uses", "").startswith(action + "@"))


@pytest.mark.parametrize("fault, edit, expected", planted, ids=[p[0] for p in planted])
def test_each_planted_fault_is_found(fault, edit, expected):
    workflow = load()
    edit(workflow)
    assert [(job, which) for job, which, _ in faults(workflow)] == (expected if isinstance(expected, list) else [expected])


@pytest.mark.bounds
def test_every_windows_case_at_its_bound_ends_well_inside_each_windows_jobs_test_step():
    # From the Windows suite: the cases, one after another at their bounds.
    given = ("CASES", "CASE_BOUND", "TOTAL_SECONDS")
    assert all(key in os.environ for key in given), f"{given} come from a Windows suite's windows-bounds case"
    cases, case_bound, total = (int(os.environ[key]) for key in given)
    assert cases > 0 and total >= cases and case_bound > 0
    jobs = windows_jobs(load())
    assert len(jobs) >= 2 and all(len(images(job)) >= 2 for job in jobs.values())
    for name, job in jobs.items():
        step_minutes = job["steps"][ctest_index(job)].get("timeout-minutes")
        print(f"{name}: {cases} cases, at most {case_bound} s each, {total} s in all; "
              f"test step {step_minutes} min, job {job['timeout-minutes']} min")
        assert isinstance(step_minutes, int), name
        # Five minutes to spare in the step, ten for the job's other steps.
        needed = -(-(total + 300) // 60)
        assert total + 300 <= step_minutes * 60, (
            f"{name}: the cases need {total} s at their bounds, so raise its test step's timeout-minutes in "
            f"ci.yml from {step_minutes} to at least {needed}, and the job's to at least {needed + 10}")
        assert step_minutes + 10 <= job["timeout-minutes"], (
            f"{name}: raise the job's timeout-minutes in ci.yml from {job['timeout-minutes']} to at least "
            f"{step_minutes + 10}, ten above its test step's")


def test_the_bounds_check_fails_a_step_too_short_for_the_cases(monkeypatch):
    workflow = load()
    ctest_step(workflow, "msvc")["timeout-minutes"] = 1
    monkeypatch.setattr(sys.modules[__name__], "load", lambda: copy.deepcopy(workflow))
    for key, value in (("CASES", "40"), ("CASE_BOUND", "90"), ("TOTAL_SECONDS", "1500")):
        monkeypatch.setenv(key, value)
    with pytest.raises(AssertionError, match="msvc: the cases need 1500 s at their bounds, so raise its test step's "
                       "timeout-minutes in ci.yml from 1 to at least 30, and the job's to at least 40"):
        test_every_windows_case_at_its_bound_ends_well_inside_each_windows_jobs_test_step()


@pytest.mark.parametrize("text, ref, value", [
    # GitHub compares strings ignoring case; && and || give an operand.
    ("${{ 'Tag' == 'tag' }}", "refs/heads/main", True),
    ("${{ '' || 'x' }}", "refs/heads/main", "x"),
    ("${{ 'y' && 'x' }}", "refs/heads/main", "x"),
    ("${{ github.ref_type != 'tag' }}", "refs/tags/v1.0.0", False),
    ("${{ github.ref_type == 'tag' && format('tag-{0}', github.run_id) || github.ref }}", "refs/tags/v1.0.0", "tag-6"),
    ("${{ github.ref_type == 'tag' && format('tag-{0}', github.run_id) || github.ref }}", "refs/heads/main",
     "refs/heads/main"),
    ("ci-${{ github.ref }}", "refs/heads/main", "ci-refs/heads/main"),
    ("${{ !(github.ref_type == 'tag') }}", "refs/tags/v1.0.0", False),
])
def test_expressions_are_evaluated_as_github_documents_them(text, ref, value):
    assert expression(text, github(ref, 6)) == value


def readme_windows(text):
    """The README's table of the Windows its tests run on: each row's
    Windows, runner image and whether each program is tested there."""
    rows = re.findall(r"^\| (Windows[^|]*?) \| `([\w-]+)` \| (tested|not tested) \| (tested|not tested) \|$", text, re.M)
    return {label: (name, bits32 == "tested", bits64 == "tested") for name, label, bits32, bits64 in rows}


def windows_name(label):
    """The Windows of a runner image, as actions/runner-images' README
    names it: windows-2022 is Windows Server 2022, windows-11-arm Windows
    11 on Arm."""
    found = re.fullmatch(r"windows-(20\d\d)", label)
    return f"Windows Server {found.group(1)}" if found else {"windows-11-arm": "Windows 11 on Arm"}.get(label)


def readme_disagreements(workflow, text):
    """Where the README's table of tested Windows and the workflow's
    Windows jobs differ: every image of those jobs is a row, named for its
    Windows, and each program is tested on an image exactly where a shipped
    job's entry runs its preset there."""
    table = readme_windows(text)
    entries = windows_jobs(workflow)["shipped"]["strategy"]["matrix"]["include"]
    tested = {preset: {e["image"] for e in entries if e["preset"] == preset}
              for preset in ("windows-shipped", "windows-shipped-x64")}
    every = {image for job in windows_jobs(workflow).values() for image in images(job)}
    found = [f"{label}: a runner image of the workflow, not in the README's table" for label in sorted(every - set(table))]
    found += [f"{label}: in the README's table, not a runner image of the workflow" for label in sorted(set(table) - every)]
    for label, (name, bits32, bits64) in sorted(table.items()):
        if not name.startswith(windows_name(label) or "?"):
            found.append(f"{label}: named {name!r}, not {windows_name(label)!r}")
        if bits32 != (label in tested["windows-shipped"]) or bits64 != (label in tested["windows-shipped-x64"]):
            found.append(f"{label}: the README says 32-bit {bits32}, x64 {bits64}")
    return found


def readme_text():
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as file:
        return file.read()


def test_the_readme_names_the_windows_each_program_is_tested_on_as_the_workflow_runs_them():
    assert readme_windows(readme_text()) and readme_disagreements(load(), readme_text()) == []


@pytest.mark.parametrize("plant, named", [
    (lambda w, t: (w["jobs"]["shipped"]["strategy"]["matrix"]["include"].pop(2), t)[1], "windows-11-arm: the README says"),
    (lambda w, t: (w["jobs"]["msvc"]["strategy"]["matrix"].update(image=["windows-2022", "windows-2019"]), t)[1],
     "windows-2019: a runner image of the workflow"),
    (lambda w, t: t.replace("| Windows Server 2025 |", "| Windows Server 2019 |"), "windows-2025: named"),
    (lambda w, t: t.replace("`windows-11-arm` | tested | tested", "`windows-11-arm` | tested | not tested"),
     "windows-11-arm: the README says 32-bit True, x64 False"),
], ids=["an image dropped from the workflow", "an image added to it", "a row misnamed", "a program said untested"])
def test_a_readme_table_that_differs_from_the_workflow_is_named(plant, named):
    workflow = load()
    text = plant(workflow, readme_text())
    assert any(line.startswith(named) for line in readme_disagreements(workflow, text)), \
        readme_disagreements(workflow, text)
