#!/usr/bin/env bats
# A build for a release tag (UNTITLED1_RELEASE_TAG, set by CI) configures only
# when the tag is v followed by the project's version and CHANGELOG.md's
# section of that version has text and a date (a section still headed
# [Unreleased] is refused, naming the heading to write); at every other
# commit the section must have text, dated or not.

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

@test "the tag v<version>, with its section dated, or none, configures" {
	UNTITLED1_RELEASE_TAG= configure || { cat "$BATS_TEST_TMPDIR/log"; return 1; }
	# The tag's commit, whose section is dated.
	with_section "$(printf "## [$VERSION] - 2027-01-02\n\nSomething new.\n\n")"
	UNTITLED1_RELEASE_TAG="v$VERSION" cmake -S "$TREE" -B "$TREE/build" -D BUILD_TESTING=OFF >"$BATS_TEST_TMPDIR/log" 2>&1 ||
		{ cat "$BATS_TEST_TMPDIR/log"; return 1; }
}

@test "the changelog has a section for the project's version, which is the release's text" {
	"$SOURCE_DIR/tools/release-notes" "$VERSION" >"$BATS_TEST_TMPDIR/notes"
	[ -s "$BATS_TEST_TMPDIR/notes" ]
	# A version with no section stops the release.
	run "$SOURCE_DIR/tools/release-notes" "$VERSION.999"
	[ "$status" -eq 1 ]
	[[ "$output" == *"CHANGELOG.md has no section \"## [$VERSION.999]\""* ]]
}

@test "every version of the program written in the README, the guide and the release checklist is the project's" {
	local doc stale=0 found
	for doc in README.md CONTRIBUTING.md RELEASING.md; do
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

# A copy of the sources whose CHANGELOG.md's section of the project's
# version is replaced by the text given.
with_section() {
	TREE="$BATS_TEST_TMPDIR/tree"
	rm -rf "$TREE"
	mkdir -p "$TREE"
	(cd "$SOURCE_DIR" && git ls-files -z 2>/dev/null | xargs -0 cp --parents -t "$TREE") || cp -r "$SOURCE_DIR/." "$TREE"
	rm -rf "$TREE/build"
	# By the release tools' own reading of the changelog.
	"$PYTHON" "$SOURCE_DIR/tests/lib/plants" section "$TREE/CHANGELOG.md" "$VERSION" "$1"
}

@test "release-notes refuses a section that is missing or empty, naming it" {
	local section
	while IFS='|' read -r section want; do
		with_section "$(printf "$section")"
		run "$TREE/tools/release-notes" "$VERSION"
		echo "$section: status $status, $output"
		[ "$status" -eq 1 ]
		[[ "$output" == *"$want"* ]]
	done <<-EOF
	|CHANGELOG.md has no section "## [$VERSION]"
	## [$VERSION] - 2026-12-16\n\n|the section "## [$VERSION]" of CHANGELOG.md is empty
	## [$VERSION]\n\n\n|the section "## [$VERSION]" of CHANGELOG.md is empty
	EOF
}

@test "a tag's configure step refuses a section that is missing, empty or undated; without a tag, undated configures" {
	local section
	while IFS='|' read -r section want; do
		with_section "$(printf "$section")"
		if UNTITLED1_RELEASE_TAG="v$VERSION" cmake -S "$TREE" -B "$TREE/build" -D BUILD_TESTING=OFF \
			>"$BATS_TEST_TMPDIR/log" 2>&1; then
			echo "configured for v$VERSION with the section: $section"; return 1
		fi
		# CMake wraps the message: compare it as one line.
		tr -s ' \n' '  ' <"$BATS_TEST_TMPDIR/log" | grep -qF "$want" || { cat "$BATS_TEST_TMPDIR/log"; return 1; }
	done <<-EOF
	|CHANGELOG.md has no section "## [$VERSION]"
	## [$VERSION] - 2026-12-16\n\n|the section "## [$VERSION]" of CHANGELOG.md is empty
	## [$VERSION]\n\nSomething new.\n\n|the heading "## [$VERSION]" of CHANGELOG.md has no date
	## [Unreleased]\n\nSomething new.\n\n|its "## [Unreleased]" section is the coming release's: rename that heading "## [$VERSION] - YYYY-MM-DD"
	EOF
	# The coming version's section, while it is undated, at every commit.
	with_section "$(printf "## [$VERSION]\n\nSomething new.\n\n")"
	UNTITLED1_RELEASE_TAG= cmake -S "$TREE" -B "$TREE/build-untagged" -D BUILD_TESTING=OFF >"$BATS_TEST_TMPDIR/log" 2>&1 ||
		{ cat "$BATS_TEST_TMPDIR/log"; return 1; }
	[ "$("$TREE/tools/release-notes" "$VERSION")" = "Something new." ]
}
