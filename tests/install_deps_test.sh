#!/bin/sh
# scripts/install-deps for a plain user who cannot install: without sudo,
# or with a sudo that asks for a password, it names each missing package
# once and the one command root should run, and exits 1; with nothing
# missing it says nothing. dpkg-query and sudo are stand-ins here, so that
# every package counts as missing whatever the machine has.
#   install_deps_test.sh SCRIPT
set -eu
script=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/statement-install-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
fail() {
  echo "install_deps_test: $*" >&2
  exit 1
}

# A PATH with what the script needs, a dpkg-query that knows no package
# (or, with $work/installed, every one) and, where asked for, a sudo that
# wants a password.
mkdir "$work/bin"
for tool in env bash grep id; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
[ -e "${0%/bin/*}/installed" ] && printf 'install ok installed'
exit 0
STUB
printf '#!/bin/sh\necho "[sudo] password for you:" >&2\nexit 1\n' >"$work/sudo"
chmod 755 "$work/bin/dpkg-query" "$work/sudo"

as_user=""
[ "$(id -u)" -ne 0 ] || as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
run() {
  status=0
  $as_user env -i PATH="$work/bin" "$script" "$@" >"$work/out" 2>"$work/err" || status=$?
}

# Every group: the test and spreadsheet groups share packages, and so do
# package and gui.
groups="build window test bench package gui fault spreadsheet"
for why in "there is no sudo" "sudo asks for a password"; do
  [ "$why" = "there is no sudo" ] || ln -sf ../sudo "$work/bin/sudo"
  run $groups
  [ "$status" -eq 1 ] || fail "$why: exit status $status"
  [ ! -s "$work/out" ] || fail "$why: standard output: $(cat "$work/out")"
  list=$(sed -n 's/^install-deps: missing Debian packages: //p' "$work/err")
  [ -n "$list" ] || fail "$why: no list of missing packages in: $(cat "$work/err")"
  duplicates=$(printf '%s\n' $list | sort | uniq -d)
  [ -z "$duplicates" ] || fail "$why: named more than once: $duplicates"
  for p in cmake libgtest-dev xvfb locales libreoffice-calc python3-fusepy; do
    printf '%s\n' $list | grep -qx "$p" || fail "$why: $p not named"
  done
  grep -qx "install-deps: installing them needs root, and $why; as root, run" "$work/err" ||
    fail "$why: the reason is not given: $(cat "$work/err")"
  grep -qxF "  apt-get update && apt-get install --no-install-recommends $list" "$work/err" ||
    fail "$why: no command for root: $(cat "$work/err")"
  [ "$(wc -l <"$work/err")" -eq 3 ] || fail "$why: more than three lines: $(cat "$work/err")"
done

touch "$work/installed"
run $groups
[ "$status" -eq 0 ] && [ ! -s "$work/out" ] && [ ! -s "$work/err" ] ||
  fail "nothing missing: exit status $status, $(cat "$work/out" "$work/err")"
echo "install_deps_test: ok"
