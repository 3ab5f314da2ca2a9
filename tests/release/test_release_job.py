"""The release jobs of ci.yml run here as a tag's runner runs them: each
job in a workspace of its own, each `run:` step started as GitHub starts
one for its `shell:` (shell_command), GITHUB_OUTPUT read back as the runner
reads it (NAME=VALUE, and NAME<<DELIMITER blocks), job outputs and
`needs` put into later jobs' `env:`, artifacts carried between jobs as
upload-artifact and download-artifact carry them. Only the build steps
(tests/run, tools/rebuild-release) are stood in for, by small zips of the
shipped form; the actions (checkout, artifacts, attest) are modelled; gh
is a stand-in that records what it was asked to publish."""
import glob
import hashlib
import json
import os
import re
import shutil
import subprocess

import pytest
import yaml

from conftest import date_changelog, fake_build, source_dir, version
from release import files, job, project

workflow_path = os.path.join(source_dir, ".github", "workflows", "ci.yml")
# The run is in the repository whose address release-names.json commits,
# as a release's run must be: a fork that writes its own there runs these
# cases in its own.
server, committed_owner, committed_name = project.repository(files.repository())
repository = f"{committed_owner}/{committed_name}"


def workflow():
    with open(workflow_path, encoding="utf-8") as file:
        return yaml.safe_load(file)


def step_outputs(text):
    """A step's outputs as the runner reads GITHUB_OUTPUT: NAME=VALUE where
    "=" comes before any "<<"; else NAME<<DELIMITER, then the value's lines
    up to a line that is DELIMITER alone, joined without the last line
    end."""
    outputs, lines = {}, iter(text.splitlines())
    for line in lines:
        if not line:
            continue
        equals, heredoc = line.find("="), line.find("<<")
        if equals >= 0 and (heredoc < 0 or equals < heredoc):
            outputs[line[:equals]] = line[equals + 1:]
            continue
        assert heredoc > 0, f"not an output: {line!r}"
        name, delimiter = line[:heredoc], line[heredoc + 2:]
        value = []
        for line in lines:
            if line == delimiter:
                break
            value.append(line)
        else:
            raise AssertionError(f"{name}: no closing {delimiter}")
        outputs[name] = "\n".join(value)
    return outputs


def test_step_outputs_are_read_as_githubs_documented_example_writes_them(tmp_path):
    # GitHub's "Workflow commands for GitHub Actions", "Multiline strings":
    # a random delimiter from dd and base64, then the block, written by a
    # shell as the example does.
    script = ('EOF=$(dd if=/dev/urandom bs=15 count=1 status=none | base64)\n'
              '{ echo "JSON_RESPONSE<<$EOF"; printf \'{"a": 1}\\nsecond=line\\n\'; echo "$EOF"; } >>"$GITHUB_OUTPUT"\n'
              'echo "single=a<<b" >>"$GITHUB_OUTPUT"\n')
    subprocess.run(["bash", "-c", script], env=dict(os.environ, GITHUB_OUTPUT=str(tmp_path / "out")), check=True)
    assert step_outputs((tmp_path / "out").read_text()) == {"JSON_RESPONSE": '{"a": 1}\nsecond=line',
                                                            "single": "a<<b"}


def attest_subjects(checksums):
    """NAME -> SHA-256 as actions/attest v4.2.2 reads subject-checksums
    (src/subject.ts, getSubjectFromChecksumsString): lines split on LF or
    CR LF, the digest up to the first space, then the name after one flag
    character, '*' or a space; a digest that is not hex is refused; a
    SHA-256 is 64 hex digits."""
    subjects = {}
    for record in filter(None, re.split(r"\r?\n", checksums)):
        if " " not in record:
            continue
        digest, flag_and_name = record.split(" ", 1)
        name = flag_and_name[1:] if flag_and_name[:1] in ("*", " ") else flag_and_name
        assert re.fullmatch(r"[0-9a-fA-F]+", digest) and len(digest) == 64, f"attest refuses {record!r}"
        subjects[name] = digest
    return subjects


def shell_command(shell, script):
    """How a Linux runner starts a step's script, put in the file SCRIPT,
    for its `shell:` (GitHub's workflow syntax, jobs.<job_id>.steps[*].shell):
    none, bash -e {0}; bash, bash --noprofile --norc -eo pipefail {0}; sh,
    sh -e {0}; any other, that command template as it is, {0} the file."""
    templates = {None: "bash -e {0}", "bash": "bash --noprofile --norc -eo pipefail {0}", "sh": "sh -e {0}"}
    template = templates.get(shell, shell)
    assert "{0}" in template, f"this model knows no shell {shell!r}"
    return [script if word == "{0}" else word for word in template.split()]


@pytest.mark.parametrize("shell, script, status", [
    # No shell: errexit, no pipefail; bash: both; a template: what it says.
    (None, "false | true; echo on", 0),
    (None, "false; echo on", 1),
    ("bash", "false | true; echo on", 1),
    ("bash {0}", "false; echo on", 0),
])
def test_a_step_runs_as_githubs_documentation_says_for_its_shell(tmp_path, shell, script, status):
    (tmp_path / "step.sh").write_text(script)
    done = subprocess.run(shell_command(shell, str(tmp_path / "step.sh")), capture_output=True, text=True)
    assert done.returncode == status, done


