#!/bin/sh
# Installs this portable build of 岚笺 for the user running it:
#   ~/.local/opt/lanjian/@VERSION@/      the program (a copy of this folder)
#   ~/.local/opt/lanjian/current         a link to the version in use
# then runs its integrate.sh: the launchers ~/.local/bin/lanjian and lanjian-cli, the desktop
# entry, the icon and the tavrin:// sign-in link handler, for this user.
# The installer of another version installs it beside this one and switches `current` to it;
# the version it replaced stays for one rollback, older ones are removed. The application's
# own updater keeps to the same layout.
#
#   ROOT/current/install.sh --rollback [VERSION]
# switches `current` back to the version kept beside it (VERSION, when several are kept) and
# notes the version left in ROOT/rolled-back-from: the application's updater does not offer
# that version again, only a release newer than it.
set -eu

version='@VERSION@'

fail() {
  echo "install.sh: $*" >&2
  exit 1
}

have() {
  command -v "$1" >/dev/null 2>&1
}

# A new link renamed over the old one: `current` always names a whole version.
switch_current() {
  ln -sfn "$1" "$root/.current.new"
  mv -T "$root/.current.new" "$root/current"
}

rollback() {
  root=$(cd "$(dirname "$0")/.." && pwd)
  [ -L "$root/current" ] || fail "$root has no current link: it is not an installation of 岚笺"
  left=$(readlink "$root/current")
  kept=
  for folder in "$root"/[0-9]*; do
    name=${folder##*/}
    if [ -d "$folder" ] && [ ! -L "$folder" ] && [ "$name" != "$left" ]; then
      kept="$kept${kept:+ }$name"
    fi
  done
  [ -n "$kept" ] || fail "no earlier version is kept beside $left in $root"
  back=${1:-$kept}
  case $back in
    *" "*) fail "several versions are kept in $root ($kept); name one: --rollback VERSION" ;;
  esac
  case " $kept " in
    *" $back "*) ;;
    *) fail "version $back is not kept in $root; kept: $kept" ;;
  esac
  [ -x "$root/$back/bin/lanjian" ] || fail "$root/$back/bin/lanjian is missing"
  switch_current "$back"
  printf '%s\n' "$left" >"$root/.rolled-back-from.new"
  mv -f "$root/.rolled-back-from.new" "$root/rolled-back-from"
  if [ -x "$root/$back/integrate.sh" ]; then
    "$root/$back/integrate.sh"
  else
    echo "$back has no integrate.sh: the launchers and desktop entry stay as $left made them."
  fi
  echo "岚笺 $back is current again; the updater offers only a release newer than $left."
}

if [ "${1:-}" = --rollback ]; then
  [ $# -le 2 ] || fail "usage: install.sh --rollback [VERSION]"
  rollback "${2:-}"
  exit 0
fi
[ $# -eq 0 ] || fail "usage: install.sh, or install.sh --rollback [VERSION] from an installation"

[ -n "${HOME:-}" ] || fail "HOME is not set"
source_dir=$(cd "$(dirname "$0")" && pwd -P)
[ -x "$source_dir/bin/lanjian" ] || fail "$source_dir/bin/lanjian is missing; unpack the whole archive"
root=$HOME/.local/opt/lanjian
bin_dir=$HOME/.local/bin

# The program links the system's GTK and WebKitGTK: say which libraries are missing now
# rather than have the launcher fail later.
if have ldd; then
  missing=$(LC_ALL=C ldd "$source_dir/bin/lanjian" 2>/dev/null |
    sed -n 's/^[[:space:]]*\([^[:space:]]*\) => not found$/\1/p' | tr '\n' ' ')
  if [ -n "$missing" ]; then
    fail "this system lacks libraries lanjian needs: $missing(Debian 12 and Ubuntu: sudo apt install libgtk-3-0 libwebkit2gtk-4.1-0 libayatana-appindicator3-1 libsecret-1-0 libsimdjson14)"
  fi
fi

mkdir -p "$root"
if [ -e "$root/current" ] && [ ! -L "$root/current" ]; then
  fail "$root/current is not a link; move it away and run the installer again"
fi
previous=$(readlink "$root/current" 2>/dev/null || true)

# The copy is made beside its place and renamed into it, so a version folder is always whole.
target=$root/$version
if [ "$(cd "$target" 2>/dev/null && pwd -P)" != "$source_dir" ]; then
  rm -rf "$root/.$version.partial" "$root/.$version.old"
  cp -R "$source_dir" "$root/.$version.partial"
  [ ! -e "$target" ] || mv "$target" "$root/.$version.old"
  mv "$root/.$version.partial" "$target"
  rm -rf "$root/.$version.old"
fi

switch_current "$version"

if [ -n "$previous" ] && [ "$previous" != "$version" ]; then
  for folder in "$root"/[0-9]*; do
    name=${folder##*/}
    if [ -d "$folder" ] && [ ! -L "$folder" ] && [ "$name" != "$version" ] && [ "$name" != "$previous" ]; then
      rm -rf "$folder"
    fi
  done
fi

rm -f "$root/rolled-back-from"
"$target/integrate.sh"

echo "岚笺 $version is installed in $target (current)."
case ":${PATH:-}:" in
  *":$bin_dir:"*) echo "Start it from the applications menu or with: lanjian" ;;
  *) echo "Start it from the applications menu or with: $bin_dir/lanjian ($bin_dir is not on PATH)" ;;
esac
