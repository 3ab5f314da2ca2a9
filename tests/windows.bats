#!/usr/bin/env bats
# The program on the Windows runtime, run through Wine, where PAUSE is the
# command interpreter's own command. A run of the 32-bit build under
# emulation takes minutes, so each run below is checked for several things.

# Waits until "out" holds more than the message, that is until PAUSE's
# prompt is up, so that a key sent after it comes late; gives up when the
# run has already ended, or after 10 minutes.
wait_for_prompt() {
	local i
	for ((i = 0; i < 3000; i++)); do
		if [ "$(stat -c %s out 2>/dev/null || echo 0)" -gt 10 ] || [ -e ended ]; then
			return 0
		fi
		sleep 0.2
	done
}

setup_file() {
	cd "$BATS_FILE_TMPDIR"
	# Standard input is a pipe held open: its line comes only after the
	# prompt is up, and "late" is touched just before it is sent. The run
	# also passes extra arguments, odd ones included.
	{ wait_for_prompt; sleep 1; : >late; echo; } |
		{
			status=0
			"$UNTITLED1_EMULATOR" "$UNTITLED1" extra '&' '%PATH%' 'a "quoted" arg' >out 2>err || status=$?
			echo "$status" >status
			[ ! -e late ] || : >waited
			: >ended
		}

	status=0
	"$UNTITLED1_EMULATOR" "$UNTITLED1" </dev/null >/dev/full 2>full-err || status=$?
	echo "$status" >full-status
}

@test "redirected to a file: YOU WIN! and CR LF first, then the prompt of PAUSE" {
	cd "$BATS_FILE_TMPDIR"
	if ! cmp -s -n 10 <(printf 'YOU WIN!\r\n') out; then od -c out; return 1; fi
	[ "$(stat -c %s out)" -gt 10 ]
}

@test "the run waits for the key" {
	[ -e "$BATS_FILE_TMPDIR/waited" ]
}

@test "with extra arguments the exit status is 0" {
	cd "$BATS_FILE_TMPDIR"
	[ "$(cat status)" = 0 ] || { cat err; return 1; }
}

@test "standard output on a full device: exit status 1" {
	cd "$BATS_FILE_TMPDIR"
	[ "$(cat full-status)" = 1 ] || { cat full-err; return 1; }
}
