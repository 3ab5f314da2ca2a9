#!/usr/bin/env bats
# tools/rebuild-release run as the README tells a person to run it: from
# outside the checkout, on a relative folder whose name has a space, with
# the release's .sha256 files in it. One of them does not match: the run
# must fail naming that package, and still say OK for the one that does,
# though an earlier configure left another setting in its folder. A folder
# with no .sha256 in it is refused, before anything is built.

setup_file() {
	export WORK="$BATS_FILE_TMPDIR/work dir" LOG="$BATS_FILE_TMPDIR/log"
	mkdir -p "$WORK"
	# The tree as it is: HEAD, or a commit of its tracked changes dated like
	# HEAD, which a local clone copies with every other object.
	local commit
	git -C "$SOURCE_DIR" update-index -q --refresh || true
	commit=$(cd "$SOURCE_DIR" && GIT_COMMITTER_DATE=$(git log -1 --format=%cI) git stash create)
	: "${commit:=$(git -C "$SOURCE_DIR" rev-parse HEAD)}"
	git clone -q --no-hardlinks --no-checkout "$SOURCE_DIR" "$WORK/Untitled1" &&
		git -C "$WORK/Untitled1" checkout -q "$commit" || return 1
	# The release: both zips' .sha256 as a first build made them.
	(cd "$WORK/Untitled1" && LC_ALL=C tools/rebuild-release) >"$LOG.first" 2>&1 || { cat "$LOG.first"; return 1; }
	mkdir "$WORK/release files"
	cp "$WORK"/Untitled1/build/release/windows-x*/*.sha256 "$WORK/release files/"
	cp "$WORK"/Untitled1/build/release/Untitled1-*-buildinfo.txt "$WORK/release files/"
	# One that another build would have made: its digest's first digit changed.
	export BAD ONE
	BAD=$(cd "$WORK/release files" && ls ./*-win64.zip.sha256) ONE=$(cd "$WORK/release files" && ls ./*-win32.zip.sha256)
	BAD=${BAD#./} ONE=${ONE#./}
	awk '{ print (substr($1, 1, 1) == "0" ? "1" : "0") substr($1, 2) "  " $2 }' \
		"$WORK/Untitled1/build/release/windows-x64/$BAD" >"$WORK/release files/$BAD"
	! cmp -s "$WORK/Untitled1/build/release/windows-x64/$BAD" "$WORK/release files/$BAD"
	# A configure left behind in the rebuild's folder with a setting of its
	# own, which changes the bytes: a rebuild must start afresh.
	cmake -S "$WORK/Untitled1" -B "$WORK/Untitled1/build/release/windows-x86" -D BUILD_TESTING=OFF \
		-D CMAKE_TOOLCHAIN_FILE="$WORK/Untitled1/cmake/mingw-w64-i686.cmake" -D UNTITLED1_STATIC_RUNTIME=OFF >/dev/null 2>&1 ||
		return 1
	cd "$WORK"
	set +e
	LC_ALL=C Untitled1/tools/rebuild-release "release files" >"$LOG" 2>&1
	echo $? >"$BATS_FILE_TMPDIR/status"
}

@test "a .sha256 that does not match fails the run, naming its package" {
	cat "$LOG"
	[ "$(cat "$BATS_FILE_TMPDIR/status")" -eq 1 ]
	grep -qx "${BAD%.sha256}: FAILED" "$LOG"
	grep -qx "tools/rebuild-release: 1 of 2 packages do not match the release's .sha256" "$LOG"
	! grep -q "packages match the release's .sha256" "$LOG"
}

@test "the one that matches still says OK" {
	grep -qx "${ONE%.sha256}: OK" "$LOG"
}

@test "--install-only installs what the rebuild needs and builds nothing; it takes no folder" {
	local tree="$BATS_TEST_TMPDIR/tree"
	git clone -q --no-hardlinks "$WORK/Untitled1" "$tree"
	run "$tree/tools/rebuild-release" --install-only --preset windows-x86
	echo "$output"
	[ "$status" -eq 0 ]
	[ "${lines[-1]}" = "tools/rebuild-release: installed what windows-x86 need" ]
	[ ! -e "$tree/build" ]
	run "$tree/tools/rebuild-release" --install-only "$WORK/release files"
	[ "$status" -eq 2 ]
}

@test "a folder without a .sha256 is refused before anything is built" {
	local tree="$BATS_TEST_TMPDIR/tree"
	git clone -q --no-hardlinks "$WORK/Untitled1" "$tree"
	mkdir "$BATS_TEST_TMPDIR/empty"
	cp "$WORK"/release\ files/*-buildinfo.txt "$BATS_TEST_TMPDIR/empty/"
	run "$tree/tools/rebuild-release" "$BATS_TEST_TMPDIR/empty"
	echo "$output"
	[ "$status" -eq 1 ]
	[[ "${lines[-1]}" == "tools/rebuild-release: no .sha256 file in $BATS_TEST_TMPDIR/empty: "* ]]
	[ ! -e "$tree/build" ]
}
