#!/usr/bin/env bats
# A build for a release tag (UNTITLED1_RELEASE_TAG, set by CI) configures only
# when the tag is v followed by the project's version.

configure() {
	cmake -S "$SOURCE_DIR" -B "$BATS_TEST_TMPDIR/build" -D BUILD_TESTING=OFF >"$BATS_TEST_TMPDIR/log" 2>&1
}

@test "a tag other than v<version> stops the configure step" {
	local tag
	for tag in "v0.0.0" "$VERSION" "v$VERSION-rc1" "v$VERSION.0" "V$VERSION"; do
		if UNTITLED1_RELEASE_TAG=$tag configure; then
			echo "configured for tag $tag"; return 1
		fi
		grep -q "the tag $tag does not match the project's version $VERSION" "$BATS_TEST_TMPDIR/log" ||
			{ cat "$BATS_TEST_TMPDIR/log"; return 1; }
		rm -rf "$BATS_TEST_TMPDIR/build"
	done
}

@test "the tag v<version>, or none, configures" {
	UNTITLED1_RELEASE_TAG="v$VERSION" configure || { cat "$BATS_TEST_TMPDIR/log"; return 1; }
	rm -rf "$BATS_TEST_TMPDIR/build"
	UNTITLED1_RELEASE_TAG= configure || { cat "$BATS_TEST_TMPDIR/log"; return 1; }
}
