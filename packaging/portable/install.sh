#!/bin/sh
# Installs this portable build of 岚笺 for the user running it:
#   ~/.local/opt/lanjian/@VERSION@/      the program (a copy of this folder)
#   ~/.local/opt/lanjian/current         a link to the version in use
#   ~/.local/bin/lanjian, lanjian-cli    launchers that run the programs of `current`
#   the desktop entry, the icon and the tavrin:// sign-in link handler, for this user
# The installer of another version installs it beside this one and switches `current` to it;
# the version it replaced stays for one rollback, older ones are removed. The application's
# own updater keeps to the same layout.
set -eu

version='@VERSION@'
app_id=app.lanjian.prompts

fail() {
  echo "install.sh: $*" >&2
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
source_dir=$(cd "$(dirname "$0")" && pwd -P)
[ -x "$source_dir/bin/lanjian" ] || fail "$source_dir/bin/lanjian is missing; unpack the whole archive"
data_home=${XDG_DATA_HOME:-}
case $data_home in /*) ;; *) data_home=$HOME/.local/share ;; esac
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

# A new link renamed over the old one: `current` always names a whole version.
ln -sfn "$version" "$root/.current.new"
mv -T "$root/.current.new" "$root/current"

if [ -n "$previous" ] && [ "$previous" != "$version" ]; then
  for folder in "$root"/[0-9]*; do
    name=${folder##*/}
    if [ -d "$folder" ] && [ ! -L "$folder" ] && [ "$name" != "$version" ] && [ "$name" != "$previous" ]; then
      rm -rf "$folder"
    fi
  done
fi

mkdir -p "$bin_dir"
for program in lanjian lanjian-cli; do
  printf '#!/bin/sh\nexec %s "$@"\n' "$(shell_quote "$root/current/bin/$program")" >"$bin_dir/.$program.new"
  chmod 755 "$bin_dir/.$program.new"
  mv -f "$bin_dir/.$program.new" "$bin_dir/$program"
done

# The desktop entry starts the launcher, so an update that switches `current` needs no new
# entry; it also names the tavrin:// handler.
# As a replacement text for sed, whose own special characters it may hold.
launcher=$(exec_quote "$bin_dir/lanjian" | sed -e 's/[\\&|]/\\&/g')
applications=$data_home/applications
mkdir -p "$applications" "$data_home/icons" "$data_home/metainfo"
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
entry=$staging/$app_id.desktop
sed "s|^Exec=lanjian\\( .*\\)\$|Exec=$launcher\\1|" \
  "$target/share/applications/$app_id.desktop" >"$entry"
chmod 644 "$entry"
if have desktop-file-install; then
  desktop-file-install --dir="$applications" --rebuild-mime-info-cache "$entry" ||
    fail "the desktop entry did not install"
else
  cp "$entry" "$applications/"
  if have update-desktop-database; then update-desktop-database -q "$applications"; fi
fi
cp -R "$target/share/icons/hicolor" "$data_home/icons/"
cp "$target/share/metainfo/$app_id.metainfo.xml" "$data_home/metainfo/"
if have xdg-mime; then xdg-mime default "$app_id.desktop" x-scheme-handler/tavrin; fi

echo "岚笺 $version is installed in $target (current)."
case ":${PATH:-}:" in
  *":$bin_dir:"*) echo "Start it from the applications menu or with: lanjian" ;;
  *) echo "Start it from the applications menu or with: $bin_dir/lanjian ($bin_dir is not on PATH)" ;;
esac
