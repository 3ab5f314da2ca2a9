#!/usr/bin/env bats
# The Windows cases, as a Windows host runs them: each at its bound
# (CASE_BOUND seconds, TOTAL_SECONDS for all CASES), one after another,
# end well inside the test step's timeout-minutes of each Windows job of
# the workflow, and that step's limit leaves the job time for the steps
# around it.

load windows-checks

@test "every Windows case at its bound ends well inside each Windows job's test step, and that inside the job" {
	local workflow="$SOURCE_DIR/.github/workflows/ci.yml" job job_minutes step_minutes jobs=0
	[ "$CASES" -gt 0 ] && [ "$TOTAL_SECONDS" -ge "$CASES" ]
	while read -r job job_minutes; do
		step_minutes=$(test_step_timeout "$workflow" "$job")
		echo "$job: $CASES cases, at most $CASE_BOUND s each, $TOTAL_SECONDS s in all;" \
			"test step ${step_minutes:-unbounded} min, job $job_minutes min"
		[[ "$step_minutes" =~ ^[0-9]+$ ]]
		# Five minutes to spare in the step, ten for the job's other steps.
		[ $((TOTAL_SECONDS + 300)) -le $((step_minutes * 60)) ]
		[ $((step_minutes + 10)) -le "$job_minutes" ]
		jobs=$((jobs + 1))
	done < <(windows_jobs "$workflow")
	[ "$jobs" -ge 2 ]
}
