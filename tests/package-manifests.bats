#!/usr/bin/env bats
# What a release publishes beside its zips, on both Windows packages built
# here from this commit: the zips' notices, the Scoop and winget manifests
# of tools/package-manifests, the SPDX document of tools/spdx-document, the
# release notes of tools/release-notes, and the release job's file list,
# simulated from the workflow.

repository=https://github.com/example/untitled1
date=2026-12-16

setup_file() {
	export PACKAGES="$BATS_FILE_TMPDIR/packages"
	local log="$BATS_FILE_TMPDIR/log" preset toolchain
	mkdir -p "$PACKAGES"
	for preset in windows-x86:mingw-w64-i686 windows-x64:mingw-w64-x86_64; do
		toolchain=$SOURCE_DIR/cmake/${preset#*:}.cmake
		preset=${preset%%:*}
		{
			cmake -S "$SOURCE_DIR" -B "$BATS_FILE_TMPDIR/$preset" -D CMAKE_TOOLCHAIN_FILE="$toolchain" \
				-D CMAKE_BUILD_TYPE=Release -D BUILD_TESTING=OFF &&
				cmake --build "$BATS_FILE_TMPDIR/$preset" &&
				cpack --config "$BATS_FILE_TMPDIR/$preset/CPackConfig.cmake" -B "$PACKAGES/$preset"
		} >>"$log" 2>&1 || { cat "$log"; return 1; }
	done
}

# A release folder as the release job fills it: both zips and their .sha256.
release_folder() {
	mkdir -p "$1"
	cp "$PACKAGES"/windows-x86/Untitled1-"$VERSION"-win32.zip* "$PACKAGES"/windows-x64/Untitled1-"$VERSION"-win64.zip* "$1/"
}

@test "the manifests name the release's assets with their SHA-256, and the exe that is in both zips" {
	local folder="$BATS_TEST_TMPDIR/release"
	release_folder "$folder"
	"$SOURCE_DIR/tools/package-manifests" "$folder" "$VERSION" "$repository" "$date"
	"$PYTHON" - "$folder" "$VERSION" "$repository" <<-'PY'
	import glob, hashlib, json, os, sys, yaml, zipfile
	folder, version, repository = sys.argv[1:]
	download = f"{repository}/releases/download/v{version}/"
	assets = {name: os.path.join(folder, name) for name in os.listdir(folder) if os.path.isfile(os.path.join(folder, name))}
	bad = []
	def check(what, url, sha256, exe):
	    name = url[len(download):] if url.startswith(download) else None
	    if name not in assets or not name.endswith(".zip"):
	        return bad.append(f"{what}: {url} is not one of the release's zips, {download}{{{', '.join(sorted(assets))}}}")
	    digest = hashlib.sha256(open(assets[name], "rb").read()).hexdigest()
	    if sha256.lower() != digest:
	        bad.append(f"{what}: hash {sha256}, but {name} has {digest}")
	    if exe not in zipfile.ZipFile(assets[name]).namelist():
	        bad.append(f"{what}: {exe} is not in {name}")
	    print(f"{what}: {name}, {digest}, holds {exe}")
	scoop = json.load(open(os.path.join(folder, "untitled1.json")))
	for arch, entry in scoop["architecture"].items():
	    check(f"scoop {arch}", entry["url"], entry["hash"], scoop["bin"])
	    # autoupdate, as Scoop fills it in for this very version.
	    auto = scoop["autoupdate"]["architecture"][arch]["url"].replace("$version", version)
	    if auto != entry["url"]:
	        bad.append(f"scoop {arch}: autoupdate gives {auto} for {version}, not {entry['url']}")
	    if os.path.basename(scoop["autoupdate"]["hash"]["url"].replace("$url", entry["url"])) not in assets:
	        bad.append(f"scoop {arch}: autoupdate's hash file is no asset")
	files = glob.glob(os.path.join(folder, "manifests", "**", "*.yaml"), recursive=True)
	installer = [yaml.safe_load(open(f)) for f in files if f.endswith(".installer.yaml")][0]
	exe = installer["NestedInstallerFiles"][0]["RelativeFilePath"]
	for entry in installer["Installers"]:
	    check(f"winget {entry['Architecture']}", entry["InstallerUrl"], entry["InstallerSha256"], exe)
	# The winget zip holds the very files of the layout, and nothing else.
	packed = zipfile.ZipFile(assets[f"Untitled1-{version}-winget.zip"])
	laid_out = sorted(os.path.relpath(f, folder) for f in files)
	if sorted(packed.namelist()) != laid_out or any(packed.read(n) != open(os.path.join(folder, n), "rb").read() for n in laid_out):
	    bad.append(f"the winget zip holds {sorted(packed.namelist())}, not the layout's {laid_out}")
	print("\n".join(bad))
	sys.exit(1 if bad else 0)
	PY
}

@test "every field the Scoop and winget schemas require is present and well formed" {
	local folder="$BATS_TEST_TMPDIR/release"
	release_folder "$folder"
	"$SOURCE_DIR/tools/package-manifests" "$folder" "$VERSION" "$repository" "$date"
	"$PYTHON" - "$folder" "$VERSION" <<-'PY'
	import datetime, glob, json, os, re, sys, yaml
	folder, version = sys.argv[1:]
	bad = []
	def need(ok, message):
	    if not ok:
	        bad.append(message)
	uri = re.compile(r"^https://[^\s/]+/\S+$")
	sha256 = re.compile(r"^[A-Fa-f0-9]{64}$")

	# Scoop's schema.json: version required, and no properties but its own.
	scoop = json.load(open(os.path.join(folder, "untitled1.json")))
	need(re.fullmatch(r"[\w\-.+_]+", scoop.get("version", "")) and scoop["version"] == version, f"scoop version {scoop.get('version')!r}")
	known = {"##", "_comment", "architecture", "autoupdate", "bin", "checkver", "cookie", "depends", "description", "env_add_path",
	         "env_set", "extract_dir", "extract_to", "hash", "homepage", "innosetup", "installer", "license", "msi", "notes",
	         "persist", "post_install", "pre_install", "psmodule", "shortcuts", "suggest", "uninstaller", "url", "version"}
	need(set(scoop) <= known, f"scoop: unknown properties {sorted(set(scoop) - known)}")
	for key in ("description", "homepage", "license", "bin"):
	    need(isinstance(scoop.get(key), str) and scoop[key], f"scoop {key} missing")
	need(uri.match(scoop["homepage"]), "scoop homepage is no URI")
	need(scoop.get("license") == "MIT", "scoop license is not MIT")
	need(set(scoop["architecture"]) == {"32bit", "64bit"}, f"scoop architectures {sorted(scoop['architecture'])}")
	for arch, entry in scoop["architecture"].items():
	    need(set(entry) == {"url", "hash"} and uri.match(entry["url"]) and "$" not in entry["url"], f"scoop {arch} url {entry}")
	    need(sha256.match(entry["hash"]), f"scoop {arch} hash {entry.get('hash')!r}")
	need(uri.match(scoop["checkver"].get("github", "")), "scoop checkver names no GitHub repository")
	auto = scoop["autoupdate"]
	for arch, entry in auto["architecture"].items():
	    need(arch in ("32bit", "64bit") and uri.match(entry["url"]) and "$version" in entry["url"], f"scoop autoupdate {arch} {entry}")
	need(re.fullmatch(r"(\$url|\$baseurl).[\w\d]+", auto["hash"]["url"]), f"scoop autoupdate hash {auto['hash']}")

	# winget's manifest schemas 1.12.0: one manifest of each type, in the
	# community repository's layout.
	files = glob.glob(os.path.join(folder, "manifests", "**", "*.yaml"), recursive=True)
	manifests = {}
	for path in files:
	    data = yaml.safe_load(open(path, encoding="utf-8"))
	    manifests[data["ManifestType"]] = (os.path.relpath(path, folder), data)
	need(sorted(manifests) == ["defaultLocale", "installer", "version"], f"winget manifest types {sorted(manifests)}")
	identifier = manifests["version"][1]["PackageIdentifier"]
	parts = identifier.split(".")
	layout = f"manifests/{identifier[0].lower()}/{'/'.join(parts)}/{version}/"
	expected_names = {"version": f"{identifier}.yaml", "installer": f"{identifier}.installer.yaml",
	                  "defaultLocale": f"{identifier}.locale.{manifests['version'][1]['DefaultLocale']}.yaml"}
	required = {
	    "version": ["PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType", "ManifestVersion"],
	    "defaultLocale": ["PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PackageName", "License",
	                      "ShortDescription", "ManifestType", "ManifestVersion"],
	    "installer": ["PackageIdentifier", "PackageVersion", "Installers", "ManifestType", "ManifestVersion"],
	}
	segment = r"[^.\s\\/:*?\"<>|\x01-\x1f]{1,32}"
	locale = re.compile(r"^([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*$")
	url = re.compile(r"^([Hh][Tt][Tt][Pp][Ss]?)://.+$")
	def length(value, low, high):
	    return isinstance(value, str) and low <= len(value) <= high
	for kind, (path, data) in manifests.items():
	    need(path == layout + expected_names[kind], f"{path}: not {layout}{expected_names[kind]}")
	    for key in required[kind]:
	        need(key in data, f"{path}: {key} missing")
	    need(re.fullmatch(segment + r"(\." + segment + r"){1,7}", data["PackageIdentifier"]) and len(data["PackageIdentifier"]) <= 128,
	         f"{path}: PackageIdentifier {data['PackageIdentifier']!r}")
	    need(data["PackageIdentifier"] == identifier and data["PackageVersion"] == version, f"{path}: another package or version")
	    need(re.fullmatch(r"[^\\/:*?\"<>|\x01-\x1f]+", data["PackageVersion"]), f"{path}: PackageVersion")
	    need(data["ManifestVersion"] == "1.12.0", f"{path}: ManifestVersion {data['ManifestVersion']}, not the recommended 1.12.0")
	    need(data["ManifestVersion"] == manifests["version"][1]["ManifestVersion"], f"{path}: another ManifestVersion")
	    for key, value in data.items():
	        need(isinstance(value, (str, list)), f"{path}: {key} is a {type(value).__name__}, not a string")
	v = manifests["version"][1]
	need(locale.match(v["DefaultLocale"]), "DefaultLocale")
	d = manifests["defaultLocale"][1]
	need(d["PackageLocale"] == v["DefaultLocale"], "the defaultLocale manifest is not of the default locale")
	need(length(d["Publisher"], 2, 256) and length(d["PackageName"], 2, 256), "Publisher or PackageName")
	need(d["License"] == "MIT" and length(d["ShortDescription"], 3, 256), "License or ShortDescription")
	need(length(d.get("ReleaseNotes"), 1, 10000), "ReleaseNotes missing or over 10000 characters")
	need(parts[0] == d["Publisher"], f"the identifier {identifier} is not of the publisher {d['Publisher']}")
	for key in ("PublisherUrl", "PackageUrl", "LicenseUrl", "ReleaseNotesUrl"):
	    need(key not in d or (url.match(d[key]) and len(d[key]) <= 2048), f"{key} {d.get(key)!r}")
	i = manifests["installer"][1]
	need(i.get("InstallerType") == "zip" and i.get("NestedInstallerType") == "portable", "not a zip of a portable program")
	nested = i.get("NestedInstallerFiles") or []
	need(len(nested) == 1 and length(nested[0].get("RelativeFilePath"), 1, 512) and length(nested[0].get("PortableCommandAlias"), 1, 40),
	     f"NestedInstallerFiles {nested}")
	try:
	    datetime.date.fromisoformat(i.get("ReleaseDate", ""))
	except ValueError:
	    bad.append(f"ReleaseDate {i.get('ReleaseDate')!r}")
	need(sorted(e.get("Architecture") for e in i["Installers"]) == ["x64", "x86"], "not one installer each for x86 and x64")
	for entry in i["Installers"]:
	    for key in ("Architecture", "InstallerUrl", "InstallerSha256"):
	        need(key in entry, f"installer {entry.get('Architecture')}: {key} missing")
	    need(url.match(entry["InstallerUrl"]) and len(entry["InstallerUrl"]) <= 2048, f"InstallerUrl {entry['InstallerUrl']}")
	    need(sha256.match(entry["InstallerSha256"]), f"InstallerSha256 {entry['InstallerSha256']}")
	print("\n".join(bad) or f"untitled1.json and {', '.join(p for p, _ in manifests.values())}: well formed")
	sys.exit(1 if bad else 0)
	PY
}

# check_headers FOLDER: the schema header of each winget file in FOLDER,
# read as winget's validation reads it (winget-cli:
# src/AppInstallerSharedLib/Yaml.cpp takes the first comment before the
# content that holds "yaml-language-server";
# src/AppInstallerCommonCore/Manifest/ManifestSchemaValidation.cpp reads it
# as YAML, takes type and version from
# winget-manifest\.(\w+)\.([\d\.]+)\.schema\.json$, requires both to be the
# file's own, and the value to be "$schema=" and the schema's $id, ignoring
# case). The $id of schema TYPE at VERSION is
# https://aka.ms/winget-manifest.TYPE.VERSION.schema.json. One line a
# file; status 1 when one is wrong.
check_headers() {
	"$PYTHON" - "$1" <<-'PY'
	import glob, os, re, sys, yaml
	bad = 0
	for path in sorted(glob.glob(os.path.join(sys.argv[1], "manifests", "**", "*.yaml"), recursive=True)):
	    text = open(path, encoding="utf-8").read()
	    data = yaml.safe_load(text)
	    kind, version = data["ManifestType"], data["ManifestVersion"]
	    name = os.path.basename(path)
	    header = None
	    for line in text.splitlines():
	        if not line.strip().startswith("#"):
	            break
	        if "yaml-language-server" in line:
	            header = line.strip()
	            break
	    problem = None
	    if header is None:
	        problem = "Schema header not found"
	    else:
	        value = yaml.safe_load(header[1:].strip())
	        value = value.get("yaml-language-server") if isinstance(value, dict) else None
	        found = re.search(r"winget-manifest\.(\w+)\.([\d.]+)\.schema\.json$", value or "")
	        if not found:
	            problem = f"no schema URL in {header!r}"
	        elif found.group(1).lower() != kind.lower():
	            problem = f"the header names type {found.group(1)}, the file is {kind}"
	        elif tuple(map(int, found.group(2).split("."))) != tuple(map(int, version.split("."))):
	            problem = f"the header names version {found.group(2)}, the file is {version}"
	        elif value.lower() != f"$schema=https://aka.ms/winget-manifest.{kind}.{version}.schema.json".lower():
	            problem = f"{value} is not the $id of the {kind} {version} schema"
	    print(f"{name}: {problem or 'header ' + header}")
	    bad += problem is not None
	sys.exit(1 if bad else 0)
	PY
}

@test "each winget file begins with the schema header of its own type and version, as winget's validation reads it" {
	local folder="$BATS_TEST_TMPDIR/release" fault edit expected file
	release_folder "$folder"
	"$SOURCE_DIR/tools/package-manifests" "$folder" "$VERSION" "$repository" "$date"
	run check_headers "$folder"
	echo "$output"
	[ "$status" -eq 0 ]
	[ "$(grep -c ': header # yaml-language-server: \$schema=' <<<"$output")" -eq 3 ]
	# Each fault in one file is found, and named.
	while IFS='|' read -r fault file edit expected; do
		echo "--- $fault"
		cp -r "$folder" "$BATS_TEST_TMPDIR/planted"
		sed -i "$edit" "$BATS_TEST_TMPDIR"/planted/manifests/*/*/*/*/*"$file"
		run check_headers "$BATS_TEST_TMPDIR/planted"
		echo "$output"
		[ "$status" -eq 1 ]
		[[ "$output" == *"$expected"* ]]
		rm -rf "$BATS_TEST_TMPDIR/planted"
	done <<-'TABLE'
	the installer's header names the version type|.installer.yaml|1s/manifest\.installer\./manifest.version./|installer.yaml: the header names type version, the file is installer
	the locale's header names another version|.locale.en-US.yaml|1s/\.1\.12\.0\./.1.10.0./|en-US.yaml: the header names version 1.10.0, the file is 1.12.0
	the version file has no header|Untitled1.yaml|1d|Untitled1.yaml: Schema header not found
	another host for the schema|.installer.yaml|1s/aka\.ms/example.com/|is not the $id of the installer 1.12.0 schema
	TABLE
}

@test "Scoop's autoupdate reads each published .sha256 as the zip's SHA-256" {
	local sums="$BATS_TEST_TMPDIR/sums" zip
	mkdir -p "$sums"
	release_folder "$sums"
	# Scoop's lib/autoupdate.ps1, find_hash_in_textfile, for a hash URL
	# without a regex ("hash": {"url": "$url.sha256"}): a file that is only
	# a hash; else the first hash before or after the zip's file name;
	# else a metalink hash. PowerShell's -match ignores case; format_hash
	# lowers it and takes 64 digits as SHA-256.
	for zip in "Untitled1-$VERSION-win32.zip" "Untitled1-$VERSION-win64.zip"; do
		run "$PYTHON" - "$sums/$zip.sha256" "$zip" <<-'PY'
		import re, sys
		text, basename = open(sys.argv[1], encoding="utf-8").read(), re.escape(sys.argv[2])
		found = re.search(r"^\s*([a-fA-F0-9]+)\s*$", text, re.I)
		digest = found.group(1) if found else ""
		if not digest:
		    found = re.search(r"([a-fA-F0-9]{32,128})[\x20\t]+.*" + basename + r"(?:\s|$)|" + basename + r"[\x20\t]+.*?([a-fA-F0-9]{32,128})", text, re.I)
		    digest = (found.group(1) or "") if found else ""
		    found = re.search(r"<hash[^>]+>([a-fA-F0-9]{64})", text, re.I)
		    digest = found.group(1) if found else digest
		digest = digest.lower()
		print(digest if len(digest) == 64 else "")
		PY
		echo "$zip: Scoop reads ${output:-nothing}; sha256sum: $(sha256sum "$sums/$zip" | cut -d' ' -f1)"
		[ "$status" -eq 0 ]
		[ -n "$output" ]
		[ "$output" = "$(sha256sum "$sums/$zip" | cut -d' ' -f1)" ]
	done
}

@test "each zip's notices name the runtime parts its link used, with their packages, versions and licence texts" {
	local zip arch preset notices map archive
	for zip in win32:i686:windows-x86 win64:x86-64:windows-x64; do
		IFS=: read -r zip arch preset <<<"$zip"
		notices=$("$PYTHON" -c 'import sys, zipfile; sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read("THIRD-PARTY-NOTICES.txt").decode())' \
			"$PACKAGES/$preset/Untitled1-$VERSION-$zip.zip" | tr -d '\r')
		echo "--- $zip"
		sed -n '/^Package: /,/^Parts: /p' <<<"$notices"
		# The runtime parts, each from its package at the installed version.
		grep -qx "Parts: .*libstdc++.a.*" <<<"$(grep -A4 -x "Package: g++-mingw-w64-$arch-win32" <<<"$notices")"
		grep -qx "Parts: .*libgcc.a.*" <<<"$(grep -A4 -x "Package: gcc-mingw-w64-$arch-win32" <<<"$notices")"
		grep -qx "Parts: .*crt2.o.*libmingw32.a, libmingwex.a.*" <<<"$(grep -A4 -x "Package: mingw-w64-$arch-dev" <<<"$notices")"
		for package in g++-mingw-w64-$arch-win32 gcc-mingw-w64-$arch-win32 mingw-w64-$arch-dev; do
			grep -A1 -x "Package: $package" <<<"$notices" | grep -qx "Version: $(dpkg-query -W -f='${Version}' "$package")"
		done
		grep -qx "Licence: ZPL-2.1" <<<"$notices"
		grep -qx "Licence: GPL-3.0-or-later WITH GCC-exception-3.1" <<<"$notices"
		# The licence texts: ZPL's binary clause, and the runtime exception.
		grep -q "Redistributions in binary form must reproduce the accompanying" <<<"$notices"
		grep -q "GCC RUNTIME LIBRARY EXCEPTION" <<<"$notices"
		# Every archive the linker's map says it took members from is named.
		map="$BATS_FILE_TMPDIR/$preset/Untitled1.map"
		for archive in $(sed -n '/^Archive member included/,/^[A-Z]/{s|^\(/[^(]*\.a\)(.*|\1|p}' "$map" | xargs -n1 basename | sort -u); do
			echo "linked: $archive"
			grep -q "^Parts: .*\b$archive\b" <<<"$notices"
		done
	done
}

# The release folder with its build record and SPDX document, in $1.
spdx_release() {
	release_folder "$1"
	"$SOURCE_DIR/tools/build-record" write "$1/Untitled1-$VERSION-buildinfo.txt" "$1"/*.zip >/dev/null
	"$SOURCE_DIR/tools/spdx-document" "$1" "$VERSION" "$repository" "$date"
}

@test "the SPDX document holds each zip's SHA-256, the exe in each, its parts and the toolchain at dpkg's versions" {
	local folder="$BATS_TEST_TMPDIR/release"
	spdx_release "$folder"
	"$PYTHON" - "$folder" "$VERSION" <<-'PY'
	import hashlib, io, json, os, subprocess, sys, zipfile
	folder, version = sys.argv[1:]
	doc = json.load(open(os.path.join(folder, f"Untitled1-{version}.spdx.json")))
	bad = []
	def dpkg(package):
	    # For this machine's architecture where a package is installed for more than one.
	    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
	    for name in (f"{package}:{arch}", package):
	        found = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", name], capture_output=True, text=True)
	        if found.returncode == 0:
	            return found.stdout
	    return None
	packages = {p["SPDXID"]: p for p in doc["packages"]}
	files = {f["SPDXID"]: f for f in doc["files"]}
	related = [(r["spdxElementId"], r["relationshipType"], r["relatedSpdxElement"]) for r in doc["relationships"]]
	for system in ("win32", "win64"):
	    name = f"Untitled1-{version}-{system}.zip"
	    data = open(os.path.join(folder, name), "rb").read()
	    zips = [p for p in packages.values() if p["name"] == name]
	    if len(zips) != 1 or zips[0]["checksums"] != [{"algorithm": "SHA256", "checksumValue": hashlib.sha256(data).hexdigest()}]:
	        bad.append(f"{name}: not one package with its SHA-256")
	        continue
	    zip_id = zips[0]["SPDXID"]
	    archive = zipfile.ZipFile(io.BytesIO(data))
	    exe = archive.read("Untitled1.exe")
	    contained = [files[b] for a, kind, b in related if a == zip_id and kind == "CONTAINS" and b in files]
	    if sorted(f["fileName"] for f in contained) != sorted("./" + n for n in archive.namelist()):
	        bad.append(f"{name}: its files are not the zip's")
	    code = hashlib.sha1("".join(sorted(hashlib.sha1(archive.read(n)).hexdigest() for n in archive.namelist())).encode()).hexdigest()
	    if zips[0].get("packageVerificationCode", {}).get("packageVerificationCodeValue") != code:
	        bad.append(f"{name}: verification code is not {code}")
	    inside = [f for f in contained if f["fileName"] == "./Untitled1.exe"]
	    if [f["checksums"][-1]["checksumValue"] for f in inside] != [hashlib.sha256(exe).hexdigest()]:
	        bad.append(f"{name}: does not contain its Untitled1.exe")
	        continue
	    linked = [packages[b] for a, kind, b in related if a == inside[0]["SPDXID"] and kind == "STATIC_LINK"]
	    arch = "i686" if system == "win32" else "x86-64"
	    names = sorted(p["name"] for p in linked)
	    if names != sorted([f"g++-mingw-w64-{arch}-win32", f"gcc-mingw-w64-{arch}-win32", f"mingw-w64-{arch}-dev"]):
	        bad.append(f"{name}: its exe is linked with {names}")
	    tools = [packages[a]["name"] for a, kind, b in related if b == inside[0]["SPDXID"] and kind == "BUILD_TOOL_OF"]
	    for tool in (f"g++-mingw-w64-{arch}-win32", f"binutils-mingw-w64-{arch}", "cmake"):
	        if tool not in tools:
	            bad.append(f"{name}: {tool} is not among its exe's build tools")
	    print(f"{name}: {zips[0]['checksums'][0]['checksumValue']}, its exe linked with {', '.join(names)}")
	for p in doc["packages"]:
	    if p.get("supplier") == "Organization: Debian" and p["versionInfo"] != dpkg(p["name"]):
	        bad.append(f"{p['name']}: version {p['versionInfo']}, dpkg-query says {dpkg(p['name'])}")
	print("\n".join(bad))
	sys.exit(1 if bad else 0)
	PY
}

@test "the SPDX document carries every field SPDX 2.3 requires, defines every id it references, and is the same bytes again" {
	local folder="$BATS_TEST_TMPDIR/release" again="$BATS_TEST_TMPDIR/again"
	spdx_release "$folder"
	# SPDX 2.3's required fields, as its specification states them: the
	# document's version, data licence (CC0-1.0), SPDXRef-DOCUMENT, name,
	# namespace (an absolute URI without #) and creation information
	# (creators, and a UTC time YYYY-MM-DDThh:mm:ssZ); each package's name,
	# SPDX id and download location, and a verification code when its files
	# are analysed; each file's name, SPDX id and a SHA-1 checksum; each
	# relationship's two elements and type. Ids are SPDXRef- followed by
	# letters, digits, dots and hyphens; a LicenseRef- that an expression
	# names is defined among the extracted licences.
	"$PYTHON" - "$folder/Untitled1-$VERSION.spdx.json" <<-'PY'
	import json, re, sys
	doc = json.load(open(sys.argv[1]))
	bad = []
	def need(ok, message):
	    if not ok:
	        bad.append(message)
	need(doc.get("spdxVersion") == "SPDX-2.3", "spdxVersion")
	need(doc.get("dataLicense") == "CC0-1.0", "dataLicense")
	need(doc.get("SPDXID") == "SPDXRef-DOCUMENT", "document SPDXID")
	need(isinstance(doc.get("name"), str) and doc["name"], "document name")
	need(re.fullmatch(r"https?://[^\s#]+", doc.get("documentNamespace", "")), "documentNamespace")
	info = doc.get("creationInfo", {})
	need(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", info.get("created", "")), "creationInfo.created")
	need(info.get("creators") and all(re.match(r"(Tool|Organization|Person): \S", c) for c in info["creators"]), "creators")
	ident = re.compile(r"SPDXRef-[A-Za-z0-9.-]+")
	defined = {"SPDXRef-DOCUMENT"}
	for p in doc.get("packages", []):
	    for key in ("name", "SPDXID", "downloadLocation"):
	        need(p.get(key), f"package {p.get('SPDXID')}: {key}")
	    need(p.get("filesAnalyzed") is False or "packageVerificationCode" in p, f"package {p['SPDXID']}: verification code")
	    defined.add(p["SPDXID"])
	for f in doc.get("files", []):
	    for key in ("fileName", "SPDXID", "checksums"):
	        need(f.get(key), f"file {f.get('SPDXID')}: {key}")
	    need(any(c["algorithm"] == "SHA1" for c in f.get("checksums", [])), f"file {f['SPDXID']}: no SHA1")
	    defined.add(f["SPDXID"])
	for spdx_id in defined:
	    need(ident.fullmatch(spdx_id), f"{spdx_id}: not an SPDX id")
	need(len(defined) == len(doc["packages"]) + len(doc["files"]) + 1, "an SPDX id is used twice")
	for p in doc.get("packages", []):
	    for f in p.get("hasFiles", []):
	        need(f in defined, f"package {p['SPDXID']}: hasFiles {f} is not defined")
	for r in doc.get("relationships", []):
	    need(r.get("relationshipType"), f"relationship {r}: no type")
	    for key in ("spdxElementId", "relatedSpdxElement"):
	        need(r.get(key) in defined, f"relationship {r}: {key} {r.get(key)} is not defined")
	need(any(r["spdxElementId"] == "SPDXRef-DOCUMENT" and r["relationshipType"] == "DESCRIBES" for r in doc["relationships"]),
	     "the document describes nothing")
	refs = {ref for p in doc["packages"] + doc["files"] for key in ("licenseConcluded", "licenseDeclared")
	        for ref in re.findall(r"LicenseRef-[A-Za-z0-9.-]+", p.get(key, ""))}
	extracted = {e["licenseId"] for e in doc.get("hasExtractedLicensingInfos", []) if e.get("extractedText")}
	need(refs <= extracted, f"LicenseRefs without their text: {sorted(refs - extracted)}")
	print("\n".join(bad) or f"{len(defined)} SPDX ids, {len(doc['relationships'])} relationships: well formed")
	sys.exit(1 if bad else 0)
	PY
	mkdir -p "$again"
	cp "$folder"/Untitled1-*.zip* "$folder"/*-buildinfo.txt "$again/"
	"$SOURCE_DIR/tools/spdx-document" "$again" "$VERSION" "$repository" "$date"
	cmp "$folder/Untitled1-$VERSION.spdx.json" "$again/Untitled1-$VERSION.spdx.json"
}

@test "a package that does not match its .sha256 stops the script, naming it, with nothing written" {
	local fault zip edit folder
	while IFS='|' read -r fault zip edit; do
		echo "--- $fault"
		folder="$BATS_TEST_TMPDIR/$zip"
		release_folder "$folder"
		case $edit in
		byte) printf 'X' | dd of="$folder/Untitled1-$VERSION-$zip.zip" bs=1 seek=100 conv=notrunc status=none ;;
		sum) rm "$folder/Untitled1-$VERSION-$zip.zip.sha256" ;;
		esac
		ls "$folder" >"$BATS_TEST_TMPDIR/before"
		run "$SOURCE_DIR/tools/package-manifests" "$folder" "$VERSION" "$repository" "$date"
		echo "$output"
		[ "$status" -eq 1 ]
		[[ "$output" == *"Untitled1-$VERSION-$zip.zip"*"nothing written"* ]]
		ls "$folder" | cmp - "$BATS_TEST_TMPDIR/before"
	done <<-'TABLE'
	a byte of the 32-bit zip changed|win32|byte
	a byte of the 64-bit zip changed|win64|byte
	no .sha256 beside the 64-bit zip|win64|sum
	TABLE
}

@test "the release notes carry this release's own commands: Scoop, winget, the hash and attestation checks, the rebuild" {
	local notes slug=example/untitled1 zip folder="$BATS_TEST_TMPDIR/release" layout
	notes=$("$SOURCE_DIR/tools/release-notes" "$VERSION" "$repository")
	echo "$notes"
	# First the changelog's section.
	[[ "$notes" == "$("$SOURCE_DIR/tools/release-notes" "$VERSION")"* ]]
	# The install that Scoop keeps updating comes first; the pinned one is
	# said to stay at this version.
	grep -qxF "    scoop install $repository/releases/latest/download/untitled1.json" <<<"$notes"
	grep -qxF "    scoop install $repository/releases/download/v$VERSION/untitled1.json" <<<"$notes"
	[ "$(grep -n "releases/latest/download/untitled1.json" <<<"$notes" | cut -d: -f1)" -lt \
		"$(grep -n "releases/download/v$VERSION/untitled1.json" <<<"$notes" | cut -d: -f1)" ]
	tr '\n' ' ' <<<"$notes" | grep -qF "keeps it at $VERSION"
	# winget from the release's own zip: the folder it names is in that zip.
	grep -qF 'winget settings --enable LocalManifestFiles' <<<"$notes"
	release_folder "$folder"
	"$SOURCE_DIR/tools/package-manifests" "$folder" "$VERSION" "$repository" "$date"
	layout=$(sed -n 's/^    winget install --manifest \.\\Untitled1-winget\\//p' <<<"$notes" | tr '\\' /)
	[ -n "$layout" ]
	"$PYTHON" -c 'import sys, zipfile; names = zipfile.ZipFile(sys.argv[1]).namelist(); sys.exit(not any(n.startswith(sys.argv[2] + "/") and n.endswith(".yaml") for n in names))' \
		"$folder/Untitled1-$VERSION-winget.zip" "$layout"
	# The attestation check pins the workflow that attests and the tag,
	# and says that gh needs a login.
	grep -qF 'gh auth login' <<<"$notes"
	for zip in "Untitled1-$VERSION-win32.zip" "Untitled1-$VERSION-win64.zip"; do
		grep -qxF "    (Get-FileHash .\\$zip).Hash -eq (-split (Get-Content .\\$zip.sha256))[0]" <<<"$notes"
		grep -qxF "    gh attestation verify $zip --repo $slug --signer-workflow github.com/$slug/.github/workflows/ci.yml --source-ref refs/tags/v$VERSION" <<<"$notes"
	done
	grep -q 'actions/attest-build-provenance@' "$SOURCE_DIR/.github/workflows/ci.yml"
	grep -qxF "    repo=$repository version=$VERSION" <<<"$notes"
	grep -qF 'Untitled1/tools/rebuild-release release' <<<"$notes"
	# Nothing left for the reader to fill in.
	[ -z "$(grep '^    ' <<<"$notes" | grep -E 'OWNER|REPO|<version>|\*')" ]
}

@test "the release job, simulated, publishes and attests the zips, their .sha256, the build record, both managers' manifests and the SPDX document" {
	local work="$BATS_TEST_TMPDIR/job" workflow="$SOURCE_DIR/.github/workflows/ci.yml" pattern file
	# The checkout's scripts, and the linux job's artifact as the job downloads it.
	mkdir -p "$work/packages/windows-x86" "$work/packages/windows-x64"
	ln -s "$SOURCE_DIR/tools" "$work/tools"
	cp "$PACKAGES"/windows-x86/Untitled1-* "$work/packages/windows-x86/"
	cp "$PACKAGES"/windows-x64/Untitled1-* "$work/packages/windows-x64/"
	"$SOURCE_DIR/tools/build-record" write "$work/packages/Untitled1-$VERSION-buildinfo.txt" "$work"/packages/windows-x*/Untitled1-*.zip >/dev/null
	"$PYTHON" "$SOURCE_DIR/tests/workflow" "$workflow" run release "Collect the release" >"$work/collect.sh"
	(cd "$work" && GITHUB_REF_NAME="v$VERSION" GITHUB_SERVER_URL=https://github.com GITHUB_REPOSITORY=example/untitled1 \
		GITHUB_OUTPUT="$work/outputs" bash --noprofile --norc -eo pipefail collect.sh)

	# What the attestation and the release take: each step's patterns.
	local published=() expected
	expected=$(printf '%s\n' "Untitled1-$VERSION-"{buildinfo.txt,win32.zip,win32.zip.sha256,win64.zip,win64.zip.sha256,winget.zip} \
		"Untitled1-$VERSION.spdx.json" untitled1.json | sort)
	while IFS=$'\t' read -r uses _ _ _ patterns; do
		case $uses in actions/attest-build-provenance | softprops/action-gh-release) ;; *) continue ;; esac
		published=()
		for pattern in $patterns; do
			for file in "$work"/$pattern; do
				[ -f "$file" ] && published+=("$(basename "$file")")
			done
		done
		echo "$uses: ${published[*]}"
		[ "$(printf '%s\n' "${published[@]}" | sort -u)" = "$expected" ]
	done < <("$PYTHON" "$SOURCE_DIR/tests/workflow" "$workflow" steps release)
	# The SBOM attestation: the SPDX document that the collect step named,
	# of both zips.
	"$PYTHON" - "$workflow" "$work" "$VERSION" <<-'PY'
	import glob, json, os, sys, yaml
	workflow, work, version = sys.argv[1:]
	outputs = dict(line.split("=", 1) for line in open(os.path.join(work, "outputs")).read().splitlines())
	steps = [s for s in yaml.safe_load(open(workflow))["jobs"]["release"]["steps"] if s.get("uses", "").startswith("actions/attest-sbom@")]
	assert len(steps) == 1, "no SBOM attestation"
	given = steps[0]["with"]
	sbom = given["sbom-path"].replace("${{ steps.collect.outputs.sbom }}", outputs.get("sbom", "?"))
	subjects = sorted(os.path.basename(p) for pattern in given["subject-path"].split() for p in glob.glob(os.path.join(work, pattern)))
	print(f"attest-sbom: {sbom} of {subjects}")
	assert sbom == f"release/Untitled1-{version}.spdx.json" and os.path.isfile(os.path.join(work, sbom)), sbom
	# As attest-sbom takes it: JSON of at most 16 MB (its action.yml), and
	# SPDX where spdxVersion and SPDXID are set (checkIsSPDX, src/sbom.ts).
	assert os.path.getsize(os.path.join(work, sbom)) <= 16 * 1024 * 1024, "over 16 MB"
	document = json.load(open(os.path.join(work, sbom)))
	assert document.get("spdxVersion") and document.get("SPDXID"), "attest-sbom would not take it for SPDX"
	assert subjects == [f"Untitled1-{version}-win32.zip", f"Untitled1-{version}-win64.zip"], subjects
	PY
	# Every download the manifests and the notes name is a published file.
	grep -ohE "releases/(download/v$VERSION|latest/download)/[^\" )]+" "$work"/release/untitled1.json \
		"$work"/release/manifests/*/*/*/*/*.yaml "$work/notes.md" | sort -u | while read -r file; do
		echo "names ${file##*/}"
		grep -qxF "${file##*/}" <<<"$expected"
	done
}
