#!/usr/bin/env bats
# How and when the command processor's PAUSE is run.

load lib/helpers

@test "PAUSE runs exactly once, with no arguments, and the program waits for it" {
	use_standin
	untitled1
	assert_status 0
	assert_command_ran_once
}

@test "standard input reaches PAUSE untouched: the program reads none of it" {
	use_standin
	IN="$WORK/keys"
	printf 'y\nsecond line\n\0binary\377' >"$IN"
	untitled1
	assert_status 0
	cmp "$IN" "$WORK/stdin"
}

@test "PAUSE gets the SIGPIPE disposition the program started with" {
	use_standin
	local start
	for start in default ignore; do
		env --"$start"-signal=PIPE "$UNTITLED1" </dev/null >"$OUT" 2>"$ERR"
		assert_bytes "$WORK/sigpipe" "${start/ignore/ignored}\n"
	done
}
