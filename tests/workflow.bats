#!/usr/bin/env bats
# The workflow's Windows jobs as the runner would take them, since no
# Windows host runs them here: the test step bounded below the job, the
# test logs and case reports kept when it fails or runs out of time, and
# only the product's package under the product's name; and every job on a
# named runner image. Each planted fault must be found.

load windows-checks

# check FILE: the faults of FILE's Windows jobs, one line each; status 1
# when there is one.
check() {
	local file=$1 job job_minutes step_minutes faults=0 version
	version=$("$SOURCE_DIR/tools/project-version")
	while read -r job job_minutes; do
		step_minutes=$(test_step_timeout "$file" "$job")
		if ! [[ "$step_minutes" =~ ^[0-9]+$ && "$job_minutes" =~ ^[0-9]+$ ]] ||
			[ "$step_minutes" -ge "$job_minutes" ]; then
			echo "$job: the test step's timeout-minutes (${step_minutes:--}) is not below the job's ($job_minutes)"
			faults=$((faults + 1))
		fi
		# After the test step, an upload that runs whatever became of it,
		# of CTest's log and the case reports.
		if ! "$PYTHON" "$SOURCE_DIR/tests/workflow" "$file" steps "$job" | awk -F'\t' '
			$4 ~ /^ctest / { tested = 1 }
			tested && $1 == "actions/upload-artifact" && $3 == "always()" &&
				$5 ~ /Testing\/Temporary/ && $5 ~ /tests\/reports/ { kept = 1 }
			END { exit !kept }'; then
			echo "$job: no upload of Testing/Temporary and tests/reports with if: always() after the test step"
			faults=$((faults + 1))
		fi
	done < <(windows_jobs "$file")
	# The msvc job's package must not pass for the product's.
	local pattern name
	for pattern in $("$PYTHON" "$SOURCE_DIR/tests/workflow" "$file" steps msvc |
		awk -F'\t' '$1 == "actions/upload-artifact" { print $5 }'); do
		for name in "Untitled1-$version-win32.zip" "Untitled1-$version-win64.zip"; do
			# shellcheck disable=SC2053 # the pattern is a glob
			if [[ "$name" == ${pattern##*/} ]]; then
				echo "msvc: uploads $pattern, which names the product's own $name"
				faults=$((faults + 1))
			fi
		done
	done
	# Each job on a named runner image: a -latest label moves to another
	# system and compilers without notice.
	local runs_on
	while IFS=$'\t' read -r job runs_on _; do
		if [[ "$runs_on" != ubuntu-[0-9][0-9].[0-9][0-9] && "$runs_on" != windows-20[0-9][0-9] ]]; then
			echo "$job: runs on $runs_on, not a named image (ubuntu-YY.MM or windows-YYYY)"
			faults=$((faults + 1))
		fi
	done < <("$PYTHON" "$SOURCE_DIR/tests/workflow" "$file" jobs)
	[ "$faults" -eq 0 ]
}

@test "the Windows jobs bound their test steps, keep the test logs whatever happens, and name the MSVC package apart" {
	run check "$SOURCE_DIR/.github/workflows/ci.yml"
	echo "$output"
	[ "$status" -eq 0 ]
	[ -z "$output" ]
}

@test "each planted fault is found" {
	local fault edit expected planted="$BATS_TEST_TMPDIR/ci.yml"
	while IFS='|' read -r fault edit expected; do
		echo "--- $fault"
		sed -e "$edit" "$SOURCE_DIR/.github/workflows/ci.yml" >"$planted"
		if cmp -s "$SOURCE_DIR/.github/workflows/ci.yml" "$planted"; then
			echo "the edit changed nothing"
			return 1
		fi
		run check "$planted"
		echo "$output"
		[ "$status" -eq 1 ]
		[[ "$output" == *"$expected"* ]]
	done <<-'TABLE'
	no limit on a test step|0,/^        timeout-minutes: 40$/{//d}|msvc: the test step's timeout-minutes (-) is not below the job's (50)
	a test step as long as its job|0,/^        timeout-minutes: 40$/s//        timeout-minutes: 50/|msvc: the test step's timeout-minutes (50) is not below the job's (50)
	logs kept only on success|0,/^        if: always()$/{//d}|msvc: no upload of Testing/Temporary and tests/reports with if: always()
	logs kept only on failure|/^        if: always()$/s//        if: failure()/|shipped: no upload of Testing/Temporary and tests/reports with if: always()
	the case reports left out|/^            build\/windows-shipped\/tests\/reports\/$/d|shipped: no upload of Testing/Temporary and tests/reports
	the MSVC package under the product's name|s/Untitled1-\*-win32-msvc.zip\*/Untitled1-*-win32.zip*/|msvc: uploads build/windows-msvc/Untitled1-*-win32.zip*, which names the product's own
	a Windows job on a moving label|0,/runs-on: windows-2022/s//runs-on: windows-latest/|msvc: runs on windows-latest, not a named image
	a Linux job on a moving label|0,/runs-on: ubuntu-24.04/s//runs-on: ubuntu-latest/|linux: runs on ubuntu-latest, not a named image
	TABLE
}