class Runner:
    """The jobs of one workflow run: ref REF (refs/tags/v..., or a branch),
    each job run in order in a workspace of its own under ROOT."""

    def __init__(self, root, ref, tags=(), builds=None, releases=(), repository_settings=None, gh_model=None, **model):
        self.root, self.ref, self.tags = root, ref, list(tags)
        self.builds = builds or {}
        self.workflow = workflow()
        self.jobs = self.workflow["jobs"]
        self.outputs, self.artifacts, self.attested, self.results = {}, {}, [], {}
        # The repository as gh-model keeps it: the run's tag, annotated, on
        # the run's commit; RELEASES there already; MODEL's plants.
        os.makedirs(os.path.join(root, "bin"))
        os.symlink(gh_model or os.path.join(os.path.dirname(__file__), "gh-model"), os.path.join(root, "bin", "gh"))
        self.model_path = os.path.join(root, "gh-model.json")
        name = ref.split("/")[-1]
        # The repository's settings: immutable releases as the test's
        # setting says (the `immutability` fixture), the default token
        # read-only, the default branch at the run's commit.
        settings = {"immutable_releases": immutability_setting[0], "default_workflow_permissions": "read",
                    "default_branch": "main", "branches": {"main": commit}, **(repository_settings or {})}
        with open(self.model_path, "w", encoding="utf-8") as file:
            json.dump({"tags": {name: {"type": "tag", "sha": "a" * 40}},
                       "objects": {"a" * 40: {"type": "commit", "sha": commit}},
                       "releases": list(releases), "calls": [], "refused": [], "repository": settings,
                       **model}, file)

    def token(self, job_):
        """GITHUB_TOKEN's permissions in job JOB_, as GitHub gives them
        ("Controlling permissions for GITHUB_TOKEN"): the job's
        `permissions`, else the workflow's, else the repository's default,
        read-only or read and write. Where a `permissions` is given, a
        scope it does not name is none."""
        given = job_.get("permissions", self.workflow.get("permissions"))
        if given is None:
            given = {"read": "read-all", "write": "write-all"}[self.model["repository"]["default_workflow_permissions"]]
        if given in ("read-all", "write-all"):
            return {"contents": given.split("-")[0]}
        return {"contents": (given or {}).get("contents", "none")}

    @property
    def model(self):
        with open(self.model_path, encoding="utf-8") as file:
            return json.load(file)

    @property
    def published(self):
        """The releases the model holds that are published, by tag."""
        return {r["tag_name"]: r for r in self.model["releases"] if not r["draft"]}

    @property
    def tag(self):
        return self.ref.startswith("refs/tags/")

    def expression(self, text, context):
        def value(match):
            words = match.group(1).strip()
            if words == "github.ref_type == 'tag'":
                return "true" if self.tag else "false"
            if words == "github.token":
                return "token"
            if words == "github.repository":
                return repository
            found = re.fullmatch(r"(needs|steps)\.([\w-]+)\.outputs\.([\w-]+)", words)
            assert found, f"this model knows no ${{{{ {words} }}}}"
            source = self.outputs if found.group(1) == "needs" else context
            return source.get(found.group(2), {}).get(found.group(3), "")
        return re.sub(r"\$\{\{(.*?)\}\}", value, str(text))

    def condition(self, text):
        if text is None:
            return True
        assert text in ("github.ref_type == 'tag'", "always()"), f"this model knows no if: {text}"
        return self.tag or text == "always()"

    def run(self, *names):
        for name in names:
            self.results[name] = self.run_job(name)

    def run_job(self, name):
        """'skipped', 'failed' (with the step's output kept) or 'passed'."""
        job_ = self.jobs[name]
        if not self.condition(job_.get("if")) or any(self.results.get(n) != "passed" for n in job_.get("needs", [])
                                                    if n in self.results):
            return "skipped"
        work = os.path.join(self.root, name)
        os.makedirs(work)
        steps = {}
        model = self.model
        model["token"] = self.token(job_)
        with open(self.model_path, "w", encoding="utf-8") as file:
            json.dump(model, file)
        for step in job_["steps"]:
            if not self.condition(step.get("if")):
                continue
            if "uses" in step:
                self.action(name, work, step)
                continue
            if step.get("name") in self.builds.get(name, {}):
                self.builds[name][step["name"]](os.path.join(work, step.get("working-directory", "")))
                continue
            # The container's set-up is this machine's: nothing here installs
            # a package or adds a user.
            if re.search(r"\b(apt-get|useradd)\b|--install-only", step["run"]):
                assert step.get("name", "").startswith("Install "), f"{name}: a step that sets up: {step['run']}"
                continue
            output = os.path.join(work, ".output")
            open(output, "w").close()
            # In the C locale, as a runner's shell is: sha256sum's verdicts
            # are read below, and coreutils translates them.
            env = dict(os.environ, LC_ALL="C", GITHUB_OUTPUT=output, GITHUB_REF=self.ref, GITHUB_REF_NAME=self.ref.split("/")[-1],
                       GITHUB_SERVER_URL=f"https://{server}", GITHUB_REPOSITORY=repository,
                       GH_MODEL=self.model_path, GITHUB_SHA=commit,
                       GITHUB_STEP_SUMMARY=os.path.join(self.root, "summary.md"),
                       PATH=os.path.join(self.root, "bin") + os.pathsep + os.environ["PATH"])
            env.update({key: self.expression(value, steps) for key, value in (step.get("env") or {}).items()})
            cwd = os.path.join(work, step.get("working-directory", ""))
            script = os.path.join(self.root, ".step.sh")
            with open(script, "w", encoding="utf-8") as file:
                file.write(step["run"])
            done = subprocess.run(shell_command(step.get("shell"), script), cwd=cwd, env=env,
                                  capture_output=True, text=True)
            self.log = f"{name} / {step.get('name')}: exit {done.returncode}\n{done.stdout}{done.stderr}"
            if done.returncode != 0:
                return "failed"
            if "id" in step:
                steps[step["id"]] = step_outputs(open(output).read())
        self.outputs[name] = {key: self.expression(value, steps) for key, value in (job_.get("outputs") or {}).items()}
        return "passed"

    def action(self, job_name, work, step):
        action, given = step["uses"].split("@")[0], step.get("with") or {}
        if action == "actions/checkout":
            # The tree as a checkout: a link to each of its files, in a git
            # repository of its own with the run's tags.
            tree = os.path.join(work, given.get("path", ""))
            os.makedirs(tree, exist_ok=True)
            # The tag's commit has its changelog section dated, as the
            # release's checklist has it; its tools are copied, since they
            # find the changelog beside themselves.
            for entry in os.listdir(source_dir):
                if entry == "tools":
                    shutil.copytree(os.path.join(source_dir, entry), os.path.join(tree, entry), symlinks=True)
                elif entry == "CHANGELOG.md":
                    shutil.copyfile(os.path.join(source_dir, entry), os.path.join(tree, entry))
                    date_changelog(os.path.join(tree, entry))
                elif entry not in (".git", "build"):
                    os.symlink(os.path.join(source_dir, entry), os.path.join(tree, entry))
            git = ["git", "-C", tree, "-c", "user.name=ci", "-c", "user.email=ci@example.org"]
            subprocess.run(git + ["init", "-q"], check=True)
            subprocess.run(git + ["commit", "-q", "--allow-empty", "-m", "tree"], check=True)
            for tag in self.tags:
                subprocess.run(git + ["tag", tag], check=True)
        elif action == "actions/upload-artifact":
            # Rooted at the matched paths' least common ancestor, as
            # upload-artifact's README says.
            found = [p for pattern in str(given["path"]).split() for p in glob.glob(os.path.join(work, pattern))]
            assert found, f"{job_name}: nothing matches {given['path']}"
            root = os.path.commonpath([p if os.path.isdir(p) and len(found) > 1 else os.path.dirname(p)
                                       for p in found])
            artifact = os.path.join(self.root, ".artifacts", given["name"])
            for path in found:
                if os.path.isdir(path):
                    shutil.copytree(path, os.path.join(artifact, os.path.relpath(path, root)), dirs_exist_ok=True)
                else:
                    os.makedirs(os.path.join(artifact, os.path.dirname(os.path.relpath(path, root))), exist_ok=True)
                    shutil.copy2(path, os.path.join(artifact, os.path.relpath(path, root)))
            self.artifacts[given["name"]] = artifact
        elif action == "actions/download-artifact":
            shutil.copytree(self.artifacts[given["name"]], os.path.join(work, given.get("path", "")),
                            dirs_exist_ok=True)
        elif action == "actions/attest":
            checksums = open(os.path.join(work, given["subject-checksums"])).read()
            subjects = attest_subjects(checksums)
            sbom = given.get("sbom-path")
            if sbom:
                assert os.path.isfile(os.path.join(work, self.expression(sbom, {}))), sbom
            self.attested.append((subjects, sbom and os.path.basename(self.expression(sbom, {}))))
        else:
            raise AssertionError(f"this model knows no {action}")


