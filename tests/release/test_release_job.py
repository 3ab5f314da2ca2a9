"""The release job: its one script, tools/collect-release, run as the job
runs it, and what only the workflow says (which steps call what, and what
each attests and publishes) read from ci.yml."""
import glob
import json
import os
import re
import subprocess

import pytest
import yaml

from conftest import make_release, part, source_dir, version
from release import files

workflow = os.path.join(source_dir, ".github", "workflows", "ci.yml")


def release_steps():
    with open(workflow, encoding="utf-8") as file:
        return yaml.safe_load(file)["jobs"]["release"]["steps"]


def collect(tmp_path):
    """The linux job's artifact, as the job downloads it, and the collect
    step run on it; the job's folder and its step outputs."""
    work = tmp_path / "job"
    fake = make_release(str(tmp_path / "built"), [part("mingw-w64-i686-dev", "ZPL-2.1", ["crt2.o"], "ZPL\n")])
    for system, preset in files.presets.items():
        (work / "packages" / preset).mkdir(parents=True)
        for suffix in ("", ".sha256"):
            name = files.zip_name(version, system) + suffix
            (work / "packages" / preset / name).write_bytes(open(os.path.join(fake, name), "rb").read())
    record = files.record_name(version)
    (work / "packages" / record).write_bytes(open(os.path.join(fake, record), "rb").read())
    os.symlink(os.path.join(source_dir, "tools"), work / "tools")
    step = [s for s in release_steps() if s.get("name") == "Collect the release"][0]
    env = dict(os.environ, GITHUB_REF_NAME=f"v{version}", GITHUB_SERVER_URL="https://github.com",
               GITHUB_REPOSITORY="example/untitled1", GITHUB_OUTPUT=str(work / "outputs"))
    subprocess.run(["bash", "--noprofile", "--norc", "-eo", "pipefail", "-c", step["run"]], cwd=work, env=env,
                   check=True, capture_output=True)
    return work, step_outputs((work / "outputs").read_text())


def step_outputs(text):
    """A step's outputs as GitHub reads GITHUB_OUTPUT: NAME=VALUE, or a
    value of several lines as NAME<<DELIMITER, the lines, DELIMITER."""
    outputs, lines = {}, iter(text.splitlines())
    for line in lines:
        if "<<" in line and ("=" not in line or line.index("<<") < line.index("=")):
            name, delimiter = line.split("<<", 1)
            value = []
            for line in lines:
                if line == delimiter:
                    break
                value.append(line)
            else:
                raise AssertionError(f"{name}: no closing {delimiter}")
            outputs[name] = "\n".join(value)
        else:
            name, value = line.split("=", 1)
            outputs[name] = value
    return outputs


def taken(value, outputs):
    """A step's input with the collect step's outputs put in."""
    return re.sub(r"\$\{\{ steps\.collect\.outputs\.(\w+) \}\}", lambda m: outputs[m.group(1)], value)


def test_the_collect_step_runs_the_one_script():
    step = [s for s in release_steps() if s.get("name") == "Collect the release"][0]
    assert step["run"].strip().splitlines()[0].startswith("tools/collect-release ")
    assert len(step["run"].strip().splitlines()) == 1


def test_the_job_attests_and_publishes_every_file_of_the_release(tmp_path):
    work, outputs = collect(tmp_path)
    zips = [files.zip_name(version, system) for system in files.systems]
    expected = sorted(zips + [z + ".sha256" for z in zips] + [files.record_name(version),
                      files.winget_zip_name(version), files.spdx_name(version), files.scoop_name])
    publishing = [s for s in release_steps() if s.get("uses", "").startswith("softprops/action-gh-release@")]
    provenance = [s for s in release_steps() if s.get("uses", "").startswith("actions/attest@")
                  and "sbom-path" not in s.get("with", {})]
    assert len(publishing) == 1 and len(provenance) == 1
    for step in publishing + provenance:
        given = taken(step["with"].get("files") or step["with"]["subject-path"], outputs)
        found = sorted({os.path.basename(p) for pattern in given.split("\n") for p in glob.glob(str(work / pattern))
                        if os.path.isfile(p)})
        assert found == expected, step["uses"]
    assert publishing[0]["with"]["body_path"] == "notes.md" and (work / "notes.md").read_text().strip()


def test_the_sbom_attestation_takes_the_spdx_document_of_both_zips(tmp_path):
    work, outputs = collect(tmp_path)
    sbom = [s for s in release_steps() if "sbom-path" in s.get("with", {})]
    assert len(sbom) == 1 and sbom[0]["uses"].startswith("actions/attest@")
    path = taken(sbom[0]["with"]["sbom-path"], outputs)
    assert path == f"release/{files.spdx_name(version)}"
    document = json.load(open(work / path))
    assert document["spdxVersion"] and document["SPDXID"]
    subjects = sorted(os.path.basename(p) for pattern in taken(sbom[0]["with"]["subject-path"], outputs).split("\n")
                      for p in glob.glob(str(work / pattern)))
    assert subjects == sorted(files.zip_name(version, system) for system in files.systems)


@pytest.mark.parametrize("text, expected", [
    ("a=1\nb=two words\n", {"a": "1", "b": "two words"}),
    ("list<<END\nx\ny=z\nEND\nafter=1\n", {"list": "x\ny=z", "after": "1"}),
])
def test_step_outputs_are_read_as_github_reads_them(text, expected):
    assert step_outputs(text) == expected


def test_every_download_the_manifests_and_notes_name_is_a_published_file(tmp_path):
    work, _ = collect(tmp_path)
    published = set(os.listdir(work / "release"))
    texts = [work / "release" / files.scoop_name, work / "notes.md",
             *glob.glob(str(work / "release" / "manifests" / "**" / "*.yaml"), recursive=True)]
    named = set()
    for text in texts:
        named |= set(re.findall(rf"releases/(?:download/v{version}|latest/download)/([^\" )\s]+)", open(text).read()))
    assert named and named <= published, named - published


def test_a_package_missing_from_the_artifact_stops_the_job_naming_it(tmp_path):
    work = tmp_path / "job"
    (work / "packages" / "windows-x86").mkdir(parents=True)
    done = subprocess.run([os.path.join(source_dir, "tools", "collect-release"), str(work / "packages"),
                           str(work / "release"), version, "https://github.com/example/untitled1",
                           str(work / "notes.md")], capture_output=True, text=True)
    assert done.returncode == 1
    assert f"windows-x86/{files.zip_name(version, 'win32')}: no such file" in done.stderr
    assert not (work / "notes.md").exists()
