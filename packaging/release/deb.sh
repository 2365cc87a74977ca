# Debian packages from staged installs (sourced by packaging/release/pack, with common.sh).
# A package's files are staged as STAGE/debian/PACKAGE/..., the layout dpkg-shlibdeps reads.

readonly deb_templates=$source_dir/packaging/deb

# The dependencies of every ELF program in the package, as dpkg-shlibdeps computes them from
# the libraries they link against.
shared_library_depends() {
  local stage=$1 package=$2
  local programs=()
  mapfile -t programs < <(find "$stage/debian/$package/usr/bin" -type f)
  (cd "$stage" && dpkg-shlibdeps -O "${programs[@]/#/-e}") |
    sed -n 's/^shlibs:Depends=//p'
}

# The Debian-format changelog every package carries, one entry for this release.
write_changelog() {
  local doc_dir=$1 package=$2
  local date
  date=$(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")
  printf '%s (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
    "$package" "$deb_version" "$version" "$maintainer" "$date" | gzip -9n >"$doc_dir/changelog.gz"
}

# Builds OUT (a .deb) from STAGE/debian/PACKAGE, whose files the install put in place:
# manual pages compressed, the copyright and changelog added, the control file filled in.
make_deb() {
  local stage=$1 package=$2 out=$3
  local root=$stage/debian/$package
  local doc_dir=$root/usr/share/doc/$package
  find "$root/usr/share/man" -name '*.[0-9]' -exec gzip -9n {} +
  install -d "$doc_dir" "$root/DEBIAN"
  install -m 644 "$deb_templates/copyright" "$doc_dir/copyright"
  write_changelog "$doc_dir" "$package"
  local script
  for script in postinst prerm; do
    if [ -f "$deb_templates/$package.$script" ]; then
      install -m 755 "$deb_templates/$package.$script" "$root/DEBIAN/$script"
    fi
  done
  # Every file under /etc is the administrator's to edit: dpkg keeps their changes.
  if [ -d "$root/etc" ]; then
    (cd "$root" && find etc -type f -printf '/%p\n' | sort) >"$root/DEBIAN/conffiles"
  fi

  local depends installed_size
  depends=$(shared_library_depends "$stage" "$package")
  [ -n "$depends" ] || die "dpkg-shlibdeps found no dependencies for $package"
  installed_size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
  sed -e "s|@VERSION@|$deb_version|" -e "s|@ARCH@|$deb_arch|" -e "s|@MAINTAINER@|$maintainer|" \
    -e "s|@INSTALLED_SIZE@|$installed_size|" -e "s|@DEPENDS@|$depends|" \
    "$deb_templates/$package.control" >"$root/DEBIAN/control"
  (cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
    xargs -0 md5sum) >"$root/DEBIAN/md5sums"
  dpkg-deb --root-owner-group -Zxz --build "$root" "$out" >/dev/null
}
