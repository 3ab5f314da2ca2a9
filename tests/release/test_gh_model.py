"""The model of GitHub that the release job's tests run against
(tests/release/gh-model), held to GitHub's own description of its REST API:
github/rest-api-description, as the npm package @octokit/openapi ships it
(generated/api.github.com.json, OpenAPI 3.0), installed into
tests/lib/node_modules from tests/lib/package-lock.json. Every request that
the release jobs make in a whole release must name an operation of the
description, send only the query parameters and body fields that operation
describes, of their types and enums, and an upload its media type; every
answer the model gives must validate against that operation's response
schema, nullable fields included."""
import functools
import json
import os
import re
import shutil
import subprocess

import jsonschema
import pytest

from conftest import source_dir, version
from test_release_job import Runner, builds, release_jobs, repository

lib = os.path.join(source_dir, "tests", "lib")
package = os.path.join(lib, "node_modules", "@octokit", "openapi")
description_path = os.path.join(package, "generated", "api.github.com.json")
hosts = {"https://api.github.com": None, "https://uploads.github.com": "https://uploads.github.com"}


def locked_version():
    """The version of @octokit/openapi that tests/lib/package-lock.json
    installs: the one place it is set."""
    with open(os.path.join(lib, "package-lock.json"), encoding="utf-8") as file:
        return json.load(file)["packages"]["node_modules/@octokit/openapi"]["version"]


@functools.lru_cache(maxsize=None)
def description():
    if not os.path.isfile(description_path):
        pytest.fail(f"{description_path} is missing: tests/setup-host installs it (npm ci in tests/lib)")
    with open(os.path.join(package, "package.json"), encoding="utf-8") as file:
        installed = json.load(file)["version"]
    assert installed == locked_version(), f"@octokit/openapi {installed} installed, the lockfile names {locked_version()}"
    with open(description_path, encoding="utf-8") as file:
        return json.load(file)


def json_schema(node):
    """An OpenAPI 3.0 schema as JSON Schema: `nullable: true` is a null
    allowed beside the schema's own type; the rest is JSON Schema already."""
    if isinstance(node, list):
        return [json_schema(item) for item in node]
    if not isinstance(node, dict):
        return node
    converted = {key: json_schema(value) for key, value in node.items()
                 if key not in ("nullable", "example", "examples", "discriminator", "xml", "externalDocs")}
    if node.get("nullable"):
        return {"anyOf": [converted, {"type": "null"}]}
    return converted


@functools.lru_cache(maxsize=None)
def components():
    return {"components": {"schemas": json_schema(description()["components"]["schemas"])}}


def problems_of(instance, schema, where):
    """What SCHEMA, an OpenAPI 3.0 schema of the description, finds wrong in
    INSTANCE, as "WHERE/path: message" lines."""
    document = components()
    validator = jsonschema.Draft7Validator(json_schema(schema),
                                           resolver=jsonschema.RefResolver("", document))
    return sorted(f"{where}/{'/'.join(map(str, error.absolute_path))}: {error.message}"
                  for error in validator.iter_errors(instance))


def resolved(node):
    """NODE with a top-level $ref of the description followed."""
    while isinstance(node, dict) and "$ref" in node:
        node = functools.reduce(lambda part, key: part[key], node["$ref"][2:].split("/"), description())
    return node


@functools.lru_cache(maxsize=None)
def routes():
    """(method, path pattern, fixed text's length, operation, its
    servers) for every operation of the description."""
    found = []
    for template, item in description()["paths"].items():
        pattern = re.compile(re.sub(r"\\\{(\w+)\\\}", lambda m: "(?P<%s>.+)" % m.group(1) if m.group(1) == "ref"
                                    else "(?P<%s>[^/]+)" % m.group(1), re.escape(template)))
        for method, op in item.items():
            if isinstance(op, dict) and "operationId" in op:
                found.append((method.upper(), pattern, len(re.sub(r"\{\w+\}", "", template)), op,
                              [s["url"] for s in op.get("servers", [])]))
    return found


def operation(method, url):
    """The operation of the description that METHOD URL names: the
    template that matches with the most fixed text, as GitHub routes a
    fixed segment before a parameter."""
    found = []
    for host, server in hosts.items():
        if not url.startswith(host + "/"):
            continue
        path = url[len(host):]
        for verb, pattern, fixed, op, servers in routes():
            if verb == method and pattern.fullmatch(path) and (servers == [] if server is None else server in servers):
                found.append((fixed, op))
    return max(found, key=lambda f: f[0])[1] if found else None


