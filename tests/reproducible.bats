#!/usr/bin/env bats
# The same commit built and packaged again gives the same bytes: the
# program, each package and each package's checksum file. The second build
# goes through tools/rebuild-release, as the README tells people to check a
# release, and differs from the first in everything that must not matter:
# another folder, whose path has a space, on another file system where
# there is one; a clone made with core.autocrlf=true; later, in another
# time zone, with umask 077; and, when the suite runs as root, as a user
# and group that exist nowhere else.

setup_file() {
	export FIRST_PACKAGES="$BATS_FILE_TMPDIR/first"
	local log="$BATS_FILE_TMPDIR/log"
	cd "$SOURCE_DIR"
	cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$FIRST_PACKAGES" >"$log" 2>&1 ||
		{ cat "$log"; return 1; }

	# The commit to clone: HEAD, or a commit of the work tree's tracked
	# changes dated like HEAD, so that both builds date their packages alike.
	# The index is refreshed first: in a copied checkout every file has a
	# new time, and git stash create fails on an index that has not seen it.
	local commit
	git update-index -q --refresh || true
	commit=$(GIT_COMMITTER_DATE=$(git log -1 --format=%cI) git stash create)
	: "${commit:=$(git rev-parse HEAD)}"

	# On tmpfs where it can: a file system that lists files in another order.
	local base=/dev/shm
	[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
	export SECOND_ROOT
	SECOND_ROOT=$(mktemp -d "$base/untitled1-reproducible.XXXXXX")
	export SECOND="$SECOND_ROOT/second build/Untitled1"
	git clone -q --no-hardlinks --no-checkout -c core.autocrlf=true "$SOURCE_DIR" "$SECOND" &&
		git -C "$SECOND" checkout -q "$commit" || return 1
	mkdir "$SECOND_ROOT/sums" "$SECOND_ROOT/home"
	cp "$FIRST_PACKAGES"/*.sha256 "$SECOND_ROOT/sums/"

	local as=()
	if [ "$(id -u)" -eq 0 ]; then
		local id=$((42000 + RANDOM % 20000))
		while getent passwd "$id" >/dev/null || getent group "$id" >/dev/null; do id=$((id + 1)); done
		chown -R "$id:$id" "$SECOND_ROOT"
		as=(setpriv --reuid="$id" --regid="$id" --clear-groups)
		echo "second build as uid $id, gid $id" >>"$log"
	else
		echo "not root: the second build runs as $(id -un), not as another user" >"$BATS_FILE_TMPDIR/skipped"
	fi
	(
		umask 077
		cd "$SECOND"
		"${as[@]}" env HOME="$SECOND_ROOT/home" TZ=Pacific/Kiritimati \
			tools/rebuild-release --preset "$PRESET" "$SECOND_ROOT/sums"
	) >>"$log" 2>&1 || { cat "$log"; return 1; }
}

teardown_file() {
	rm -rf "$SECOND_ROOT"
}

# The packages and checksum files that cpack left in folder $1.
packages() {
	local file
	for file in "$1"/Untitled1-*; do
		case $file in *.zip | *.tar.gz | *.sha256) basename "$file" ;; esac
	done
	return 0
}

@test "the second build's program is byte-identical" {
	[ ! -e "$BATS_FILE_TMPDIR/skipped" ] || cat "$BATS_FILE_TMPDIR/skipped" >&3
	local second
	second="$SECOND/build/release/$PRESET/$(basename "$UNTITLED1")"
	[ "$(dirname "$UNTITLED1")" != "$(dirname "$second")" ]
	cmp "$UNTITLED1" "$second"
}

@test "the second build's packages and checksum files are byte-identical, and the rebuild script says so" {
	local first second file
	first=$(packages "$FIRST_PACKAGES")
	second=$(packages "$SECOND/build/release/$PRESET")
	echo "first: $first"
	echo "second: $second"
	[ -n "$first" ]
	[ "$first" = "$second" ]
	for file in $first; do
		cmp "$FIRST_PACKAGES/$file" "$SECOND/build/release/$PRESET/$file"
	done
	grep -x "tools/rebuild-release: all [0-9]* packages match the release's .sha256" "$BATS_FILE_TMPDIR/log"
}

@test "a bare build with the preset's toolchain file gives the same program" {
	local bare="$BATS_FILE_TMPDIR/bare build" toolchain=()
	[ -z "$TOOLCHAIN" ] || toolchain=(-D "CMAKE_TOOLCHAIN_FILE=$TOOLCHAIN")
	cmake -S "$SOURCE_DIR" -B "$bare" "${toolchain[@]}" -D CMAKE_BUILD_TYPE="$BUILD_TYPE" \
		-D BUILD_TESTING=OFF >"$BATS_TEST_TMPDIR/log" 2>&1 &&
		cmake --build "$bare" --target Untitled1 >>"$BATS_TEST_TMPDIR/log" 2>&1 ||
		{ cat "$BATS_TEST_TMPDIR/log"; return 1; }
	cmp "$UNTITLED1" "$bare/$(basename "$UNTITLED1")"
}
