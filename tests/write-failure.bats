#!/usr/bin/env bats
# When the message cannot be written the command still runs, nothing new is
# printed, and the exit status is 1.

load lib/helpers

@test "standard output on a full device" {
	use_standin
	OUT=/dev/full untitled1
	assert_status 1
	assert_command_ran_once
	[ ! -s "$ERR" ]
}

@test "standard output closed" {
	use_standin
	status=0
	"$UNTITLED1" </dev/null >&- 2>"$ERR" || status=$?
	assert_status 1
	assert_command_ran_once
}

@test "a pipe whose reader has gone: no death by SIGPIPE, whichever disposition the program started with" {
	use_standin
	mkfifo "$WORK/pipe"
	local start
	for start in default ignore; do
		rm -f "$WORK/calls" "$WORK/done"
		# Open both ends, then close the reading one: writes now hit a pipe
		# with no reader, every time, with no race.
		exec 4<>"$WORK/pipe" 5>"$WORK/pipe"
		exec 4<&-
		status=0
		env --"$start"-signal=PIPE "$UNTITLED1" </dev/null >&5 2>"$ERR" || status=$?
		exec 5>&-
		assert_status 1
		assert_command_ran_once
		assert_bytes "$WORK/sigpipe" "${start/ignore/ignored}\n"
	done
}
