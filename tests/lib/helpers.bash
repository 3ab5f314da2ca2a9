# Shared by the bats files: a stand-in PAUSE, a runner that keeps the exact
# bytes of standard output, and a byte-exact comparison.

# Puts a stand-in PAUSE first on PATH. When the host's shell runs it, it
# records into $WORK: its arguments (calls), what standard output already
# held if that is a file (seen), its standard input (stdin), its SIGPIPE
# disposition (sigpipe) and, after a short wait, that it is finishing (done).
# Last it writes "PAUSED" to standard output (a gone reader may kill it
# there) and exits with $STANDIN_STATUS.
use_standin() {
	mkdir -p "$WORK/bin"
	cat >"$WORK/bin/PAUSE" <<-'SH'
	#!/bin/sh
	printf '%s\n' "$#:$*" >>"$WORK/calls"
	out=$(readlink /proc/$$/fd/1)
	if [ -f "$out" ]; then cat "$out" >"$WORK/seen"; fi
	cat >"$WORK/stdin" 2>/dev/null
	ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)
	if [ $((0x$ignored >> 12 & 1)) -eq 1 ]; then echo ignored; else echo default; fi >"$WORK/sigpipe"
	sleep 0.3
	: >"$WORK/done"
	printf 'PAUSED\n' 2>/dev/null
	exit "${STANDIN_STATUS:-0}"
	SH
	chmod +x "$WORK/bin/PAUSE"
	export PATH="$WORK/bin:$PATH" WORK
}

setup() {
	WORK="$BATS_TEST_TMPDIR"
	IN=/dev/null OUT="$WORK/out" ERR="$WORK/err"
}

# Runs the program with arguments "$@", standard input from $IN, standard
# output to $OUT and standard error to $ERR; sets $status.
untitled1() {
	status=0
	"$UNTITLED1" "$@" <"$IN" >"$OUT" 2>"$ERR" || status=$?
}

# assert_bytes FILE EXPECTED: FILE holds exactly the bytes of the printf
# format EXPECTED.
assert_bytes() {
	if ! cmp -s <(printf "$2") "$1"; then
		echo "expected:"; printf "$2" | od -c
		echo "actual:"; od -c "$1"
		return 1
	fi
}

assert_status() {
	if [ "$status" -ne "$1" ]; then
		echo "exit status $status, expected $1"
		[ ! -s "$ERR" ] || { echo "standard error:"; cat "$ERR"; }
		return 1
	fi
}

# The stand-in ran exactly once, with no arguments, and finished.
assert_command_ran_once() {
	[ -e "$WORK/calls" ] || { echo "PAUSE never ran"; return 1; }
	assert_bytes "$WORK/calls" '0:\n'
	[ -e "$WORK/done" ] || { echo "program ended before PAUSE had finished"; return 1; }
}
