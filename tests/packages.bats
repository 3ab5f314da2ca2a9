#!/usr/bin/env bats
# The project's Debian packages are listed once, in tools/lib/debian-packages:
# tests/setup-host, tools/rebuild-release and tools/build-record each take
# theirs from it, and a package planted there alone reaches each of them.
# Each runs in a copy of the scripts, with apt-get and sudo stand-ins that
# record what would be installed and install nothing.

setup() {
	TREE="$BATS_TEST_TMPDIR/tree"
	mkdir -p "$TREE/tools" "$TREE/tests/lib/node_modules" "$TREE/bin"
	cp -r "$SOURCE_DIR/tools/." "$TREE/tools/"
	cp "$SOURCE_DIR/tests/setup-host" "$TREE/tests/"
	cp "$SOURCE_DIR/tests/lib/package-lock.json" "$TREE/tests/lib/"
	# npm's installation counts as done.
	touch "$TREE/tests/lib/node_modules/.package-lock.json"
	cat >"$TREE/bin/apt-get" <<-'SH'
	#!/bin/sh
	echo "apt-get $*" >>"$APT_CALLS"
	SH
	printf '#!/bin/sh\nexec "$@"\n' >"$TREE/bin/sudo"
	chmod +x "$TREE/bin/apt-get" "$TREE/bin/sudo"
	export APT_CALLS="$BATS_TEST_TMPDIR/apt-calls" PATH="$TREE/bin:$PATH"
}

# plant GROUP PACKAGE: PACKAGE added to GROUP of the copy's list.
plant() {
	sed -i "s/^$1: .*/& $2/" "$TREE/tools/lib/debian-packages"
	grep -q "^$1: .* $2\$" "$TREE/tools/lib/debian-packages"
}

@test "a package planted in a group of the list is installed by the set-up and by the rebuild of that group" {
	local group
	for group in tests windows-x86; do
		plant "$group" "untitled1-planted-$group"
	done
	run "$TREE/tests/setup-host"
	echo "$output"
	cat "$APT_CALLS"
	grep -q "^apt-get install .* untitled1-planted-tests\( \|\$\)" "$APT_CALLS"
	grep -q "^apt-get install .* untitled1-planted-windows-x86\( \|\$\)" "$APT_CALLS"
	rm -f "$APT_CALLS"
	# The rebuild of windows-x64 alone needs nothing of windows-x86's.
	run "$TREE/tools/rebuild-release" --install-only --preset windows-x64
	echo "$output"
	[ "$status" -eq 0 ]
	[ ! -e "$APT_CALLS" ]
	run "$TREE/tools/rebuild-release" --install-only --preset windows-x86
	echo "$output"
	[ "$status" -eq 0 ]
	grep -qx "apt-get install -y -q --no-install-recommends untitled1-planted-windows-x86" "$APT_CALLS"
}

@test "a preset or group the list does not have stops the rebuild, naming it" {
	run "$TREE/tools/rebuild-release" --install-only --preset windows-arm64
	echo "$output"
	[ "$status" -eq 1 ]
	[[ "$output" == *"debian-packages has no group windows-arm64"* ]]
	[ ! -e "$APT_CALLS" ]
}

@test "the build record names the record group's packages and those of the build's Python" {
	local minor
	# An installed package planted in the record's group is recorded.
	plant record hostname
	plant record untitled1-not-installed
	"$TREE/tools/build-record" write "$BATS_TEST_TMPDIR/record" "$TREE/tools/lib/debian-packages"
	cat "$BATS_TEST_TMPDIR/record"
	grep -qx "  hostname $(dpkg-query -W -f='${Version}' hostname)" "$BATS_TEST_TMPDIR/record"
	grep -qx "  untitled1-not-installed (not installed)" "$BATS_TEST_TMPDIR/record"
	# In the order of the list, the planted ones last of its group.
	[ "$(sed -n '/^packages:$/,/^[^ ]/{s/^  \([^ ]*\) .*/\1/p}' "$BATS_TEST_TMPDIR/record" | grep -n 'hostname\|untitled1-' | cut -d: -f1 | tr '\n' ' ')" = \
		"$(( $(wc -w <<<"$(sed -n 's/^record: //p' "$TREE/tools/lib/debian-packages")") - 1 )) $(wc -w <<<"$(sed -n 's/^record: //p' "$TREE/tools/lib/debian-packages")") " ]
	# Python's own, for the version that /usr/bin/python3 is, named nowhere.
	minor=$(/usr/bin/python3 -c 'import sys; print(sys.version_info.minor)')
	! grep -rq "python3\.$minor" "$SOURCE_DIR/tools/build-record" "$SOURCE_DIR/tools/lib"
	grep -q "^  python3.$minor-minimal [0-9]" "$BATS_TEST_TMPDIR/record"
	grep -q "^  libpython3.$minor-stdlib [0-9]" "$BATS_TEST_TMPDIR/record"
	grep -q "^  python3-minimal [0-9]" "$BATS_TEST_TMPDIR/record"
}
