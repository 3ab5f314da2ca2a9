#!/usr/bin/env bats
# What the README tells a newcomer to run, run as written.

# block TEXT: the README's indented block that holds TEXT, dedented.
block() {
	awk -v text="$1" '
		/^    / { lines = lines substr($0, 5) "\n"; next }
		/^$/ && lines != "" { lines = lines "\n"; next }
		{ if (index(lines, text)) { printf "%s", lines; found = 1; exit } lines = "" }
		END { if (!found && index(lines, text)) printf "%s", lines }
	' "$SOURCE_DIR/README.md"
}

@test "the README's build-only commands make the 32-bit Windows exe from a fresh tree" {
	local commands packages
	commands=$(block "--preset windows-x86 -D BUILD_TESTING=OFF")
	echo "$commands"
	[ -n "$commands" ]
	# The packages it names are Debian's, and installed here.
	packages=$(sed -n 's/^sudo apt-get install //p' <<<"$commands")
	[ -n "$packages" ]
	dpkg-query -W $packages
	# The rest, as written, in a copy of the tree with no build folder.
	mkdir "$BATS_TEST_TMPDIR/tree"
	(cd "$SOURCE_DIR" && git ls-files -z --cached --others --exclude-standard |
		xargs -0 cp --parents -t "$BATS_TEST_TMPDIR/tree")
	cd "$BATS_TEST_TMPDIR/tree"
	grep -v '^sudo ' <<<"$commands" >"$BATS_TEST_TMPDIR/commands.sh"
	bash -e "$BATS_TEST_TMPDIR/commands.sh" >"$BATS_TEST_TMPDIR/log" 2>&1 || { cat "$BATS_TEST_TMPDIR/log"; return 1; }
	# The file the README says it leaves: a PE32 for 32-bit x86.
	run i686-w64-mingw32-objdump -f build/windows-x86/Untitled1.exe
	echo "$output"
	[ "$status" -eq 0 ]
	[[ "$output" == *"file format pei-i386"* ]]
}
