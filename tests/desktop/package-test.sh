#!/usr/bin/env bash
# Builds the Debian package from a finished build tree, unpacks it into a temporary root
# and starts the installed programs from there: velmora-check --help, and velmora until its
# window is mapped when a display is present.
# Usage: package-test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
app=
cleanup() {
  if [ -n "$app" ]; then kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack did not build the package"; }
deb=$(ls "$work"/out/velmora_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no velmora_*.deb in $work/out"
echo "package: $(basename "$deb")"

# What the package declares.
[ "$(dpkg-deb -f "$deb" Package)" = velmora ] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libgtkmm-3.0 libcurl4 libsecret-1 ca-certificates; do
  grep -q "$lib" <<<"$depends" || fail "Depends does not name $lib"
done

# What it installs.
root="$work/root"
dpkg-deb -x "$deb" "$root"
for path in usr/bin/velmora usr/bin/velmora-check usr/share/applications/velmora.desktop \
            usr/share/icons/hicolor/scalable/apps/velmora.svg; do
  [ -e "$root/$path" ] || fail "the package lacks /$path"
done
if [ -n "${EXPECT_RELAY:-}" ]; then
  [ -x "$root/usr/bin/velmora-relay" ] || fail "the package lacks /usr/bin/velmora-relay"
fi
# Each service runs a program of the package: ExecStart names it where the package puts it,
# whatever prefix the build tree was configured with.
services=$(find "$root" -path '*/systemd/system/*.service' -type f | sort)
[ -n "$services" ] || fail "the package holds no systemd service"
for unit in $services; do
  starts=$(sed -n 's/^ExecStart=//p' "$unit")
  [ -n "$starts" ] || fail "${unit#"$root"} has no ExecStart"
  while read -r command _; do
    program=$command
    while [[ $program == [-@:+!]* ]]; do program=${program:1}; done  # systemd's prefixes
    case "$program" in /*) ;; *) fail "${unit#"$root"}: ExecStart '$program' is not absolute" ;; esac
    [ -x "$root$program" ] || fail "${unit#"$root"}: ExecStart names $program, which is not in the package"
    echo "${unit#"$root"}: ExecStart $program is in the package"
  done <<<"$starts"
done
# The service's user and state directory can be made before its first start, in the
# README's order: 'velmora-check authorize', run as that user, keeps its refresh token under
# the service's XDG_CONFIG_HOME, in that directory.
service="$root/usr/lib/systemd/system/velmora-check.service"
user=$(sed -n 's/^User=//p' "$service")
state=/var/lib/$(sed -n 's/^StateDirectory=//p' "$service")
config=$(sed -n 's/^Environment=XDG_CONFIG_HOME=//p' "$service")
[[ $config == "$state"/* ]] || fail "XDG_CONFIG_HOME $config is not in the state directory $state"
if [ "$(id -u)" = 0 ] && command -v systemd-sysusers >/dev/null &&
   command -v systemd-tmpfiles >/dev/null && command -v setpriv >/dev/null; then
  chmod 0755 "$work"  # the service user passes through it to the unpacked root
  mkdir -p "$root/etc"
  systemd-sysusers --root="$root" >"$work/sysusers.log" 2>&1 ||
    { cat "$work/sysusers.log" >&2; fail "systemd-sysusers failed on the package's files"; }
  systemd-tmpfiles --root="$root" --create velmora-check.conf ||
    fail "systemd-tmpfiles failed on the package's velmora-check.conf"
  ids=$(awk -F: -v user="$user" '$1 == user {print $3 ":" $4}' "$root/etc/passwd")
  [ -n "$ids" ] || fail "systemd-sysusers made no user $user"
  [ "$(stat -c '%u:%g %a' "$root$state" 2>/dev/null)" = "$ids 700" ] ||
    fail "systemd-tmpfiles did not make $state, mode 0700, for $user"
  setpriv --reuid="${ids%:*}" --regid="${ids#*:}" --clear-groups mkdir -m 0700 "$root$config" ||
    fail "$user cannot make $config"
  echo "$state: made for $user before the first start"
else
  grep -qx "d $state 0700 $user $user -" "$root/usr/lib/tmpfiles.d/velmora-check.conf" ||
    fail "no tmpfiles.d entry makes $state for $user"
fi
grep -qx 'Exec=velmora' "$root/usr/share/applications/velmora.desktop" || fail "desktop Exec"
grep -qx 'Icon=velmora' "$root/usr/share/applications/velmora.desktop" || fail "desktop Icon"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/velmora.desktop"
fi

# The installed programs start.
help=$("$root/usr/bin/velmora-check" --help) || fail "velmora-check --help failed"
grep -q -- "--folder" <<<"$help" || fail "velmora-check --help does not explain --folder"
echo "velmora-check --help: ok"
if [ -n "${EXPECT_RELAY:-}" ]; then
  for lib in libsqlite3 libhiredis libssl; do
    grep -q "$lib" <<<"$depends" || fail "Depends does not name $lib (velmora-relay)"
  done
  help=$("$root/usr/bin/velmora-relay" --help) || fail "velmora-relay --help failed"
  grep -q -- "--store" <<<"$help" || fail "velmora-relay --help does not explain --store"
  echo "velmora-relay --help: ok"
fi
# Every library the installed programs load is found on this system.
for program in "$root"/usr/bin/*; do
  if ldd "$program" | grep -q "not found"; then
    ldd "$program" >&2
    fail "$(basename "$program") needs a library that is not installed"
  fi
done

if [ -z "${DISPLAY:-}" ]; then
  echo "no display: the window is not started"
  exit 0
fi
# A private home, so the installed program meets no settings and writes none of ours.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"
"$root/usr/bin/velmora" >"$work/velmora.log" 2>&1 &
app=$!
window=
for _ in $(seq 600); do
  window=$(xdotool search --onlyvisible --pid "$app" --name '^Velmora$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  kill -0 "$app" 2>/dev/null || { cat "$work/velmora.log" >&2; fail "velmora ended before its window was mapped"; }
  sleep 0.1
done
[ -n "$window" ] || { cat "$work/velmora.log" >&2; fail "no mapped Velmora window within 60 s"; }
echo "velmora: window $window mapped"