release_jobs = ["linux", "rebuild", "agree", "attest", "publish"]

# The repository's immutable-releases setting for the test that runs: on,
# unless the fixture below sets it. Every test that makes a release runs
# with it on and with it off (`both_settings`).
immutability_setting = [True]


@pytest.fixture(params=[True, False], ids=["immutability-on", "immutability-off"])
def immutability(request):
    immutability_setting[0] = request.param
    yield request.param
    immutability_setting[0] = True


both_settings = pytest.mark.usefixtures("immutability")


def builds(tmp_path, change=None, checkout_change=None):
    """The two build steps stood in for: the linux job's build (made once),
    and the rebuild's, a copy of it with CHANGE(folder) applied, and
    CHECKOUT_CHANGE(tree) to the rebuild's checkout."""
    made = str(tmp_path / "made")
    fake_build(made)

    def linux(tree):
        shutil.copytree(made, os.path.join(tree, "build"))

    def rebuild(work):
        tree = os.path.join(work, "Untitled1", "build", "release")
        shutil.copytree(made, tree)
        if change:
            change(tree)
        if checkout_change:
            checkout_change(os.path.join(work, "Untitled1"))

    return {"linux": {"Every test": linux}, "rebuild": {"Rebuild": rebuild}}


# The commit the run built, which the tag names.
commit = "c0" * 20


