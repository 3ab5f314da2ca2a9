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
	a uses: on a tag|0,/@d23441a48e516b6c34aea4fa41551a30e30af803 # v6.1.0/s//@v6/|"actions/checkout@v6" is not pinned to a full commit SHA
	a uses: on a branch|0,/@0b201ec74fa43914dc39ae48a89fd1d8cb592756 # v1.13.0/s//@master/|"ilammy/msvc-dev-cmd@master" is not pinned
	a uses: on a short SHA|0,/@bbbca2ddaa5d8feaa63e36b76fdaad77386f024f/s//@bbbca2d/|"actions/upload-artifact@bbbca2d" is not pinned
	TABLE
}
