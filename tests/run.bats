#!/usr/bin/env bats
# tests/run itself: every suite runs even after a failure, and the closing
# line and exit status count what failed. It runs in a copy of the tree's
# scripts, with stand-ins for tests/setup-host and for cmake, ctest and
# cpack that record each call and fail where a case says.

setup() {
	TREE="$BATS_TEST_TMPDIR/tree"
	mkdir -p "$TREE/tests" "$TREE/tools" "$TREE/bin"
	cp "$SOURCE_DIR/tests/run" "$TREE/tests/"
	cp -r "$SOURCE_DIR/tools/build-record" "$SOURCE_DIR/tools/project-version" "$SOURCE_DIR/tools/source-date-epoch" \
		"$SOURCE_DIR/tools/release-files" "$SOURCE_DIR/tools/release" "$TREE/tools/"
	cp "$SOURCE_DIR/release-names.json" "$TREE/"
	grep '^project(' "$SOURCE_DIR/CMakeLists.txt" >"$TREE/CMakeLists.txt"
	VERSION=$("$TREE/tools/project-version")
	printf '#!/bin/sh\n[ -z "${SETUP_FAILS:-}" ] || { echo "E: Unable to locate package"; exit 100; }\n' >"$TREE/tests/setup-host"
	# FAIL="PRESET:STEP ..." names the steps that fail. A failing test step
	# reports one failed case out of three, as CTest does.
	cat >"$TREE/bin/stand-in" <<-'SH'
	#!/bin/bash
	tool=$(basename "$0")
	if [ "$tool" = cmake ] && [ "$1" = --build ]; then step=build preset=$3
	elif [ "$tool" = cmake ]; then step=configure preset=$2
	elif [ "$tool" = ctest ]; then step=test preset=$2 rest=" ${*:3}"
	else step=package preset=$2
	fi
	echo "$preset $step${rest:-}" >>"$CALLS"
	fails=no
	[[ " ${FAIL:-} " == *" $preset:$step "* ]] && fails=yes
	case $step in
	test)
		if [ $fails = yes ]; then
			echo "67% tests passed, 1 tests failed out of 3"; exit 8
		fi
		echo "100% tests passed, 0 tests failed out of 3" ;;
	package)
		[ $fails = no ] || exit 1
		mkdir -p "build/$preset"
		# As CPack names them: the release's zips by its names.
		name=$("$(dirname "$0")/../tools/release-files" zip "$preset" 2>/dev/null) || name=Untitled1-$VERSION-Linux.tar.gz
		echo "$preset" >"build/$preset/$name"
		(cd "build/$preset" && sha256sum "$name" >"$name.sha256") ;;
	*) [ $fails = no ] || exit 1 ;;
	esac
	SH
	chmod +x "$TREE/bin/stand-in" "$TREE/tests/setup-host"
	for tool in cmake ctest cpack; do ln -s stand-in "$TREE/bin/$tool"; done
	export PATH="$TREE/bin:$PATH" CALLS="$TREE/calls" VERSION
}

run_suites() {
	run env FAIL="${1:-}" "$TREE/tests/run"
	echo "$output"
}

@test "all passing: the closing line counts every case, exit 0" {
	run_suites
	[ "$status" -eq 0 ]
	[ "${lines[-1]}" = "all suites: 12 passed, 0 failed" ]
	[ -s "$TREE/build/$("$TREE/tools/release-files" record)" ]
}

@test "each suite ends with its result and wall time; CTest runs on every processor" {
	run_suites "windows-x64:build"
	local preset
	for preset in native native-clang windows-x86; do
		[[ "$output" =~ "=== $preset: passed in "[0-9]+" s" ]]
	done
	[[ "$output" =~ "=== windows-x64: failed in "[0-9]+" s" ]]
	grep -qx "native test --parallel $(nproc)" "$CALLS"
}

@test "a failing case in the first suite: the later suites still run, and it is counted" {
	run_suites "native:test"
	[ "$status" -ne 0 ]
	[ "${lines[-1]}" = "all suites: 11 passed, 1 failed (native (test))" ]
	# The failed suite is still packaged, and every later suite ran through.
	grep -qx "native package" "$CALLS"
	grep -qx "windows-x86 package" "$CALLS"
	[ "$(grep -c ' test ' "$CALLS")" -eq 4 ]
}

@test "a suite that cannot configure, build or package fails by name; the others run" {
	local step
	for step in configure build package; do
		rm -f "$CALLS"
		run_suites "windows-x64:$step"
		[ "$status" -ne 0 ]
		[[ "${lines[-1]}" == "all suites: "*" failed (windows-x64 ($step)"* ]]
		grep -qx "windows-x86 package" "$CALLS"
		# Nothing after the failed step runs in its suite.
		case $step in
		configure) ! grep -q "^windows-x64 build" "$CALLS" ;;
		build) ! grep -q "^windows-x64 test" "$CALLS" ;;
		esac
	done
}

@test "tests/setup-host failing: which step, how to try again, the closing line, exit 1" {
	SETUP_FAILS=1 run_suites
	[ "$status" -eq 1 ]
	[[ "$output" == *"tests/setup-host could not install what the tests need"*"run tests/run again"* ]]
	[ "${lines[-1]}" = "all suites: 0 passed, 1 failed (tests/setup-host)" ]
	[ ! -e "$CALLS" ]
}
