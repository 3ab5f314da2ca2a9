#!/usr/bin/env bats
# The Windows executable's headers and resources: format, machine,
# subsystem, security flags, imports, version information, manifest, and
# that it is stripped.

setup_file() {
	# In the C locale: the headings read below are objdump's English ones.
	LC_ALL=C "$OBJDUMP" -f -p "$UNTITLED1" >"$BATS_FILE_TMPDIR/headers"
	"$BATS_TEST_DIRNAME/lib/pe-resources" "$UNTITLED1" >"$BATS_FILE_TMPDIR/resources"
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

@test "flags: ASLR, DEP, terminal-server aware, and high-entropy ASLR on x64" {
	local flags want=$((0x40 | 0x100 | 0x8000)) # dynamic base, NX compatible, TS aware
	[ "$EXPECT_BITS" = 32 ] || want=$((want | 0x20))
	flags=$((0x$(field DllCharacteristics)))
	if [ $((flags & want)) -ne $want ]; then
		printf 'DllCharacteristics %#x lacks %#x\n' "$flags" $((want & ~flags))
		return 1
	fi
}

# resource KEY: the values of KEY in the resources, one per line.
resource() {
	sed -n "s/^$1=//p" "$BATS_FILE_TMPDIR/resources"
}

@test "version information: the project's version, names and copyright" {
	cat "$BATS_FILE_TMPDIR/resources"
	local key
	for key in fixed.FileVersion fixed.ProductVersion; do
		[ "$(resource "$key")" = "$VERSION.0" ]
	done
	for key in FileVersion ProductVersion; do
		[ "$(resource "040904b0.$key")" = "$VERSION" ]
	done
	[ "$(resource 040904b0.ProductName)" = Untitled1 ]
	[ "$(resource 040904b0.InternalName)" = Untitled1.exe ]
	[ "$(resource 040904b0.OriginalFilename)" = Untitled1.exe ]
	[ -n "$(resource 040904b0.FileDescription)" ]
	[ "$(resource 040904b0.LegalCopyright)" = "$(grep -m1 '^Copyright ' "$LICENSE")" ]
}

@test "manifest: one, runs as invoker, declares Windows Vista to 11" {
	cat "$BATS_FILE_TMPDIR/resources"
	[ "$(resource manifest.id)" = 1 ]
	[ "$(resource manifest.level)" = asInvoker ]
	[ "$(resource manifest.uiAccess)" = false ]
	# Vista, 7, 8, 8.1, 10 and 11.
	[ "$(resource manifest.supportedOS | sort | tr '\n' ' ')" = \
		"{1f676c76-80e1-4239-95bb-83d0f6d0da78} {35138b9a-5d96-4fbd-8e2d-a2440225f93a} {4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38} {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a} {e2011457-1546-43c5-a5fe-008deee3d3f0} " ]
}

@test "stripped: no symbol table and no debugging sections, as shipped" {
	# objdump -f's flags name HAS_SYMS where the file has a COFF symbol
	# table; -h lists the sections.
	! grep -q 'HAS_SYMS' "$BATS_FILE_TMPDIR/headers"
	run env LC_ALL=C "$OBJDUMP" -h "$UNTITLED1"
	[ "$status" -eq 0 ]
	! grep -E '^ +[0-9]+ +\.(debug|zdebug|stab|symtab)' <<<"$output"
}
