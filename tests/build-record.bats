#!/usr/bin/env bats
# The build record that a release carries: what it holds, and that its
# versions are this machine's.

setup() {
	RECORD="$BATS_TEST_TMPDIR/record.txt"
	printf 'a package\n' >"$BATS_TEST_TMPDIR/Untitled1-test.zip"
	mkdir "$BATS_TEST_TMPDIR/other folder"
	printf 'another\n' >"$BATS_TEST_TMPDIR/other folder/Untitled1-test-2.zip"
	"$SOURCE_DIR/tools/build-record" write "$RECORD" "$BATS_TEST_TMPDIR/Untitled1-test.zip" \
		"$BATS_TEST_TMPDIR/other folder/Untitled1-test-2.zip"
	cat "$RECORD"
}

@test "the record holds the commit, the date, the OS and each package's SHA-256" {
	grep -qx "commit: $(git -C "$SOURCE_DIR" rev-parse HEAD)" "$RECORD"
	# The commit's date as git writes it for people, turned into seconds by
	# date(1): not the way the tools reach it.
	grep -qx "SOURCE_DATE_EPOCH: ${SOURCE_DATE_EPOCH:-$(date -d "$(git -C "$SOURCE_DIR" show -s --format=%cI HEAD)" +%s)}" "$RECORD"
	grep -qx "os: $(. /etc/os-release && echo "$PRETTY_NAME")" "$RECORD"
	# Each package, by its name alone, in the order given: sha256sum's lines
	# as a person checks them.
	[ "$(sed -n '/^sha256:$/,$p' "$RECORD")" = "sha256:
  $(cd "$BATS_TEST_TMPDIR" && sha256sum Untitled1-test.zip)
  $(cd "$BATS_TEST_TMPDIR/other folder" && sha256sum Untitled1-test-2.zip)" ]
}

@test "every version in the record is one that dpkg lists as installed here" {
	local pkg version installed
	# Every installed package of this architecture or of all, from dpkg's
	# whole list rather than by name as the tool asks.
	installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Architecture} ${Version}\n' |
		awk -v arch="$(dpkg --print-architecture)" '$1 == "ii" && ($3 == arch || $3 == "all") { print $2, $4 }')
	while read -r pkg version; do
		grep -qxF "$pkg $version" <<<"$installed" || { echo "$pkg: $version"; return 1; }
	done < <(sed -n '/^packages:$/,/^[^ ]/{/^  /p}' "$RECORD")
	# The compilers, binutils, CRT and headers of both targets, and CMake.
	for pkg in cmake g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 binutils-mingw-w64-i686 \
		binutils-mingw-w64-x86-64 mingw-w64-i686-dev mingw-w64-x86-64-dev; do
		grep -q "^  $pkg [0-9]" "$RECORD"
	done
	"$SOURCE_DIR/tools/build-record" check "$RECORD"
}

@test "a recorded version that differs from this machine's is named" {
	sed -i 's/^  \(g++-mingw-w64-i686-win32\) .*/  \1 1.0-altered/' "$RECORD"
	run "$SOURCE_DIR/tools/build-record" check "$RECORD"
	echo "$output"
	[ "$status" -eq 1 ]
	[ "${#lines[@]}" -eq 1 ]
	[[ "${lines[0]}" == "  g++-mingw-w64-i686-win32: the release was built with 1.0-altered, this machine has "* ]]
}
