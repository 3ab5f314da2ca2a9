#!/usr/bin/env bats
# tests/run itself: every suite runs even after a failure, and the closing
# line and exit status count what failed. It runs in a copy of the tree's
# scripts, with stand-ins for tests/setup-host and for cmake, ctest and
# cpack that record each call and fail where a case says.

setup() {
	TREE="$BATS_TEST_TMPDIR/tree"
	mkdir -p "$TREE/tests" "$TREE/tools" "$TREE/bin"
	mkdir -p "$TREE/tests/lib"
	cp "$SOURCE_DIR/tests/run" "$TREE/tests/"
	cp "$SOURCE_DIR/tests/lib/ctest-results" "$SOURCE_DIR/tests/lib/presets" "$TREE/tests/lib/"
	cp "$SOURCE_DIR/CMakePresets.json" "$TREE/"
	cp -r "$SOURCE_DIR/tools/build-record" "$SOURCE_DIR/tools/project-version" "$SOURCE_DIR/tools/source-date-epoch" \
		"$SOURCE_DIR/tools/release-files" "$SOURCE_DIR/tools/release-digests" "$SOURCE_DIR/tools/release" "$SOURCE_DIR/tools/lib" "$TREE/tools/"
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
		# CTest's JUnit file (--output-junit), one element a case, as
		# CTest 3.25 writes them; its printed summary, which tests/run
		# must not trust, says otherwise.
		junit=${*: -1}
		cases() {
			echo '<?xml version="1.0" encoding="UTF-8"?>'
			echo "<testsuite name=\"$preset\" tests=\"$(($1 + $2 + $3))\" failures=\"$2\" skipped=\"$3\">"
			for _ in $(seq "$1"); do echo '<testcase name="a" status="run"/>'; done
			for _ in $(seq "$2"); do echo '<testcase name="b" status="fail"><failure message=""/></testcase>'; done
			for _ in $(seq "$3"); do echo '<testcase name="c" status="notrun"><skipped message="SKIP_RETURN_CODE=77"/></testcase>'; done
			echo '</testsuite>'
		}
		echo "100% tests passed, 0 tests failed out of 40"
		if [ $fails = yes ]; then cases 2 1 0 >"$junit"; exit 8; fi
		# NO_COUNT="PRESET ...": the test step ends without its file, as a
		# CTest that stops early does; UNCOUNTED="PRESET ...": it fails
		# with a file that counts no failed case; NOT_RUN="PRESET ...":
		# one case failed and one could not start, which CTest counts as a
		# failure and its JUnit file as skipped; SKIPPED="PRESET ...": one
		# is skipped.
		[[ " ${NO_COUNT:-} " != *" $preset "* ]] || exit 8
		if [[ " ${NOT_RUN:-} " == *" $preset "* ]]; then
			cases 1 1 0 | sed 's|^</testsuite>|<testcase name="d" status="notrun"><skipped message="Unable to find executable"/></testcase>\n&|' >"$junit"
			exit 8
		fi
		if [[ " ${SKIPPED:-} " == *" $preset "* ]]; then cases 2 0 1 >"$junit"; else cases 3 0 0 >"$junit"; fi
		[[ " ${UNCOUNTED:-} " != *" $preset "* ]] || exit 8 ;;
	package)
		[ $fails = no ] || exit 1
		mkdir -p "build/$preset"
		# As CPack names them: the release's zips by its names.
		name=$("$(dirname "$0")/../tools/release-files" zip "$preset" 2>/dev/null) || name=Untitled1-$VERSION-Linux.tar.gz
		echo "$preset" >"build/$preset/$name"
		(cd "build/$preset" && sha256sum "$name" >"$name.sha256")
		# ALTERED="PRESET ...": the package changes after its checksum.
		[[ " ${ALTERED:-} " != *" $preset "* ]] || echo altered >>"build/$preset/$name" ;;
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

