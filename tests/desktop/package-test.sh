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
grep -qx 'Exec=velmora' "$root/usr/share/applications/velmora.desktop" || fail "desktop Exec"
grep -qx 'Icon=velmora' "$root/usr/share/applications/velmora.desktop" || fail "desktop Icon"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/velmora.desktop"
fi

# The installed programs start.
help=$("$root/usr/bin/velmora-check" --help) || fail "velmora-check --help failed"
grep -q -- "--folder" <<<"$help" || fail "velmora-check --help does not explain --folder"
echo "velmora-check --help: ok"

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
