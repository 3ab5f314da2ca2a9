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

# The README's build blocks, in its order: each block of "Build it from
# source" that runs cmake.
build_blocks() {
	awk '
		/^## / { inside = ($0 == "## Build it from source") }
		inside && /^    / { block = block substr($0, 5) "\n"; next }
		inside && block != "" { if (block ~ /cmake /) printf "%s\034", block; block = "" }
	' "$SOURCE_DIR/README.md"
}

@test "the README's build blocks, one after another in one fresh tree, make the exe and the 32-bit zip" {
	local blocks=() commands packages n=0
	IFS=$'\034' read -r -d '' -a blocks < <(build_blocks; printf '\0') || true
	[ "${#blocks[@]}" -ge 2 ]
	# A copy of the tree with no build folder.
	mkdir "$BATS_TEST_TMPDIR/tree"
	(cd "$SOURCE_DIR" && git ls-files -z --cached --others --exclude-standard |
		xargs -0 cp --parents -t "$BATS_TEST_TMPDIR/tree")
	cd "$BATS_TEST_TMPDIR/tree"
	for commands in "${blocks[@]}"; do
		n=$((n + 1))
		echo "--- block $n:"
		echo "$commands"
		# The packages it names are Debian's, and installed here.
		packages=$(sed -n 's/^sudo apt-get install //p' <<<"$commands")
		[ -n "$packages" ]
		dpkg-query -W $packages
		# The rest, as written, in the README's order, with no standard input.
		grep -v '^sudo ' <<<"$commands" >"$BATS_TEST_TMPDIR/block-$n.sh"
		bash -e "$BATS_TEST_TMPDIR/block-$n.sh" </dev/null >"$BATS_TEST_TMPDIR/log" 2>&1 ||
			{ cat "$BATS_TEST_TMPDIR/log"; return 1; }
	done
	# What the README says they leave: a PE32 for 32-bit x86, and its zip
	# with the exe in it, checked against its .sha256.
	local dir=build/windows-x86-release zip
	run i686-w64-mingw32-objdump -f "$dir/Untitled1.exe"
	[[ "$output" == *"file format pei-i386"* ]]
	zip=$(tools/release-files zip windows-x86)
	(cd "$dir" && sha256sum -c "$zip.sha256")
	"$PYTHON" -m zipfile -l "$dir/$zip" | grep -q '^Untitled1.exe '
	# The sentence after them: the full workflow in its own folder, which
	# nothing from the build-only configure breaks; its cases are there.
	cmake --preset windows-x86 >"$BATS_TEST_TMPDIR/log" 2>&1 || { cat "$BATS_TEST_TMPDIR/log"; return 1; }
	run ctest --preset windows-x86 -N
	[[ "$output" =~ Total\ Tests:\ [1-9] ]]
}
