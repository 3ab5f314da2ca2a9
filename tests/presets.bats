#!/usr/bin/env bats
# Which presets each host is offered, the MSVC builds' refusal of a cl
# that does not build for their architecture, and the warnings, which are
# errors with CI=true, the suites that tests/run takes from the presets, and
# the Python that the build takes.

presets() {
	"$BATS_TEST_DIRNAME/lib/presets" "$1"
}

@test "a Windows host is offered only the Visual Studio presets" {
	run presets Windows
	printf '%s\n' "${lines[@]}"
	[ "$status" -eq 0 ]
	[ "${lines[0]}" = "configure: windows-msvc windows-shipped windows-shipped-x64" ]
	[ "${lines[1]}" = "build: windows-msvc windows-shipped windows-shipped-x64" ]
	[ "${lines[2]}" = "test: windows-msvc windows-shipped windows-shipped-x64" ]
	[ "${lines[3]}" = "package: windows-msvc" ]
}

@test "this host is offered the others, as cmake --list-presets shows them" {
	local kind listed
	for kind in configure build test package; do
		listed=$(cd "$SOURCE_DIR" && cmake --list-presets="$kind" | sed -n 's/^  "\([^"]*\)".*/\1/p' | tr '\n' ' ')
		echo "cmake, $kind: $listed"
		[ "$(presets "$(uname -s)" | sed -n "s/^$kind: //p") " = "$listed" ]
		[[ " $listed" != *" windows-msvc "* && " $listed" != *" windows-shipped "* ]]
		[[ " $listed" == *" windows-x86 "* ]]
	done
}

@test "a cl for another architecture stops the configure step and says which prompt to open" {
	local toolchain required seen what prompt script="$BATS_TEST_TMPDIR/check.cmake"
	# Each MSVC toolchain file's architecture, as CMakeLists.txt passes it.
	while IFS='|' read -r toolchain what prompt; do
		required=$(sed -n 's/^set(UNTITLED1_REQUIRED_ARCHITECTURE \(.*\))$/\1/p' "$SOURCE_DIR/cmake/$toolchain")
		cat >"$script" <<-EOF
		include("$SOURCE_DIR/cmake/required-architecture.cmake")
		untitled1_required_architecture($required "\${SEEN}")
		EOF
		for seen in X86 x64 ARM64; do
			[ "$seen" != "$required" ] || continue
			run cmake -D "SEEN=$seen" -P "$script"
			echo "$toolchain, $seen: $output"
			[ "$status" -ne 0 ]
			# CMake wraps the message: compare it as one line.
			output=$(tr -s ' \n' '  ' <<<"$output")
			[[ "$output" == *"cl builds for $seen, but this build is for $what"* ]]
			[[ "$output" == *"open the $prompt Native Tools Command Prompt"* ]]
		done
		cmake -D "SEEN=$required" -P "$script"
	done <<-'TABLE'
	msvc-x86.cmake|32-bit x86|x86
	msvc-x64.cmake|x64|x64
	TABLE
}

@test "the program's warnings are on, and errors with CI=true" {
	# A copy of the sources whose program has one unused variable.
	local tree="$BATS_TEST_TMPDIR/tree" ci
	mkdir -p "$tree"
	(cd "$SOURCE_DIR" && git ls-files -z 2>/dev/null | xargs -0 cp --parents -t "$tree") ||
		cp -r "$SOURCE_DIR/." "$tree"
	rm -rf "$tree/build"
	sed -i '/^int main(/,/^{/s/^{$/{\n    int unused = 0;/' "$tree/Untitled1.cpp"
	grep -q "int unused = 0;" "$tree/Untitled1.cpp"
	for ci in false true; do
		CI=$ci cmake -S "$tree" -B "$tree/build-$ci" -D BUILD_TESTING=OFF >/dev/null
		run env CI=$ci LC_ALL=C cmake --build "$tree/build-$ci"
		echo "CI=$ci: status $status"
		echo "$output"
		# The option that reports it, in the C locale: -Wunused-variable or
		# -Werror=unused-variable.
		[[ "$output" == *"unused-variable]"* ]]
		if [ $ci = true ]; then [ "$status" -ne 0 ]; else [ "$status" -eq 0 ]; fi
	done
}

@test "the suites tests/run takes are the workflow presets this host is offered that test" {
	local listed name steps
	listed=$(cd "$SOURCE_DIR" && cmake --workflow --list-presets | sed -n 's/^  "\([^"]*\)".*/\1/p')
	while read -r name steps; do
		grep -qx "$name" <<<"$listed"
		[[ " $steps" == *" test:"* ]]
	done < <("$BATS_TEST_DIRNAME/lib/presets" --suites "$(uname -s)")
	# windows-x86-release, which has no test step, is no suite.
	grep -qx windows-x86-release <<<"$listed"
	! "$BATS_TEST_DIRNAME/lib/presets" --suites "$(uname -s)" | grep -q '^windows-x86-release '
}

# python_taken ARGS...: the Python a configure of the sources with ARGS
# takes to write the packages.
python_taken() {
	rm -rf "$BATS_TEST_TMPDIR/py"
	cmake -S "$SOURCE_DIR" -B "$BATS_TEST_TMPDIR/py" -D BUILD_TESTING=OFF "$@" >"$BATS_TEST_TMPDIR/log" 2>&1 ||
		{ cat "$BATS_TEST_TMPDIR/log"; return 1; }
	sed -n 's/^set(CPACK_UNTITLED1_PYTHON "\(.*\)")$/\1/p' "$BATS_TEST_TMPDIR/py/CPackConfig.cmake"
}

@test "the build takes a Python that runs, and on Debian the system's, whatever comes first on PATH" {
	local bin="$BATS_TEST_TMPDIR/bin" store="$BATS_TEST_TMPDIR/store" taken
	# A python3 that runs, first on PATH, as a version manager's shim is.
	mkdir -p "$bin" "$store/bin"
	printf '#!/bin/sh\nexec /usr/bin/python3 "$@"\n' >"$bin/python3"
	# One that cannot run, as the Microsoft Store's stand-in cannot.
	printf '#!/bin/sh\necho "Python was not found; run without arguments to install from the Microsoft Store" >&2\nexit 9009\n' \
		>"$store/bin/python3"
	chmod +x "$bin/python3" "$store/bin/python3"
	[ "$(PATH="$bin:$PATH" python_taken)" = /usr/bin/python3 ]
	# Where CMake looks first, the stand-in is passed over: ahead of every
	# other prefix, and where Python is looked for first.
	[ "$(PATH="$store/bin:$PATH" python_taken -D CMAKE_PREFIX_PATH="$store")" = /usr/bin/python3 ]
	taken=$(PATH="$store/bin:$PATH" python_taken -D Python3_ROOT_DIR="$store")
	[ -n "$taken" ] && [ "$taken" != "$store/bin/python3" ]
	# One named by hand is taken.
	[ "$(python_taken -D Python3_EXECUTABLE="$bin/python3")" = "$bin/python3" ]
}
