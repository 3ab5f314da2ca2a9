#!/usr/bin/env bats
# The Windows executable's headers: format, machine, subsystem, imports.

setup_file() {
	"$OBJDUMP" -f -p "$UNTITLED1" >"$BATS_FILE_TMPDIR/headers"
}

field() {
	sed -n "s/^$1[[:space:]]\{1,\}//p" "$BATS_FILE_TMPDIR/headers"
}

@test "PE32 for Intel 80386, or PE32+ for x86-64" {
	if [ "$EXPECT_BITS" = 32 ]; then
		grep -q 'file format pei-i386$' "$BATS_FILE_TMPDIR/headers"
		grep -q '^architecture: i386,' "$BATS_FILE_TMPDIR/headers"
		[ "$(field Magic)" = "010b	(PE32)" ]
	else
		grep -q 'file format pei-x86-64$' "$BATS_FILE_TMPDIR/headers"
		grep -q '^architecture: i386:x86-64,' "$BATS_FILE_TMPDIR/headers"
		[ "$(field Magic)" = "020b	(PE32+)" ]
	fi
}

@test "console subsystem" {
	[ "$(field Subsystem)" = "00000003	(Windows CUI)" ]
}

@test "imports only DLLs that Windows itself ships" {
	run sed -n 's/^[[:space:]]*DLL Name: //p' "$BATS_FILE_TMPDIR/headers"
	[ "$status" -eq 0 ]
	[ "$(printf '%s\n' "${lines[@]}" | sort -f | tr '\n' ' ')" = "KERNEL32.dll msvcrt.dll " ]
}
