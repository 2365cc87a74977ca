#!/bin/sh
# Points this user's desktop at the portable installation this version belongs to
# (ROOT/VERSION/integrate.sh, with ROOT/current the version in use):
#   ~/.local/bin/lanjian, lanjian-cli    launchers that run the programs of ROOT/current
#   the desktop entry, the icons, the AppStream data and the tavrin:// sign-in link handler
# install.sh runs it after a first install or a rollback; the application's updater runs the
# new version's after switching `current`, so that what a version changes here reaches the
# desktop. Running it again changes nothing.
set -eu

app_id=app.lanjian.prompts

fail() {
  echo "integrate.sh: $*" >&2
  exit 1
}

# A word for the shell, single-quoted.
shell_quote() {
  printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"
}

# A program path for a desktop entry's Exec: double-quoted, its reserved characters escaped,
# then escaped again as the entry's string value.
exec_quote() {
  printf '"%s"' "$(printf '%s' "$1" | sed -e 's/\\/\\\\\\\\/g' -e 's/[`$"]/\\\\&/g' -e 's/%/%%/g')"
}

have() {
  command -v "$1" >/dev/null 2>&1
}

[ -n "${HOME:-}" ] || fail "HOME is not set"
version_dir=$(cd "$(dirname "$0")" && pwd -P)
# The root as the caller names it (not through resolved links), for the launchers.
root=$(cd "$(dirname "$0")/.." && pwd)
[ -L "$root/current" ] || fail "$root/current is missing; run install.sh"
data_home=${XDG_DATA_HOME:-}
case $data_home in /*) ;; *) data_home=$HOME/.local/share ;; esac
bin_dir=$HOME/.local/bin

mkdir -p "$bin_dir"
for program in lanjian lanjian-cli; do
  printf '#!/bin/sh\nexec %s "$@"\n' "$(shell_quote "$root/current/bin/$program")" >"$bin_dir/.$program.new"
  chmod 755 "$bin_dir/.$program.new"
  mv -f "$bin_dir/.$program.new" "$bin_dir/$program"
done

# The desktop entry starts the launcher, so it stays right while `current` moves.
# As a replacement text for sed, whose own special characters it may hold.
launcher=$(exec_quote "$bin_dir/lanjian" | sed -e 's/[\\&|]/\\&/g')
applications=$data_home/applications
mkdir -p "$applications" "$data_home/icons" "$data_home/metainfo"
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
entry=$staging/$app_id.desktop
sed "s|^Exec=lanjian\\( .*\\)\$|Exec=$launcher\\1|" \
  "$version_dir/share/applications/$app_id.desktop" >"$entry"
chmod 644 "$entry"
if have desktop-file-install; then
  desktop-file-install --dir="$applications" --rebuild-mime-info-cache "$entry" ||
    fail "the desktop entry did not install"
else
  cp "$entry" "$applications/"
  if have update-desktop-database; then update-desktop-database -q "$applications"; fi
fi
cp -R "$version_dir/share/icons/hicolor" "$data_home/icons/"
cp "$version_dir/share/metainfo/$app_id.metainfo.xml" "$data_home/metainfo/"
if have xdg-mime; then xdg-mime default "$app_id.desktop" x-scheme-handler/tavrin; fi