def parameter_problems(op, request):
    problems = []
    described = {}
    for parameter in map(resolved, op.get("parameters", [])):
        if parameter["in"] == "query":
            described[parameter["name"]] = parameter
    for name, value in request["query"].items():
        if name not in described:
            problems.append(f"query parameter {name} is not one it describes")
            continue
        schema = json_schema(described[name].get("schema", {}))
        typed = int(value) if schema.get("type") == "integer" and re.fullmatch(r"-?\d+", value) else value
        problems += problems_of(typed, schema, f"query {name}")
    for name, parameter in described.items():
        if parameter.get("required") and name not in request["query"]:
            problems.append(f"query parameter {name}, which it requires, is missing")
    return problems


def body_problems(op, request):
    problems = []
    content = (op.get("requestBody") or {}).get("content", {})
    if request["raw_body"]:
        # An upload: its bytes, and the media type of the asset.
        if not content or "application/json" in content:
            problems.append("it takes no raw body")
        media = request["headers"].get("content-type", "")
        if not re.fullmatch(r"[\w.+-]+/[\w.+-]+", media):
            problems.append(f"the upload needs the asset's media type in Content-Type, not {media!r}")
    if request["body"] is not None:
        schema = resolved((content.get("application/json") or {}).get("schema"))
        if schema is None:
            return problems + ["it takes no JSON body"]
        for name in request["body"]:
            if name not in schema.get("properties", {}):
                problems.append(f"body field {name} is not one it describes")
        problems += problems_of(request["body"], schema, "body")
    return problems


def answer_problems(op, request):
    response = resolved(op["responses"].get(str(request["status"])))
    if response is None:
        return [f"it describes no answer {request['status']}"]
    schema = (response.get("content", {}).get("application/json") or {}).get("schema")
    if schema is None:
        return [f"its answer {request['status']} has no schema"]
    return problems_of(request["answer"], schema, f"answer {request['status']}")


def request_problems(request):
    """Every way in which one request of the model's record, and the
    model's answer to it, differs from the description, each line opening
    with the operation's id."""
    op = operation(request["method"], request["url"])
    if op is None:
        return [f"{request['method']} {request['url']}: no operation of the description"]
    found = parameter_problems(op, request) + body_problems(op, request) + answer_problems(op, request)
    return [f"{op['operationId']}: {problem}" for problem in found]


@pytest.fixture(scope="module")
def reference(tmp_path_factory):
    """One whole release, and the model as it stood before it: the
    requests it made are replayed against a planted model below."""
    root = tmp_path_factory.mktemp("release")
    run = Runner(str(root / "run"), f"refs/tags/v{version}", tags=["v0.9.0", f"v{version}"], builds=builds(root))
    shutil.copyfile(run.model_path, root / "before.json")
    run.run(*release_jobs)
    assert run.results["publish"] == "passed", run.log
    return run, root / "before.json"


def test_the_description_is_the_lockfiles_version():
    assert description()["info"]["version"] == locked_version()
    assert description()["openapi"].startswith("3.0.")


def test_every_request_of_a_release_and_every_answer_is_as_githubs_description_says(reference):
    run, _ = reference
    requests = run.model["requests"]
    # The release's every kind of call was made, and each is described.
    operations = {operation(r["method"], r["url"])["operationId"] for r in requests}
    assert operations == {"git/get-ref", "git/get-tag", "repos/list-releases", "repos/create-release",
                          "repos/upload-release-asset", "repos/get-release", "repos/list-release-assets",
                          "repos/update-release"}, operations
    problems = [problem for request in requests for problem in request_problems(request)]
    assert problems == [], "\n".join(problems)


def replayed(reference, tmp_path, gh_model):
    """The release's gh calls made again, in the publish job's folder,
    against GH_MODEL from the model as it stood before the release: its
    record of requests and answers."""
    run, before = reference
    state = tmp_path / "model.json"
    shutil.copyfile(before, state)
    env = dict(os.environ, GH_MODEL=str(state), GH_REPO=repository)
    for call in run.model["calls"]:
        subprocess.run([gh_model] + call, cwd=os.path.join(run.root, "publish", "downloaded"), env=env,
                       capture_output=True)
    with open(state, encoding="utf-8") as file:
        return json.load(file)["requests"]


