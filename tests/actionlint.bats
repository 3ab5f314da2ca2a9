#!/usr/bin/env bats
# The CI workflows, linted, since no Windows host runs them here: actionlint
# 1.7.7, the check that every action is pinned to a commit, and that every
# use of one action names the same commit and tag.

lint() {
	run node "$BATS_TEST_DIRNAME/lib/lint-workflows" "$1"
	echo "$output"
}

@test "the project's workflows lint clean" {
	lint "$SOURCE_DIR/.github/workflows"
	[ "$status" -eq 0 ]
	[[ "$output" == *"0 problems"* ]]
}

# pin ACTION: the commit and tag comment ("<sha> # <tag>") of ACTION's first
# use in the project's workflow, so that the plants below follow a bump.
pin() {
	sed -n "s|^.*uses: $1@\([0-9a-f]\{40\} # [^ ]*\)\$|\1|p" "$SOURCE_DIR/.github/workflows/ci.yml" | head -n 1
}

# plant SED: the project's workflow with SED applied, alone in a folder; SED
# may name the pins of checkout, setup-msvc-dev and upload-artifact as
# <<checkout>>, <<msvc>>, <<upload>> ("<sha> # <tag>"), and their commits
# alone as <<checkout-sha>>, ...
plant() {
	local edit=$1 name action found
	for name in checkout:actions/checkout msvc:TheMrMilchmann/setup-msvc-dev upload:actions/upload-artifact; do
		action=${name#*:} name=${name%%:*}
		found=$(pin "$action")
		[ -n "$found" ] || { echo "no pinned use of $action in ci.yml"; return 1; }
		edit=${edit//"<<$name>>"/$found}
		edit=${edit//"<<$name-sha>>"/${found%% *}}
	done
	mkdir -p "$BATS_TEST_TMPDIR/planted"
	sed -e "$edit" "$SOURCE_DIR/.github/workflows/ci.yml" >"$BATS_TEST_TMPDIR/planted/ci.yml"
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
	a uses: on a tag|0,/@<<checkout>>/s//@v7/|"actions/checkout@v7" is not pinned to a full commit SHA
	a uses: on a branch|0,/@<<msvc>>/s//@master/|"TheMrMilchmann/setup-msvc-dev@master" is not pinned
	a uses: on a short SHA|0,/@<<upload-sha>>/s//@bbbca2d/|"actions/upload-artifact@bbbca2d" is not pinned
	a docker step by a floating tag|0,/^    steps:$/s//    steps:\n      - uses: docker:\/\/alpine:latest/|"docker://alpine:latest" is not pinned to a digest
	a docker step by a tag and a short digest|0,/^    steps:$/s//    steps:\n      - uses: docker:\/\/alpine:3@sha256:abc/|"docker://alpine:3@sha256:abc" is not pinned to a digest
	one use of an action moved alone|0,/@<<checkout-sha>>/s//@0123456789abcdef0123456789abcdef01234567/|"actions/checkout" is pinned here to
	one use left behind by a bump|0,/@<<upload-sha>>/!s/@<<upload-sha>>/@0123456789abcdef0123456789abcdef01234567/|"actions/upload-artifact" is pinned here to 0123456789abcdef0123456789abcdef01234567
	a wrong tag in one comment|0,/@<<msvc>>/s//@<<msvc-sha>> # v9.9.9/|"TheMrMilchmann/setup-msvc-dev" is pinned here to
	a pin without its tag comment|0,/@<<upload>>/s//@<<upload-sha>>/|has no "# <tag>" comment
	TABLE
}

@test "every pin moved to another commit and tag everywhere, as Dependabot moves them, lints clean" {
	local action commit tag
	mkdir -p "$BATS_TEST_TMPDIR/moved"
	cp "$SOURCE_DIR/.github/workflows/ci.yml" "$BATS_TEST_TMPDIR/moved/ci.yml"
	while read -r action commit tag; do
		# Another 40-hex commit and a later tag for each action, in every use.
		sed -i "s|uses: $action@$commit # $tag\$|uses: $action@$(printf '%s' "$action" | sha1sum | cut -c1-40) # v99.0.0|" \
			"$BATS_TEST_TMPDIR/moved/ci.yml"
	done < <(sed -n 's|^.*uses: \([^@ ]*\)@\([0-9a-f]\{40\}\) # \([^ ]*\)$|\1 \2 \3|p' "$SOURCE_DIR/.github/workflows/ci.yml" | sort -u)
	# Every pin moved, none left on its old commit.
	! grep -Fxf <(sed -n 's|^ *- uses: ||p; s|^ *uses: ||p' "$SOURCE_DIR/.github/workflows/ci.yml") "$BATS_TEST_TMPDIR/moved/ci.yml"
	[ "$(grep -c '# v99.0.0$' "$BATS_TEST_TMPDIR/moved/ci.yml")" -eq "$(grep -cE 'uses: [^ ]+@[0-9a-f]{40} # ' "$SOURCE_DIR/.github/workflows/ci.yml")" ]
	lint "$BATS_TEST_TMPDIR/moved"
	[ "$status" -eq 0 ]
	[[ "$output" == *"0 problems"* ]]
}
