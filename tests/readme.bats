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

# stand_ins: in $BATS_TEST_TMPDIR/bin, an apt-get that records each call in
# $BATS_TEST_TMPDIR/apt-calls, prefixed "sudo" when sudo ran it, and
# installs nothing; with USER_WITH_SUDO set, an id that says the user is
# not root and a sudo that runs what it is given.
stand_ins() {
	local bin="$BATS_TEST_TMPDIR/bin"
	mkdir -p "$bin"
	cat >"$bin/apt-get" <<-EOF
	#!/bin/sh
	echo "\${UNDER_SUDO:+sudo }apt-get \$*" >>"$BATS_TEST_TMPDIR/apt-calls"
	EOF
	chmod +x "$bin/apt-get"
	if [ -n "${USER_WITH_SUDO:-}" ]; then
		printf '#!/bin/sh\n[ "$1" = -u ] && { echo 1000; exit 0; }\nexec /usr/bin/id "$@"\n' >"$bin/id"
		printf '#!/bin/sh\nUNDER_SUDO=1 exec "$@"\n' >"$bin/sudo"
		chmod +x "$bin/id" "$bin/sudo"
	fi
}

# The README's blocks that run apt-get, in its order.
apt_blocks() {
	awk '
		/^ *    / { sub(/^ *    /, ""); block = block $0 "\n"; next }
		block != "" { if (block ~ /apt-get /) printf "%s\034", block; block = "" }
	' "$SOURCE_DIR/README.md"
}

@test "each README block that installs updates first, and works as root and as a user with sudo" {
	local blocks=() commands who n want
	IFS=$'\034' read -r -d '' -a blocks < <(apt_blocks; printf '\0') || true
	[ "${#blocks[@]}" -ge 3 ]
	for who in root user; do
		rm -rf "$BATS_TEST_TMPDIR/bin" "$BATS_TEST_TMPDIR/apt-calls"
		if [ $who = user ]; then USER_WITH_SUDO=1 stand_ins; else stand_ins; fi
		# Root here has no sudo, as a plain Debian has none.
		[ $who = user ] || ! PATH="$BATS_TEST_TMPDIR/bin:$PATH" command -v sudo
		n=0
		for commands in "${blocks[@]}"; do
			n=$((n + 1))
			# The block's lines up to its installs, as written.
			sed -n '1,/apt-get install/p' <<<"$commands" >"$BATS_TEST_TMPDIR/apt-$n.sh"
			PATH="$BATS_TEST_TMPDIR/bin:$PATH" bash -e "$BATS_TEST_TMPDIR/apt-$n.sh" </dev/null ||
				{ echo "$who, block $n:"; cat "$BATS_TEST_TMPDIR/apt-$n.sh"; return 1; }
			echo "--- $who, block $n"
			cat "$BATS_TEST_TMPDIR/apt-calls"
			# Its calls: an update, then the install, through sudo for a user.
			want="apt-get update,apt-get install,"
			[ $who = root ] || want="sudo apt-get update,sudo apt-get install,"
			[ "$(awk '{ print ($1 == "sudo" ? $1 " " $2 " " $3 : $1 " " $2) }' "$BATS_TEST_TMPDIR/apt-calls" | tr '\n' ,)" = "$want" ]
			rm -f "$BATS_TEST_TMPDIR/apt-calls"
		done
	done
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
	stand_ins
	for commands in "${blocks[@]}"; do
		n=$((n + 1))
		echo "--- block $n:"
		echo "$commands"
		# The packages it names are Debian's, and installed here.
		packages=$(sed -n 's/.*apt-get install -y --no-install-recommends //p' <<<"$commands")
		[ -n "$packages" ]
		dpkg-query -W $packages
		# As written, in the README's order, with no standard input; apt-get
		# is a stand-in that records what it is asked.
		printf '%s' "$commands" >"$BATS_TEST_TMPDIR/block-$n.sh"
		PATH="$BATS_TEST_TMPDIR/bin:$PATH" bash -e "$BATS_TEST_TMPDIR/block-$n.sh" </dev/null >"$BATS_TEST_TMPDIR/log" 2>&1 ||
			{ cat "$BATS_TEST_TMPDIR/log"; return 1; }
	done
	# What the README says they leave: a PE32 for 32-bit x86, and its zip
	# with the exe in it, checked against its .sha256.
	local dir=build/windows-x86-release zip
	run i686-w64-mingw32-objdump -f "$dir/Untitled1.exe"
	[[ "$output" == *"file format pei-i386"* ]]
	zip=$(tools/release-files zip windows-x86)
	tools/release-digests check "$dir/$zip.sha256"
	"$PYTHON" -m zipfile -l "$dir/$zip" | grep -q '^Untitled1.exe '
	# The sentence after them: the full workflow in its own folder, which
	# nothing from the build-only configure breaks; its cases are there.
	cmake --preset windows-x86 >"$BATS_TEST_TMPDIR/log" 2>&1 || { cat "$BATS_TEST_TMPDIR/log"; return 1; }
	run ctest --preset windows-x86 -N
	[[ "$output" =~ Total\ Tests:\ [1-9] ]]
}
