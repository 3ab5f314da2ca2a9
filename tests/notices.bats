#!/usr/bin/env bats
# The notices of what a link put into Untitled1.exe follow the link itself:
# the 32-bit build linked with a library the project does not use, taken
# whole, names it with its package, version, licence and copyright text;
# linked with an archive that no package provides, the build stops, naming
# it, and no zip is made.

# build NAME LINKER_FLAGS: the 32-bit build in $BATS_TEST_TMPDIR/NAME with
# those extra linker flags; its log in NAME.log.
build() {
	local dir="$BATS_TEST_TMPDIR/$1"
	cmake -S "$SOURCE_DIR" -B "$dir" -D CMAKE_TOOLCHAIN_FILE="$SOURCE_DIR/cmake/mingw-w64-i686.cmake" \
		-D CMAKE_BUILD_TYPE=Release -D BUILD_TESTING=OFF -D CMAKE_EXE_LINKER_FLAGS="$2" >"$dir.log" 2>&1 &&
		cmake --build "$dir" >>"$dir.log" 2>&1
}

@test "a library added to the link adds its notice; without it there is none" {
	local zlib=/usr/i686-w64-mingw32/lib/libz.a notices
	[ -e "$zlib" ] || { echo "$zlib is missing: tests/setup-host installs libz-mingw-w64-dev"; return 1; }
	build plain "" || { cat "$BATS_TEST_TMPDIR/plain.log"; return 1; }
	build zlib "-Wl,--whole-archive $zlib -Wl,--no-whole-archive" || { cat "$BATS_TEST_TMPDIR/zlib.log"; return 1; }
	notices="$BATS_TEST_TMPDIR/zlib/THIRD-PARTY-NOTICES.txt"
	# Byte for byte, line ends shown (cat -A: ^M$ for CR LF), so that a line
	# end that is not the zip's CR LF shows in the output.
	sed -n '/^Package: /,/^Parts: /p' "$notices" | cat -A
	grep -qx $'Package: libz-mingw-w64-dev\r' "$notices"
	grep -qx "Version: $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)"$'\r' "$notices"
	grep -qx $'Licence: Zlib\r' "$notices"
	grep -qx $'Parts: libz.a\r' "$notices"
	grep -q '^libz-mingw-w64-dev: /usr/share/doc/libz-mingw-w64-dev/copyright' "$notices"
	# The link without it: the same notices, less zlib's.
	! grep -q 'libz' "$BATS_TEST_TMPDIR/plain/THIRD-PARTY-NOTICES.txt"
	grep -qx $'Package: mingw-w64-i686-dev\r' "$BATS_TEST_TMPDIR/plain/THIRD-PARTY-NOTICES.txt"
}

@test "an archive that no installed package provides stops the build, naming it, and nothing is packaged" {
	local work="$BATS_TEST_TMPDIR/unknown" dir="$BATS_TEST_TMPDIR/linked"
	mkdir -p "$work"
	echo 'int untitled1_unknown(void) { return 1; }' >"$work/unknown.c"
	i686-w64-mingw32-gcc-win32 -c "$work/unknown.c" -o "$work/unknown.o"
	ar rcs "$work/libunknown.a" "$work/unknown.o"
	run build linked "-Wl,--whole-archive $work/libunknown.a -Wl,--no-whole-archive"
	cat "$dir.log"
	[ "$status" -ne 0 ]
	grep -q "third-party-notices: libunknown.a ($work/libunknown.a) is linked into Untitled1.exe, but no installed Debian package provides it" "$dir.log"
	[ ! -e "$dir/THIRD-PARTY-NOTICES.txt" ]
	run cpack --config "$dir/CPackConfig.cmake" -B "$dir/packages"
	echo "$output"
	[ "$status" -ne 0 ]
	[ -z "$(find "$dir/packages" -name '*.zip' 2>/dev/null)" ]
}
