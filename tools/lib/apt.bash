# Sourced by tests/setup-host, tools/rebuild-release and tools/build-record:
# the project's Debian packages by group (debian-packages, beside this
# file), installed when missing, as root or through sudo. A failed
# installation says what it was installing and stops the script that
# sourced this.

apt_list=$(dirname "${BASH_SOURCE[0]}")/debian-packages

# packages GROUP...: the packages of those groups of debian-packages, one
# a line, in order; exit status 1, saying so, for a group it does not have.
packages() {
	local group line found
	for group in "$@"; do
		found=
		while read -r line; do
			case $line in
			"$group:"*) found=yes; printf '%s\n' ${line#"$group:"} ;;
			esac
		done <"$apt_list"
		[ -n "$found" ] || { echo "${apt_who:-apt.bash}: $apt_list has no group $group" >&2; return 1; }
	done
}

as_root() {
	if [ "$(id -u)" -eq 0 ]; then "$@"
	elif command -v sudo >/dev/null; then sudo "$@"
	else echo "$apt_who: not root and no sudo; cannot run: $*" >&2; return 1
	fi
}

installed() {
	dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

# apt_failed WHAT: the message for a failed installation, then exit 1.
apt_failed() {
	echo "$apt_who: installing $1 failed (see the lines above); fix that and run $apt_who again" >&2
	exit 1
}

apt_updated=
# apt_install PACKAGE...: installs those that are missing.
apt_install() {
	local missing=() pkg
	for pkg in "$@"; do installed "$pkg" || missing+=("$pkg"); done
	[ ${#missing[@]} -gt 0 ] || return 0
	if [ -z "$apt_updated" ]; then
		as_root apt-get update -q || apt_failed "the package lists (apt-get update)"
		apt_updated=yes
	fi
	as_root env DEBIAN_FRONTEND=noninteractive \
		apt-get install -y -q --no-install-recommends "${missing[@]}" ||
		apt_failed "${missing[*]}"
}
