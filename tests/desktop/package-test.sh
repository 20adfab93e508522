#!/usr/bin/env bash
# Builds the Debian package from a finished build tree, unpacks it into a temporary root,
# checks what it declares and holds (services, state directory and its readers, manual
# pages, licence, icons, desktop entry) and starts the installed programs from there:
# velmora-check --help, and velmora until its window is mapped when a display is present.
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
for unit in velmora-check.service velmora-check.timer velmora-relay.service; do
  [ -f "$root/usr/lib/systemd/system/$unit" ] || fail "the package lacks /usr/lib/systemd/system/$unit"
done
# The relay's service reads its secret as a credential (its dynamic user cannot read /etc).
relay_unit="$root/usr/lib/systemd/system/velmora-relay.service"
grep -qx 'LoadCredential=app-secret:/etc/velmora-relay/app-secret' "$relay_unit" ||
  fail "velmora-relay.service does not load the app secret as a credential"
grep -q -- '--app-secret-file %d/app-secret' "$relay_unit" ||
  fail "velmora-relay.service does not read the app secret from its credential"
for example in velmora-check.default velmora-relay.default; do
  [ -f "$root/usr/share/doc/velmora/examples/$example" ] || fail "the package lacks the example $example"
done

# The service's user and state directory can be made before its first start, in the
# README's order: 'velmora-check authorize', run as that user, keeps its refresh token under
# the service's XDG_CONFIG_HOME, in that directory. The monitoring user, once in the readers'
# group, reads the last run there, as the Nagios recipe does; others cannot enter it.
service="$root/usr/lib/systemd/system/velmora-check.service"
user=$(sed -n 's/^User=//p' "$service")
tmpfiles="$root/usr/lib/tmpfiles.d/velmora-check.conf"
state=$(awk '$1 == "d" {print $2}' "$tmpfiles")
readers=velmora-check-readers
config=$(sed -n 's/^Environment=XDG_CONFIG_HOME=//p' "$service")
json=$(sed -n 's/^ExecStart=.*--json-file \([^ ]*\).*/\1/p' "$service")
[[ $config == "$state"/* ]] || fail "XDG_CONFIG_HOME $config is not in the state directory $state"
[[ $json == "$state"/* ]] || fail "the last run $json is not in the state directory $state"
! grep -q '^StateDirectory' "$service" ||
  fail "velmora-check.service has StateDirectory=, which resets the directory's group"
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
  readers_gid=$(awk -F: -v group="$readers" '$1 == group {print $3}' "$root/etc/group")
  [ -n "$readers_gid" ] || fail "systemd-sysusers made no group $readers"
  [ "$(stat -c '%u:%g %a' "$root$state" 2>/dev/null)" = "${ids%:*}:$readers_gid 750" ] ||
    fail "systemd-tmpfiles did not make $state, mode 0750, for $user and the group $readers"
  as_service=(setpriv --reuid="${ids%:*}" --regid="${ids#*:}" --clear-groups)
  "${as_service[@]}" mkdir -m 0700 "$root$config" || fail "$user cannot make $config"
  echo "$state: made for $user before the first start"
  # A run that cannot be carried out (no token) still saves itself, as the service does.
  "${as_service[@]}" env -i PATH=/usr/bin:/bin XDG_CONFIG_HOME="$root$config" \
    "$root/usr/bin/velmora-check" --json-file "$root$json" >/dev/null 2>&1 || true
  [ -s "$root$json" ] || fail "velmora-check, run as $user, saved no run in $json"
  nagios=("$root/usr/bin/velmora-check" --from-json "$root$json" --format nagios)
  reader=$(setpriv --reuid=65534 --regid=65534 --groups="$readers_gid" "${nagios[@]}" 2>&1 || true)
  [[ $reader == "VELMORA UNKNOWN - "* && $reader != *"unable to read"* ]] ||
    fail "a member of $readers does not get the saved run: $reader"
  other=$(setpriv --reuid=65534 --regid=65534 --clear-groups "${nagios[@]}" 2>&1 || true)
  [[ $other == *"unable to read the run saved in"* ]] ||
    fail "a user outside $readers reads the saved run: $other"
  setpriv --reuid=65534 --regid=65534 --groups="$readers_gid" ls "$root$config" >/dev/null 2>&1 &&
    fail "a member of $readers can look into $config, where the refresh token is kept"
  echo "$json: read by the group $readers, not by others"
else
  grep -qx "d $state 0750 $user $readers -" "$tmpfiles" ||
    fail "no tmpfiles.d entry makes $state for $user and the group $readers"
fi

# Manual pages, the licence and the icon drawn for each small size.
for program in velmora velmora-check velmora-relay; do
  page="$root/usr/share/man/man1/$program.1.gz"
  [ -f "$page" ] || fail "the package lacks the manual page /usr/share/man/man1/$program.1.gz"
  gzip -dc "$page" | grep -q "^\.TH \"\{0,1\}${program^^}" || fail "$program.1.gz is not a manual page of $program"
  gzip -dc "$page" | grep -A1 '^\.SH NAME' | grep -q "^$program " ||
    fail "$program.1.gz has no NAME line for $program"
done
echo "manual pages: velmora, velmora-check, velmora-relay"
copyright="$root/usr/share/doc/velmora/copyright"
[ -f "$copyright" ] || fail "the package lacks /usr/share/doc/velmora/copyright"
head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in Debian's machine-readable format"
grep -qx 'License: Expat' "$copyright" || fail "copyright does not name the MIT (Expat) licence"
grep -q 'Permission is hereby granted, free of charge' "$copyright" ||
  fail "copyright does not carry the MIT licence's text"
for size in 16 24; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/velmora.png"
  [ -f "$icon" ] || fail "the package lacks the ${size} px icon"
  # A PNG's width and height are the big-endian words at bytes 16 and 20.
  read -r w1 w2 w3 w4 h1 h2 h3 h4 < <(od -An -tu1 -j16 -N8 "$icon")
  [ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "the ${size} px icon is not a PNG"
  width=$(((w1 << 24) | (w2 << 16) | (w3 << 8) | w4))
  height=$(((h1 << 24) | (h2 << 16) | (h3 << 8) | h4))
  [ "$width"x"$height" = "$size"x"$size" ] || fail "the ${size} px icon is ${width}x${height}"
done
echo "icons: 16 and 24 px"
while IFS= read -r line; do
  [ "${#line}" -le 80 ] || fail "a line of the package's description is longer than 80 columns: $line"
done < <(dpkg-deb -f "$deb" Description)

grep -qx 'Exec=velmora' "$root/usr/share/applications/velmora.desktop" || fail "desktop Exec"
grep -qx 'Icon=velmora' "$root/usr/share/applications/velmora.desktop" || fail "desktop Icon"
# Its hints count too: two main categories show the program twice in some menus.
if command -v desktop-file-validate >/dev/null; then
  validation=$(desktop-file-validate "$root/usr/share/applications/velmora.desktop" 2>&1) ||
    fail "desktop-file-validate: $validation"
  [ -z "$validation" ] || fail "desktop-file-validate: $validation"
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
