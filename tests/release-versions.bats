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

@test "the changelog has a section for the project's version, which is the release's text" {
	"$SOURCE_DIR/tools/release-notes" "$VERSION" >"$BATS_TEST_TMPDIR/notes"
	[ -s "$BATS_TEST_TMPDIR/notes" ]
	# A version with no section stops the release.
	run "$SOURCE_DIR/tools/release-notes" "$VERSION.999"
	[ "$status" -eq 1 ]
	[[ "$output" == *"CHANGELOG.md has no section \"## [$VERSION.999]\""* ]]
}

@test "every version of the program written in the README and the guide is the project's" {
	local doc stale=0 found
	for doc in README.md CONTRIBUTING.md; do
		# Package names, tags and "version=" assignments.
		while read -r found; do
			if [ "$found" != "$VERSION" ]; then
				echo "$doc: $found, not $VERSION"
				stale=1
			fi
		done < <(grep -oE "Untitled1-[0-9]+\.[0-9]+\.[0-9]+|[^a-z0-9]v[0-9]+\.[0-9]+\.[0-9]+|version=[0-9]+\.[0-9]+\.[0-9]+|[Vv]ersion [0-9]+\.[0-9]+\.[0-9]+" \
			"$SOURCE_DIR/$doc" | grep -oE "[0-9]+\.[0-9]+\.[0-9]+")
	done
	[ "$stale" -eq 0 ]
}
