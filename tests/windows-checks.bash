# Shared by workflow.bats and windows-bounds.bats: the Windows jobs of a
# workflow, read through tests/workflow.

# windows_jobs FILE: "JOB TIMEOUT" for each job that runs on Windows.
windows_jobs() {
	"$PYTHON" "$SOURCE_DIR/tests/workflow" "$1" jobs | awk -F'\t' '$2 ~ /^windows/ { print $1, $3 }'
}

# test_step_timeout FILE JOB: the timeout-minutes of JOB's ctest step.
test_step_timeout() {
	"$PYTHON" "$SOURCE_DIR/tests/workflow" "$1" steps "$2" | awk -F'\t' '$4 ~ /^ctest / { print $2 }'
}