def sha256(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


# The jobs before publish, run once for every test of this process whose
# plants are publish's alone: their workspace, outputs and artifacts.
before_publish = {}


def publish_run(tmp_path, before=None, **model):
    """A tag's run whose jobs before publish are those of a run with the
    default builds and no other tags (made once, then copied), and whose
    publish then runs, after BEFORE(run) where given, against a model of
    GitHub with MODEL's settings and plants."""
    if not before_publish:
        cache = tmp_path.parent / "before-publish"
        first = Runner(str(cache), f"refs/tags/v{version}", builds=builds(cache))
        first.run("linux", "rebuild", "agree", "attest")
        assert all(result == "passed" for result in first.results.values()), first.log
        before_publish.update(root=first.root, outputs=first.outputs, artifacts=first.artifacts,
                              attested=first.attested, results=first.results)
    run = Runner(str(tmp_path / "run"), f"refs/tags/v{version}", **model)
    shutil.copytree(os.path.join(before_publish["root"], ".artifacts"), os.path.join(run.root, ".artifacts"))
    run.artifacts = {name: os.path.join(run.root, os.path.relpath(path, before_publish["root"]))
                     for name, path in before_publish["artifacts"].items()}
    run.outputs = json.loads(json.dumps(before_publish["outputs"]))
    run.results = dict(before_publish["results"])
    run.attested = list(before_publish["attested"])
    if before:
        before(run)
    run.run("publish")
    return run


def expected_release():
    zips = [files.zip_name(version, system) for system in files.systems]
    return sorted(zips + [z + ".sha256" for z in zips] + [files.record_name(version), files.winget_zip_name(version),
                  files.spdx_name(version), files.scoop_name])


@both_settings
def test_a_tags_release_attests_and_publishes_every_file_both_builds_agreed_on(tmp_path, immutability):
    run = Runner(str(tmp_path / "run"), f"refs/tags/v{version}", tags=["v0.9.0", f"v{version}"],
                 builds=builds(tmp_path))
    run.run(*release_jobs)
    assert run.results == dict.fromkeys(release_jobs, "passed"), run.log
    # One release, published, the latest, made as a draft first: every
    # agreed file uploaded once, nothing deleted or replaced.
    model = run.model
    assert [(r["tag_name"], r["draft"], r["make_latest"]) for r in model["releases"]] == [(f"v{version}", False, "true")]
    never_deletes_or_replaces(model)
    # The runner's gh says which version it is, first.
    assert model["calls"][0] == ["--version"]
    stored = {a["name"]: a["digest"] for a in run.published[f"v{version}"]["assets"]}
    assert sorted(stored) == expected_release()
    # Attested: every published file under the digest of its stored bytes;
    # the SBOM attestation names both zips.
    (provenance, none), (zips, sbom) = run.attested
    assert none is None and {name: "sha256:" + digest for name, digest in provenance.items()} == stored
    assert sorted(zips) == sorted(files.zip_name(version, system) for system in files.systems)
    assert sbom == files.spdx_name(version)
    notes = run.published[f"v{version}"]["body"]
    assert all(name in notes for name in zips)
    # The rebuild derived every published file, and the notes, itself, and
    # its digests are those of the files published.
    rebuilt = dict(reversed(line.split("  ", 1)) for line in run.outputs["rebuild"]["published"].splitlines() if line)
    assert {name: "sha256:" + digest for name, digest in rebuilt.items()} == stored
    assert run.outputs["rebuild"]["notes"].split() == [hashlib.sha256(notes.encode()).hexdigest(), "notes.md"]
    # The summary says what the repository's setting made of it.
    assert f"immutable: {str(immutability).lower()}" in open(os.path.join(run.root, "summary.md")).read()
    assert run.published[f"v{version}"]["immutable"] is immutability


def test_a_file_that_the_rebuild_derives_otherwise_stops_the_release_naming_it(tmp_path):
    # The rebuild's changelog says one word more: its notes differ; its
    # zips and manifests, which carry no notes, do not.
    def more_words(tree):
        path = os.path.join(tree, "CHANGELOG.md")
        text = open(path, encoding="utf-8").read()
        open(path, "w", encoding="utf-8").write(text.replace("The first release.", "The first release, again."))
    run = Runner(str(tmp_path / "run"), f"refs/tags/v{version}", builds=builds(tmp_path, checkout_change=more_words))
    run.run(*release_jobs)
    assert run.results["rebuild"] == "passed", run.log
    assert run.results["agree"] == "failed" and run.results["attest"] == run.results["publish"] == "skipped"
    assert "the builds differ, so nothing is released" in run.log
    differ = [line for line in run.log.splitlines() if "collected.sha256" in line and "rebuilt.sha256" in line]
    assert [line.split(":")[0].strip() for line in differ] == ["notes.md"], run.log


def flip(name):
    def change(tree):
        path = next(glob.glob(os.path.join(tree, "**", name), recursive=True).__iter__())
        data = bytearray(open(path, "rb").read())
        data[-1] ^= 1
        open(path, "wb").write(bytes(data))
        # Another build writes its own .sha256 of what it made.
        if os.path.exists(path + ".sha256"):
            open(path + ".sha256", "w").write(f"{sha256(path)}  {os.path.basename(path)}\n")
    return change


@pytest.mark.parametrize("name", [files.zip_name(version, "win64"), files.record_name(version)])
def test_a_file_the_two_builds_made_differently_stops_the_release_naming_it(tmp_path, name):
    run = Runner(str(tmp_path / "run"), f"refs/tags/v{version}", builds=builds(tmp_path, flip(name)))
    run.run(*release_jobs)
    assert run.results["agree"] == "failed" and run.results["attest"] == run.results["publish"] == "skipped"
    assert "the builds differ" in run.log and name in run.log, run.log
    others = set(expected_release()) - {name}
    assert not any(f"{other}:" in run.log for other in others), run.log
    assert run.published == {} and not run.model["releases"] and not run.attested


def test_an_artifact_that_is_not_what_its_build_reported_is_refused(tmp_path):
    run = Runner(str(tmp_path / "run"), f"refs/tags/v{version}", builds=builds(tmp_path))
    run.run("linux", "rebuild")
    flip(files.zip_name(version, "win32"))(run.artifacts["packages"])
    run.run("agree", "attest", "publish")
    assert run.results["agree"] == "failed", run.log
    assert f"{files.zip_name(version, 'win32')}: " in run.log and "agreed on" in run.log
    assert run.published == {} and not run.model["releases"] and not run.attested


@pytest.mark.parametrize("job_name", ["attest", "publish"])
def test_a_release_file_altered_after_the_agreement_is_neither_attested_nor_published(tmp_path, job_name):
    run = Runner(str(tmp_path / "run"), f"refs/tags/v{version}", builds=builds(tmp_path))
    run.run("linux", "rebuild", "agree")
    flip(files.scoop_name)(run.artifacts["release"])
    run.results["attest"] = "passed" if job_name == "publish" else None
    run.run(job_name)
    assert run.results[job_name] == "failed", run.log
    assert files.scoop_name in run.log and "FAILED" in run.log
    assert run.published == {} and not run.model["releases"] and not run.attested


def test_a_branch_compares_the_builds_and_neither_attests_nor_publishes(tmp_path):
    run = Runner(str(tmp_path / "run"), "refs/heads/main", builds=builds(tmp_path))
    run.run(*release_jobs)
    assert run.results == {"linux": "passed", "rebuild": "passed", "agree": "passed", "attest": "skipped",
                           "publish": "skipped"}
    assert "release" not in run.artifacts and not run.model["releases"]
    run = Runner(str(tmp_path / "branch-differs"), "refs/heads/main",
                 builds=builds(tmp_path / "again", flip(files.zip_name(version, "win32"))))
    run.run(*release_jobs)
    assert run.results["agree"] == "failed", run.log


@pytest.mark.parametrize("run_in, agree", [
    (f"{committed_owner.upper()}/{committed_name.swapcase()}", "passed"),
    (f"{committed_owner}-other/{committed_name}", "failed"),
    (f"{committed_owner}/{committed_name}-fork", "failed"),
])
def test_a_tag_of_another_repository_than_the_committed_address_is_refused_in_agree(tmp_path, monkeypatch, run_in,
                                                                                    agree):
    # Against the committed address (release-names.json), compared as
    # GitHub takes owner and name: in any case.
    monkeypatch.setitem(globals(), "repository", run_in)
    run = Runner(str(tmp_path / "run"), f"refs/tags/v{version}", builds=builds(tmp_path))
    run.run("linux", "rebuild", "agree")
    assert run.results == {"linux": "passed", "rebuild": "passed", "agree": agree}, run.log
    if agree == "failed":
        assert "The committed address" in run.log.split(":")[0] and "release-names.json gives" in run.log, run.log
        assert "release" not in run.artifacts and "agree" not in run.outputs


@both_settings
def test_an_older_patch_released_after_a_newer_version_is_not_marked_latest(tmp_path):
    run = Runner(str(tmp_path / "run"), f"refs/tags/v{version}", tags=[f"v{version}", "v9.0.0"],
                 builds=builds(tmp_path))
    run.run(*release_jobs)
    assert run.results["publish"] == "passed", run.log
    assert run.published[f"v{version}"]["make_latest"] == "false"


@pytest.mark.parametrize("mine, tags, latest", [
    ("1.0.0", [], True),
    ("1.0.0", ["v1.0.0"], True),
    ("1.0.10", ["v1.0.9", "v1.0.10"], True),
    ("1.0.9", ["v1.0.10"], False),
    ("1.2.3", ["v1.10.0"], False),
    ("2.0.0", ["v10.0.0"], False),
    ("1.0.1", ["v1.0.0", "v0.99.99", "nightly", "v2-beta"], True),
    # A pre-release's tag is no release: its version is the whole tag.
    ("1.1.0", ["v1.0.0", "v2.0.0-rc1", "v1.1.0"], True),
])
def test_latest_goes_to_the_highest_version_by_number(mine, tags, latest):
    assert job.highest(mine, tags) is latest


@both_settings
def test_every_download_the_manifests_and_notes_name_is_a_published_file(tmp_path):
    run = publish_run(tmp_path)
    published = {a["name"] for a in run.published[f"v{version}"]["assets"]}
    work = os.path.join(run.root, "publish", "downloaded")
    release = os.path.join(work, "release")
    texts = [os.path.join(release, files.scoop_name), os.path.join(work, "notes.md"),
             *glob.glob(os.path.join(release, "manifests", "**", "*.yaml"), recursive=True)]
    named = set()
    for text in texts:
        named |= set(re.findall(rf"releases/(?:download/v{version}|latest/download)/([^\" )\s]+)", open(text).read()))
    assert named and named <= published, named - published


def test_a_package_missing_from_the_artifact_stops_the_collect_step_naming_it(tmp_path):
    made = tmp_path / "packages"
    fake_build(str(made))
    agreed = subprocess.run([os.path.join(source_dir, "tools", "release-digests"), "built", str(made)],
                            capture_output=True, text=True)
    assert agreed.returncode == 0, agreed.stderr
    (tmp_path / "agreed.sha256").write_text(agreed.stdout)
    (tmp_path / "tags").write_text("")
    os.remove(made / "windows-x86" / files.zip_name(version, "win32"))
    done = subprocess.run([os.path.join(source_dir, "tools", "collect-release"), "--agreed",
                           str(tmp_path / "agreed.sha256"), "--tags", str(tmp_path / "tags"), str(made),
                           str(tmp_path / "release"), version, "https://github.com/example/untitled1",
                           str(tmp_path / "notes.md")], capture_output=True, text=True)
    assert done.returncode == 1, done.stderr
    assert f"{files.zip_name(version, 'win32')}: no such file" in done.stderr
    assert not (tmp_path / "notes.md").exists() and not (tmp_path / "release").exists()


def changes(model):
    """The calls that change the repository: every one but a GET."""
    return [c for c in model["calls"] if "-X" in c and c[c.index("-X") + 1] != "GET"]


def never_deletes_or_replaces(model):
    assert not [c for c in model["calls"] if "DELETE" in c or "--clobber" in c or c[:1] == ["release"]]
    # Nothing refused but a look for what is not there, or an error the
    # test planted.
    planted = {error for key in ("fail", "fail_after", "fail_once_published") for error in model.get(key, {}).values()}
    assert all(r.startswith("HTTP 404") or r in planted for r in model["refused"]), model["refused"]
    # Nothing published changes, whether the repository makes it immutable
    # or not.
    assert model.get("changed", []) == [], model["changed"]


# Another commit than the run's: one apart, and one that shares all but
# the run's commit's last digit.
near_miss = commit[:-1] + "1"
other_commits = ["d0" * 20, near_miss]


@pytest.mark.parametrize("other", other_commits)
def test_a_tag_that_names_another_commit_publishes_nothing_and_makes_nothing(tmp_path, other):
    run = publish_run(tmp_path, objects={"a" * 40: {"type": "commit", "sha": other}})
    assert run.results["publish"] == "failed"
    never_deletes_or_replaces(run.model)
    assert f"names commit {other}, but this run built {commit}" in run.log, run.log
    assert changes(run.model) == [] and run.model["releases"] == []


@pytest.mark.parametrize("plant", [{"GET": "git/ref/tags/.*"}, {"GET": "git/tags/.*"}])
def test_a_tag_that_cannot_be_read_publishes_nothing_and_quotes_no_answer_as_a_commit(tmp_path, plant):
    (method, endpoint), = plant.items()
    run = publish_run(tmp_path, fail={f"{method} {endpoint}": "HTTP 502: Bad Gateway"})
    assert run.results["publish"] == "failed"
    assert f"cannot be read (gh's error above" in run.log and "nothing is published" in run.log, run.log
    # gh's JSON body of the error is on its standard output, and the job
    # quotes none of it as a commit.
    assert not [line for line in run.log.splitlines() if "::error::" in line and "{" in line], run.log
    assert changes(run.model) == [] and run.model["releases"] == []


@both_settings
@pytest.mark.parametrize("other", other_commits)
def test_a_tag_moved_while_the_draft_is_filled_leaves_it_a_draft(tmp_path, other):
    run = publish_run(tmp_path, after_upload=other)
    assert run.results["publish"] == "failed"
    never_deletes_or_replaces(run.model)
    assert f"names commit {other}, but this run built {commit}" in run.log, run.log
    model = run.model
    assert [r["draft"] for r in model["releases"]] == [True] and run.published == {}
    assert not [c for c in changes(model) if "PATCH" in c]


@both_settings
@pytest.mark.parametrize("plant, name", [
    ("corrupt", files.scoop_name),
    ("corrupt", files.zip_name(version, "win64") + ".sha256"),
    # A digest that shares all but its last digit with the agreed one.
    ("near_miss", files.zip_name(version, "win32")),
])
def test_an_upload_stored_otherwise_than_sent_leaves_the_draft_a_draft_naming_the_file(tmp_path, plant, name):
    run = publish_run(tmp_path, **{plant: name})
    assert run.results["publish"] == "failed"
    never_deletes_or_replaces(run.model)
    assert "does not hold the agreed files" in run.log
    named = [line for line in run.log.splitlines() if line.startswith((">", "<"))]
    assert len(named) == 2 and all(line.endswith(f"  {name}") for line in named), run.log
    assert [r["draft"] for r in run.model["releases"]] == [True] and run.published == {}


@pytest.mark.parametrize("draft", [False, True])
def test_a_tag_with_a_release_already_changes_nothing(tmp_path, draft):
    # A published one, or the draft of a run before this one for the tag.
    earlier = {"id": 7, "tag_name": f"v{version}", "name": "earlier", "draft": draft, "body": "", "make_latest": None,
               "immutable": not draft, "assets": []}
    run = publish_run(tmp_path, releases=[earlier])
    assert run.results["publish"] == "failed"
    never_deletes_or_replaces(run.model)
    assert "has a release already (id 7)" in run.log, run.log
    assert changes(run.model) == [] and run.model["releases"] == [earlier]


@both_settings
@pytest.mark.parametrize("rival", ["draft", "published", "on_create"])
def test_another_release_of_the_tag_made_meanwhile_leaves_this_one_a_draft(tmp_path, rival):
    # Another run's draft, made as this one's uploads go or as its create
    # is answered (then the newest listed), or a release that another hand
    # published meanwhile.
    run = publish_run(tmp_path, rival=rival)
    assert run.results["publish"] == "failed"
    never_deletes_or_replaces(run.model)
    assert "another release (id 1001) was made" in run.log and "release 1000 stays a draft" in run.log, run.log
    releases = {r["id"]: r for r in run.model["releases"]}
    assert sorted(releases) == [1000, 1001] and releases[1000]["draft"]
    assert releases[1001]["draft"] is (rival != "published")
    # Every file went to this run's own draft, by the create call's id.
    assert sorted(a["name"] for a in releases[1000]["assets"]) == expected_release()
    assert releases[1001]["assets"] == []


def test_a_rival_draft_that_no_listing_shows_yet_is_not_seen(tmp_path):
    # A listing may lag behind a draft made seconds before: the look
    # before publishing cannot see it, so this run publishes, and the
    # rival stays a draft, as ci.yml's comment on two runs claims.
    run = publish_run(tmp_path, rival="unlisted")
    assert run.results["publish"] == "passed", run.log
    assert [(r["id"], r["draft"]) for r in run.model["releases"]] == [(1000, False), (1001, True)]


def an_earlier(number, tag, draft):
    return {"id": number, "tag_name": tag, "name": tag, "draft": draft, "body": "", "make_latest": None,
            "immutable": not draft, "assets": []}


def test_a_draft_an_earlier_run_left_below_35_newer_releases_stops_the_release(tmp_path):
    # GitHub lists releases newest first, 30 a page: the draft is on the
    # second page, which only a listing that follows every page sees.
    newer = [an_earlier(100 + n, f"v0.{n}.0", False) for n in range(35)]
    run = publish_run(tmp_path, releases=[an_earlier(7, f"v{version}", True)] + newer)
    assert run.results["publish"] == "failed"
    assert "has a release already (id 7)" in run.log, run.log
    assert changes(run.model) == [] and len(run.model["releases"]) == 36
    never_deletes_or_replaces(run.model)


def test_a_listing_that_fails_stops_the_release_changing_nothing(tmp_path):
    run = publish_run(tmp_path, fail={"GET releases": "HTTP 502: Bad Gateway"})
    assert run.results["publish"] == "failed", run.log
    assert "HTTP 502" in run.log
    assert changes(run.model) == [] and run.model["releases"] == []


@both_settings
def test_the_default_branch_moving_on_with_a_workflow_change_does_not_stop_the_release(tmp_path):
    # A Dependabot bump merged while the release runs: the default branch's
    # head now has other workflow files than the tag's commit.
    run = publish_run(tmp_path, branch_after_upload="f0" * 20, workflows={"f0" * 20: "actions bumped"})
    assert run.results["publish"] == "passed", run.log
    assert run.model["repository"]["branches"]["main"] == "f0" * 20
    assert sorted(a["name"] for a in run.published[f"v{version}"]["assets"]) == expected_release()
    assert run.model["tags"][f"v{version}"]["sha"] == "a" * 40
    never_deletes_or_replaces(run.model)


@both_settings
def test_a_tag_deleted_after_the_last_look_is_never_a_release_on_another_commit_in_silence(tmp_path):
    # The tag goes as the publishing PATCH arrives: GitHub makes it anew at
    # the default branch's head, another commit than the run built.
    run = publish_run(tmp_path, repository_settings={"branches": {"main": "e0" * 20}}, delete_tag_on_publish=True)
    assert run.model["tags"][f"v{version}"] == {"type": "commit", "sha": "e0" * 20}
    assert run.results["publish"] == "failed"
    assert f"is published, but the tag v{version} names commit {'e0' * 20}, but this run built {commit}" in run.log
    assert "Do not announce it. Delete the release and the tag" in run.log, run.log
    never_deletes_or_replaces(run.model)


@both_settings
@pytest.mark.parametrize("default, result", [("read", "failed"), ("write", "passed")])
def test_a_publish_job_without_its_own_permissions_has_the_repositorys_default_token(tmp_path, default, result):
    # Neither the job nor the workflow gives contents: write; the
    # repository's default token is read-only, or read and write.
    run = Runner(str(tmp_path / "run"), f"refs/tags/v{version}", builds=builds(tmp_path),
                 repository_settings={"default_workflow_permissions": default})
    run.jobs["publish"].pop("permissions")
    run.workflow.pop("permissions")
    run.run(*release_jobs)
    assert run.results["publish"] == result, run.log
    if result == "failed":
        assert "HTTP 403: Resource not accessible by integration" in run.log
        assert run.model["releases"] == []


def test_a_token_of_contents_read_cannot_make_a_release(tmp_path):
    run = Runner(str(tmp_path / "run"), f"refs/tags/v{version}", builds=builds(tmp_path))
    run.jobs["publish"]["permissions"] = {"contents": "read"}
    run.run(*release_jobs)
    assert run.results["publish"] == "failed"
    assert "HTTP 403" in run.log and run.model["releases"] == []



def test_notes_altered_after_the_agreement_are_not_published(tmp_path):
    run = publish_run(tmp_path, before=lambda run: flip("notes.md")(run.artifacts["release"]))
    assert run.results["publish"] == "failed", run.log
    assert "notes.md: FAILED" in run.log
    assert run.published == {} and not run.model["releases"]


@both_settings
def test_a_draft_published_by_another_hand_meanwhile_is_left_as_it_is(tmp_path):
    run = publish_run(tmp_path, published_after_upload=True)
    assert run.results["publish"] == "failed"
    assert "is no longer a draft" in run.log, run.log
    # Nothing more is sent to it: no upload after the first, no PATCH.
    model = run.model
    assert [c for c in changes(model) if "PATCH" in c] == []
    assert len([c for c in model["calls"] if any(str(w).startswith("https://uploads.github.com/") for w in c)]) == 1


def uploads_made(model):
    return [c for c in model["calls"] if any(str(w).startswith("https://uploads.github.com/") for w in c)]


# Refused before it stores anything, and stored but answered with a 502,
# as GitHub's description says an upload may be.
@pytest.mark.parametrize("plant", ["fail", "fail_after"])
def test_a_failed_upload_stops_the_release_a_draft_with_no_other_road_tried(tmp_path, plant):
    run = publish_run(tmp_path, **{plant: {"POST releases/\\d+/assets": "HTTP 502: Bad Gateway"}})
    assert run.results["publish"] == "failed"
    assert "the upload of" in run.log and "it stays a draft" in run.log, run.log
    model = run.model
    # The first upload alone, then nothing that changes anything.
    assert len(uploads_made(model)) == 1 and changes(model)[-1] == uploads_made(model)[0]
    assert [r["draft"] for r in model["releases"]] == [True]
    assert not [c for c in model["calls"] if c[:1] != ["api"] and c != ["--version"]]


def test_a_draft_that_cannot_be_read_gets_no_upload(tmp_path):
    run = publish_run(tmp_path, fail={"GET releases/\\d+": "HTTP 502: Bad Gateway"})
    assert run.results["publish"] == "failed"
    assert "release 1000 cannot be read" in run.log, run.log
    assert uploads_made(run.model) == [] and [r["draft"] for r in run.model["releases"]] == [True]


@pytest.mark.parametrize("output", ["notes", "digests"])
def test_an_empty_list_from_agree_publishes_nothing(tmp_path, output):
    run = publish_run(tmp_path, before=lambda run: run.outputs["agree"].update({output: ""}))
    assert run.results["publish"] == "failed", run.log
    assert "no properly formatted" in run.log, run.log
    assert run.model["releases"] == []


@both_settings
@pytest.mark.parametrize("plant, shown", [
    # Refused: it stays a draft.
    ({"fail": {"PATCH releases/\\d+": "HTTP 422: Validation Failed"}}, "draft: true; nothing is published"),
    # Answered as done, and not done.
    ({"publish_ignored": True}, "answered success, but GitHub shows it draft: true"),
    # Done, then answered with a 502: published, on the run's commit.
    ({"fail_after": {"PATCH releases/\\d+": "HTTP 502: Bad Gateway"}},
     f"but GitHub shows it published, its tag on {commit}"),
])
def test_a_publishing_call_is_judged_by_what_github_shows_after_it(tmp_path, plant, shown):
    run = publish_run(tmp_path, **plant)
    assert run.results["publish"] == "failed", run.log
    assert shown in run.log, run.log
    published = "published, its tag" in shown
    assert [r["draft"] for r in run.model["releases"]] == [not published]
    # The read-back after the PATCH looks at the release, and where it is
    # published at its tag.
    calls = run.model["calls"]
    patch = next(n for n, c in enumerate(calls) if "PATCH" in c)
    after = [c[1] for c in calls[patch + 1:]]
    assert f"repos/{repository}/releases/1000" in after
    assert (f"repos/{repository}/git/ref/tags/v{version}" in after) is published
    never_deletes_or_replaces(run.model)


@both_settings
def test_a_publishing_call_answered_with_a_502_on_a_tag_made_anew_says_where_the_tag_is(tmp_path):
    run = publish_run(tmp_path, repository_settings={"branches": {"main": "e0" * 20}}, delete_tag_on_publish=True,
                      fail_after={"PATCH releases/\\d+": "HTTP 502: Bad Gateway"})
    assert run.results["publish"] == "failed"
    assert f"is published, but the tag v{version} names commit {'e0' * 20}, but this run built {commit}" in run.log
    assert "Do not announce it. Delete the release and the tag" in run.log, run.log


@both_settings
def test_a_read_that_fails_after_a_correct_publish_fails_the_job_saying_so(tmp_path):
    run = publish_run(tmp_path, fail_once_published={"GET releases/\\d+": "HTTP 502: Bad Gateway"})
    assert run.results["publish"] == "failed"
    assert "answered success, and the release cannot be read since" in run.log, run.log
    assert 'see "When publish fails" in the release checklist' in run.log
    assert [r["draft"] for r in run.model["releases"]] == [False]


def test_the_model_answers_an_http_error_as_gh_does(tmp_path):
    # cli/cli, pkg/cmd/api/api.go: the error's JSON body on standard
    # output, "gh: " and its message on standard error, exit status 1.
    (tmp_path / "model.json").write_text(json.dumps({"fail": {"GET git/ref/tags/.*": "HTTP 502: Bad Gateway"}}))
    done = subprocess.run([os.path.join(os.path.dirname(__file__), "gh-model"), "api",
                           f"repos/{repository}/git/ref/tags/v{version}", "--jq", ".object.sha"],
                          env=dict(os.environ, GH_MODEL=str(tmp_path / "model.json"), GH_REPO=repository),
                          capture_output=True, text=True)
    assert done.returncode == 1 and json.loads(done.stdout)["message"] == "Bad Gateway", done
    assert done.stderr.startswith("gh: HTTP 502"), done
