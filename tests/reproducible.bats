#!/usr/bin/env bats
# The same commit built and packaged again, in another folder, later, in
# another time zone and with another umask, gives the same bytes: the
# program, each package and each package's checksum file.

setup_file() {
	export FIRST_PACKAGES="$BATS_FILE_TMPDIR/first"
	# Where it can, the second packaging stages its files on another file
	# system, which lists them in another order.
	SECOND_PACKAGES="$BATS_FILE_TMPDIR/second"
	if [ -d /dev/shm ] && [ -w /dev/shm ]; then
		SECOND_PACKAGES=$(mktemp -d /dev/shm/untitled1-packages.XXXXXX)
	fi
	export SECOND_PACKAGES
	local log="$BATS_FILE_TMPDIR/log"
	cd "$SOURCE_DIR"
	cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$FIRST_PACKAGES" >"$log" 2>&1 ||
		{ cat "$log"; return 1; }
	rm -rf "$SECOND_BUILD"
	(
		umask 077
		export TZ=Pacific/Kiritimati
		cmake --preset "$PRESET" --no-warn-unused-cli -B "$SECOND_BUILD" -D BUILD_TESTING=OFF &&
			cmake --build "$SECOND_BUILD" --target Untitled1 &&
			cpack --config "$SECOND_BUILD/CPackConfig.cmake" -B "$SECOND_PACKAGES"
	) >>"$log" 2>&1 || { cat "$log"; return 1; }
}

teardown_file() {
	case $SECOND_PACKAGES in /dev/shm/*) rm -rf "$SECOND_PACKAGES" ;; esac
}

# The packages and checksum files that cpack left in folder $1.
packages() {
	local file
	for file in "$1"/Untitled1-*; do
		[ -f "$file" ] && basename "$file"
	done
	return 0
}

@test "a second build in another folder is byte-identical" {
	local second
	second="$SECOND_BUILD/$(basename "$UNTITLED1")"
	[ "$(dirname "$UNTITLED1")" != "$(dirname "$second")" ]
	cmp "$UNTITLED1" "$second"
}

@test "the second build's packages and checksum files are byte-identical" {
	local first second
	first=$(packages "$FIRST_PACKAGES")
	second=$(packages "$SECOND_PACKAGES")
	echo "first: $first"
	echo "second: $second"
	[ -n "$first" ]
	[ "$first" = "$second" ]
	local file
	for file in $first; do
		cmp "$FIRST_PACKAGES/$file" "$SECOND_PACKAGES/$file"
	done
	(cd "$SECOND_PACKAGES" && sha256sum -c ./*.sha256)
}

@test "every entry of a package is dated from the last commit" {
	local epoch=946684800
	if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
		epoch=$SOURCE_DATE_EPOCH
	elif [ -e "$SOURCE_DIR/.git" ]; then
		epoch=$(git -C "$SOURCE_DIR" log -1 --format=%ct)
	fi
	python3 - "$epoch" "$FIRST_PACKAGES"/Untitled1-* <<-'PY'
	import sys, tarfile, time, zipfile
	epoch = int(sys.argv[1])
	# ZIP keeps UTC here, to the even second below.
	dos = time.gmtime(epoch - epoch % 2)[:6]
	bad, seen = [], 0
	for package in sys.argv[2:]:
	    if package.endswith(".zip"):
	        seen += 1
	        for entry in zipfile.ZipFile(package).infolist():
	            if entry.date_time != dos:
	                bad.append(f"{package}: {entry.filename}: {entry.date_time}, not {dos}")
	    elif package.endswith(".tar.gz"):
	        seen += 1
	        for entry in tarfile.open(package).getmembers():
	            if entry.mtime != epoch:
	                bad.append(f"{package}: {entry.name}: {entry.mtime}, not {epoch}")
	print("\n".join(bad) or f"{seen} packages, all entries dated {epoch}")
	sys.exit(1 if bad or not seen else 0)
	PY
}
