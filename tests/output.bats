#!/usr/bin/env bats
# What reaches standard output, and the exit status, on the Linux host.

load lib/helpers

@test "redirected to a file: the message, then what PAUSE wrote; PAUSE saw the message already there" {
	use_standin
	untitled1
	assert_status 0
	assert_bytes "$OUT" 'YOU WIN!\nPAUSED\n'
	assert_bytes "$WORK/seen" 'YOU WIN!\n'
}

@test "redirected to a pipe: the message comes out ahead of PAUSE's output" {
	use_standin
	"$UNTITLED1" </dev/null 2>"$ERR" | cat >"$OUT"
	status=${PIPESTATUS[0]}
	assert_status 0
	assert_bytes "$OUT" 'YOU WIN!\nPAUSED\n'
}

@test "extra command-line arguments change nothing" {
	use_standin
	local args
	for args in "x" "--help" "-" "" "PAUSE" "*" "; echo injected" "\$(touch $WORK/pwned)" $'two\nlines' "%PATH%"; do
		rm -f "$WORK/calls" "$WORK/done"
		untitled1 "$args" "second arg"
		assert_status 0
		assert_bytes "$OUT" 'YOU WIN!\nPAUSED\n'
		assert_command_ran_once
	done
	[ ! -e "$WORK/pwned" ]
}

@test "a host with no PAUSE command: exact message, the shell complains on standard error, exit 0" {
	PATH=/nonexistent untitled1
	assert_status 0
	assert_bytes "$OUT" 'YOU WIN!\n'
	grep -q PAUSE "$ERR"
}

@test "the command's result is ignored: exit 0 whatever PAUSE returns" {
	use_standin
	local code
	for code in 1 2 127 255; do
		STANDIN_STATUS=$code untitled1
		assert_status 0
		assert_bytes "$OUT" 'YOU WIN!\nPAUSED\n'
	done
}
