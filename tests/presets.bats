#!/usr/bin/env bats
# Which presets each host is offered, and the MSVC build's refusal of a cl
# that does not build for 32-bit x86.

presets() {
	"$BATS_TEST_DIRNAME/lib/presets" "$1"
}

@test "a Windows host is offered only the Visual Studio presets" {
	run presets Windows
	printf '%s\n' "${lines[@]}"
	[ "$status" -eq 0 ]
	[ "${lines[0]}" = "configure: windows-msvc windows-shipped" ]
	[ "${lines[1]}" = "build: windows-msvc windows-shipped" ]
	[ "${lines[2]}" = "test: windows-msvc windows-shipped" ]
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

@test "a cl for x64 or ARM64 stops the configure step and says which prompt to open" {
	local seen script="$BATS_TEST_TMPDIR/check.cmake"
	cat >"$script" <<-EOF
	include("$SOURCE_DIR/cmake/required-architecture.cmake")
	untitled1_required_architecture(X86 "\${SEEN}")
	EOF
	for seen in x64 ARM64; do
		run cmake -D "SEEN=$seen" -P "$script"
		echo "$output"
		[ "$status" -ne 0 ]
		# CMake wraps the message: compare it as one line.
		output=$(tr -s ' \n' '  ' <<<"$output")
		[[ "$output" == *"cl builds for $seen, but this build is for 32-bit x86"* ]]
		[[ "$output" == *"open the x86 Native Tools Command Prompt"* ]]
	done
	cmake -D SEEN=X86 -P "$script"
}