# Drifts a maintainer could make in the model, each a line of gh-model
# replaced, and the operation and field that the description check names.
drifts = [
    ("a described field missing", '"id": r["id"], "node_id": f"RE_{r[\'id\']}", ', '"id": r["id"], ',
     "repos/create-release: answer 201/: 'node_id' is a required property"),
    ("a boolean answered as a string", '"draft": r["draft"],', '"draft": str(r["draft"]).lower(),',
     "repos/create-release: answer 201/draft: 'true' is not of type 'boolean'"),
    ("a nullable field answered as no such thing", '"label": None,', '"label": 0,',
     "repos/upload-release-asset: answer 201/label: 0 is not valid"),
    ("an asset's state outside its enum", '"state": "uploaded",', '"state": "done",',
     "repos/upload-release-asset: answer 201/state: 'done' is not one of"),
    ("a git ref without its url", '"node_id": f"REF_{name}", "url": f"{api}git/refs/tags/{name}",', '"node_id": f"REF_{name}",',
     "git/get-ref: answer 200/: 'url' is a required property"),
]


@pytest.mark.parametrize("what, text, drifted, named", drifts, ids=[d[0] for d in drifts])
def test_a_drift_planted_in_the_model_is_named_by_operation_and_field(reference, tmp_path, what, text, drifted, named):
    source = open(os.path.join(os.path.dirname(__file__), "gh-model"), encoding="utf-8").read()
    assert source.count(text) == 1, f"the plant {what} no longer fits gh-model"
    planted = tmp_path / "gh-model"
    planted.write_text(source.replace(text, drifted), encoding="utf-8")
    shutil.copymode(os.path.join(os.path.dirname(__file__), "gh-model"), planted)
    problems = [problem for request in replayed(reference, tmp_path, str(planted)) for problem in request_problems(request)]
    assert any(problem.startswith(named) for problem in problems), "\n".join(problems) or "no problem found"


def test_the_replay_of_the_model_as_it_is_finds_nothing(reference, tmp_path):
    # The replay itself: the same requests and answers as the release's.
    requests = replayed(reference, tmp_path, os.path.join(os.path.dirname(__file__), "gh-model"))
    assert [(r["method"], r["url"]) for r in requests] == [(r["method"], r["url"]) for r in reference[0].model["requests"]]
    assert [p for r in requests for p in request_problems(r)] == []


# Requests the release jobs must not make, each as the model records it,
# and what the description check says of it.
wrong_requests = [
    ({"method": "PATCH", "url": "https://api.github.com/repos/o/r/releases/1", "query": {}, "headers": {},
      "body": {"draft": "false"}, "raw_body": False, "status": 200, "answer": None},
     "repos/update-release: body/draft: 'false' is not of type 'boolean'"),
    ({"method": "PATCH", "url": "https://api.github.com/repos/o/r/releases/1", "query": {}, "headers": {},
      "body": {"make_latest": "yes"}, "raw_body": False, "status": 200, "answer": None},
     "repos/update-release: body/make_latest: 'yes' is not one of ['true', 'false', 'legacy']"),
    ({"method": "POST", "url": "https://api.github.com/repos/o/r/releases", "query": {}, "headers": {},
      "body": {"tag_name": "v1", "latest": True}, "raw_body": False, "status": 201, "answer": None},
     "repos/create-release: body field latest is not one it describes"),
    ({"method": "POST", "url": "https://uploads.github.com/repos/o/r/releases/1/assets", "query": {"name": "a.zip"},
      "headers": {}, "body": None, "raw_body": True, "status": 201, "answer": None},
     "repos/upload-release-asset: the upload needs the asset's media type in Content-Type"),
    ({"method": "GET", "url": "https://api.github.com/repos/o/r/releases", "query": {"per_page": "many"},
      "headers": {}, "body": None, "raw_body": False, "status": 200, "answer": []},
     "repos/list-releases: query per_page/: 'many' is not of type 'integer'"),
    ({"method": "GET", "url": "https://api.github.com/repos/o/r/releases/by-name", "query": {}, "headers": {},
      "body": None, "raw_body": False, "status": 200, "answer": {}},
     "repos/get-release: answer 200/: 'url' is a required property"),
    ({"method": "PUT", "url": "https://api.github.com/repos/o/r/releases", "query": {}, "headers": {},
      "body": None, "raw_body": False, "status": 200, "answer": None},
     "PUT https://api.github.com/repos/o/r/releases: no operation of the description"),
]


@pytest.mark.parametrize("request_, named", wrong_requests, ids=[w[1].split(":")[0] + " " + str(i) for i, w in enumerate(wrong_requests)])
def test_a_request_the_description_does_not_take_is_named(request_, named):
    problems = request_problems(request_)
    assert any(problem.startswith(named) for problem in problems), problems
