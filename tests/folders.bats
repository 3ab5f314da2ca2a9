#!/usr/bin/env bats
# Each folder's README names every file and folder in it, so that a file
# added or moved shows up in the one place that says what it is.

@test "each folder's README names everything in that folder" {
	local readme folder entry missing=0
	for readme in tools/README.md tests/README.md cmake/README.md bench/README.md docs/README.md; do
		folder=$(dirname "$readme")
		while read -r entry; do
			[ "$entry" = README.md ] && continue
			# A bats file may be named without its .bats.
			if ! grep -qF "\`${entry%.bats}\`" "$SOURCE_DIR/$readme" && ! grep -qF "\`$entry/\`" "$SOURCE_DIR/$readme"; then
				echo "$readme does not name $entry"
				missing=1
			fi
		done < <(git -C "$SOURCE_DIR" ls-files --cached --others --exclude-standard "$folder" |
			sed "s|^$folder/||; s|/.*||" | sort -u)
	done
	[ "$missing" -eq 0 ]
}
