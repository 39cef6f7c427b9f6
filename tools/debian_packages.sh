#!/usr/bin/env bash
# Installs the Debian packages that are missing, as root with apt-get (apt's own notes
# are shown only when it fails); otherwise names them and fails.
#   tools/debian_packages.sh WHO PACKAGE...   (WHO: the command that needs them, for its messages)
set -euo pipefail
who=$1
shift
missing=()
for p in "$@"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
  echo "$who: please install these Debian packages: ${missing[*]}" >&2
  exit 1
fi
# One install at a time on this machine (CI runs its jobs side by side): the others wait here.
if [ -z "${VERROW_APT_LOCKED:-}" ] && command -v flock >/dev/null; then
  VERROW_APT_LOCKED=1 exec flock /tmp/verrow-apt.lock "$0" "$who" "$@"
fi
echo "$who: installing Debian packages with apt-get: ${missing[*]}" >&2
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
log=$( { "${apt[@]}" update -qq && "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"; } 2>&1) || {
  echo "$log" >&2
  exit 1
}
