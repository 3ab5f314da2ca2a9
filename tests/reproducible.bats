#!/usr/bin/env bats
# The same commit built twice, in different folders, gives the same bytes.

@test "a second build in another folder is byte-identical" {
	rm -rf "$SECOND_BUILD"
	cd "$SOURCE_DIR"
	cmake --preset "$PRESET" --no-warn-unused-cli -B "$SECOND_BUILD" -D BUILD_TESTING=OFF >"$BATS_TEST_TMPDIR/log" 2>&1 ||
		{ cat "$BATS_TEST_TMPDIR/log"; return 1; }
	cmake --build "$SECOND_BUILD" --target Untitled1 >>"$BATS_TEST_TMPDIR/log" 2>&1 ||
		{ cat "$BATS_TEST_TMPDIR/log"; return 1; }
	local second
	second="$SECOND_BUILD/$(basename "$UNTITLED1")"
	[ "$(dirname "$UNTITLED1")" != "$(dirname "$second")" ]
	cmp "$UNTITLED1" "$second"
}
