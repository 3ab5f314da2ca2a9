#!/usr/bin/env bats
# The CI workflows, linted, since no Windows host runs them here: actionlint
# 1.7.7 and the check that every action is pinned to a commit.

lint() {
	run node "$BATS_TEST_DIRNAME/lib/lint-workflows" "$1"
	echo "$output"
}

@test "the project's workflows lint clean" {
	lint "$SOURCE_DIR/.github/workflows"
	[ "$status" -eq 0 ]
	[[ "$output" == *"0 problems"* ]]
}

# plant SED: the project's workflow with SED applied, alone in a folder.
plant() {
	mkdir -p "$BATS_TEST_TMPDIR/planted"
	sed -e "$1" "$SOURCE_DIR/.github/workflows/ci.yml" >"$BATS_TEST_TMPDIR/planted/ci.yml"
	! cmp -s "$SOURCE_DIR/.github/workflows/ci.yml" "$BATS_TEST_TMPDIR/planted/ci.yml"
}

@test "each planted fault is found" {
	local fault edit expected
	while IFS='|' read -r fault edit expected; do
		echo "--- $fault"
		rm -rf "$BATS_TEST_TMPDIR/planted"
		plant "$edit"
		lint "$BATS_TEST_TMPDIR/planted"
		[ "$status" -eq 1 ]
		[[ "$output" == *"$expected"* ]]
	done <<-'TABLE'
	an unknown runner label|0,/runs-on: ubuntu-24.04/s//runs-on: ubuntu-18.04-large/|label "ubuntu-18.04-large" is unknown
	a label near the one known later|s/image: windows-11-arm$/image: windows-11-arm64/|label "windows-11-arm64" is unknown
	an undefined context|s/github.ref_name/gihub.ref_name/|undefined variable "gihub"
	an unknown permission scope|s/attestations: write/attestation: write/|unknown permission scope "attestation"
	a uses: on a tag|0,/@3d3c42e5aac5ba805825da76410c181273ba90b1 # v7.0.1/s//@v7/|"actions/checkout@v7" is not pinned to a full commit SHA
	a uses: on a branch|0,/@368ef7d1ee4d1171b31d4a7f67f4d954f903f5a9 # v4.1.0/s//@master/|"TheMrMilchmann/setup-msvc-dev@master" is not pinned
	a uses: on a short SHA|0,/@bbbca2ddaa5d8feaa63e36b76fdaad77386f024f/s//@bbbca2d/|"actions/upload-artifact@bbbca2d" is not pinned
	a docker step by a floating tag|0,/^    steps:$/s//    steps:\n      - uses: docker:\/\/alpine:latest/|"docker://alpine:latest" is not pinned to a digest
	a docker step by a tag and a short digest|0,/^    steps:$/s//    steps:\n      - uses: docker:\/\/alpine:3@sha256:abc/|"docker://alpine:3@sha256:abc" is not pinned to a digest
	TABLE
}