@test "every failure reaches the closing line's numbers and the exit status" {
	local x86 x64 fail no_count altered uncounted want
	x86=$("$TREE/tools/release-files" zip windows-x86)
	x64=$("$TREE/tools/release-files" zip windows-x64)
	local rows=() n=0 row tree last status
	# FAIL | NO_COUNT | ALTERED | UNCOUNTED | NOT_RUN | SKIPPED | the closing line
	# Each row in a copy of the tree of its own, all at once.
	while IFS='|' read -r fail no_count altered uncounted not_run skipped want; do
		[ -n "$want" ] || continue
		n=$((n + 1)) tree="$BATS_TEST_TMPDIR/row-$n"
		rows+=("$fail|$no_count|$altered|$uncounted|$not_run|$skipped|$want")
		cp -r "$TREE" "$tree"
		(cd "$tree"
		if PATH="$tree/bin:$PATH" CALLS="$tree/calls" FAIL="$fail" NO_COUNT="$no_count" ALTERED="$altered" \
			UNCOUNTED="$uncounted" NOT_RUN="$not_run" SKIPPED="$skipped" tests/run >"$tree/out" 2>&1; then
			echo 0 >"$tree/status"
		else
			echo $? >"$tree/status"
		fi) &
	done <<-EOF
	||||||all suites: 12 passed, 0 failed
	native:test||||||all suites: 11 passed, 1 failed (native (test))
	native:test windows-x86:test||||||all suites: 10 passed, 2 failed (native (test); windows-x86 (test))
	native:build||||||all suites: 9 passed, 1 failed (native (build))
	windows-x64:package||||||all suites: 12 passed, 2 failed (windows-x64 (package); build record)
	|native-clang|||||all suites: 9 passed, 1 failed (native-clang (test, no count))
	||windows-x86||||all suites: 12 passed, 1 failed (checksum of $x86)
	||windows-x64 windows-x86||||all suites: 12 passed, 2 failed (checksum of $x64; checksum of $x86)
	native:configure|windows-x64|windows-x86||||all suites: 6 passed, 3 failed (native (configure); windows-x64 (test, no count); checksum of $x86)
	|||windows-x64|||all suites: 12 passed, 1 failed (windows-x64 (test))
	||||native||all suites: 10 passed, 2 failed (native (test))
	|||||native windows-x86|all suites: 10 passed, 0 failed, 2 skipped
	EOF
	wait
	for n in "${!rows[@]}"; do
		row=${rows[$n]} tree="$BATS_TEST_TMPDIR/row-$((n + 1))"
		want=${row##*|} last=$(tail -n 1 "$tree/out") status=$(cat "$tree/status")
		echo "${row%|*}: status $status, $last"
		[ "$last" = "$want" ]
		if [[ "$want" == *", 0 failed"* ]]; then [ "$status" -eq 0 ]; else [ "$status" -eq 1 ]; fi
	done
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
		[[ "$output" =~ "=== $preset: build took "[0-9]+" s" ]]
	done
	[[ "$output" =~ "=== windows-x64: failed in "[0-9]+" s" ]]
	grep -q "^native test --parallel $(nproc) --output-junit " "$CALLS"
	# CTest's record of each suite's cases stays, after its package step
	# too, for bench/case-times.
	[ "$("$TREE/tests/lib/ctest-results" "$TREE/build/native/ctest-junit.xml")" = "3 0 0" ]
}

@test "the suites and their steps are the presets file's: one added, one dropped, a step dropped" {
	# native-clang dropped; native no longer packaged; a suite added that
	# runs the native presets under a name of its own.
	"$PYTHON" "$SOURCE_DIR/tests/lib/plants" suites "$TREE/CMakePresets.json"
	run_suites
	[ "$status" -eq 0 ]
	! grep -q '^native-clang ' "$CALLS"
	grep -q '^native test --parallel ' "$CALLS"
	[ "$(grep -c '^native package' "$CALLS")" -eq 0 ]
	grep -qx 'windows-x64 package' "$CALLS"
	# The added suite's steps ran, after the others, under its name.
	[ "$(tail -n 3 "$CALLS" | cut -d' ' -f1,2 | tr '\n' ,)" = "native configure,native build,native test," ]
	[[ "$output" == *"=== again: passed in "* ]]
	[[ "$output" != *"=== native-clang"* ]]
}

@test "the packages are checked by the release tools' one .sha256 check" {
	# That check planted to take no .sha256 at all: every package fails.
	sed -i 's|^sum_line = re.compile(.*|sum_line = re.compile(r"(?!)")|' "$TREE/tools/release/files.py"
	grep -qF 'sum_line = re.compile(r"(?!)")' "$TREE/tools/release/files.py"
	run_suites
	[ "$status" -eq 1 ]
	[[ "${lines[-1]}" == *" 3 failed (checksum of "*"; checksum of "*"; checksum of "*")" ]]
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

@test "the cases are counted from CTest's own JUnit file as its summary counts them" {
	# One case of each outcome, in a project of its own, run by the real
	# CTest: passed, failed, timed out, skipped two ways, not run for a
	# missing program and for a failed fixture.
	local project="$BATS_TEST_TMPDIR/project"
	mkdir -p "$project"
	cat >"$project/CMakeLists.txt" <<-'CMAKE'
	cmake_minimum_required(VERSION 3.20)
	project(outcomes NONE)
	enable_testing()
	add_test(NAME passes COMMAND true)
	add_test(NAME fails COMMAND false)
	add_test(NAME times-out COMMAND sleep 10)
	add_test(NAME skips-by-code COMMAND sh -c "exit 77")
	add_test(NAME skips-by-output COMMAND echo SKIPPED)
	add_test(NAME has-no-program COMMAND "${CMAKE_CURRENT_BINARY_DIR}/missing")
	add_test(NAME needs-fixture COMMAND true)
	add_test(NAME fixture COMMAND false)
	set_tests_properties(times-out PROPERTIES TIMEOUT 1)
	set_tests_properties(skips-by-code PROPERTIES SKIP_RETURN_CODE 77)
	set_tests_properties(skips-by-output PROPERTIES SKIP_REGULAR_EXPRESSION SKIPPED)
	set_tests_properties(fixture PROPERTIES FIXTURES_SETUP fx)
	set_tests_properties(needs-fixture PROPERTIES FIXTURES_REQUIRED fx)
	CMAKE
	# The real tools, not setup's stand-ins.
	local PATH=${PATH#"$TREE/bin:"}
	cmake -S "$project" -B "$project/build" >/dev/null
	run ctest --test-dir "$project/build" --output-junit "$project/results.xml"
	echo "$output"
	local summary counted passed failed skipped
	summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+$' <<<"$output")
	counted=$("$SOURCE_DIR/tests/lib/ctest-results" "$project/results.xml")
	echo "counted: $counted"
	read -r passed failed skipped <<<"$counted"
	# CTest's summary counts a skipped case among the passed.
	[[ "$summary" == *"% tests passed, $failed tests failed out of $((passed + failed + skipped))" ]]
	[ "$counted" = "1 5 2" ]
	# No file, or not CTest's: no count at all.
	run "$SOURCE_DIR/tests/lib/ctest-results" "$project/none.xml"
	[ "$status" -eq 1 ] && [ -z "$output" ]
	echo '<testsuites/>' >"$project/other.xml"
	run "$SOURCE_DIR/tests/lib/ctest-results" "$project/other.xml"
	[ "$status" -eq 1 ] && [ -z "$output" ]
}
