# Shared by tools/release and the release steps in this folder (sourced, not run, after the
# script has set source_dir).

# Ends the calling script with a message naming it.
die() {
  echo "${0#"$source_dir"/}: $*" >&2
  exit 1
}

# Semantic Versioning 2.0.0: MAJOR.MINOR.PATCH, an optional pre-release and build metadata,
# numbers without leading zeros.
readonly semver_number='(0|[1-9][0-9]*)'
readonly semver_identifier='(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)'
readonly semver_pattern="^${semver_number}\.${semver_number}\.${semver_number}(-${semver_identifier}(\.${semver_identifier})*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$"

is_semantic_version() {
  [[ $1 =~ $semver_pattern ]]
}

# The Debian form of a release version: the pre-release starts with "~", so it sorts before
# its release as it does in semantic-version order. A hyphen anywhere after that would read as
# a Debian revision, so such a version has no Debian form.
debian_version() {
  local version=$1
  local core=${version%%[-+]*}
  local rest=${version#"$core"}
  if [[ $rest == -* ]]; then
    rest="~${rest#-}"
  fi
  [[ $rest != *-* ]] || return 1
  echo "$core$rest"
}

# The bundle's version.
bundle_version() {
  cmake -DFILE="$1/bundle.json" -DMEMBER=version -P "$source_dir/packaging/release/json.cmake" 2>&1
}

# Whether TEXT is a JSON object.
json_is_object() {
  [ "$(cmake -DTEXT="$1" -P "$source_dir/packaging/release/json.cmake" 2>&1)" = OBJECT ]
}

# A value of a CMake cache file.
cache_value() {
  sed -n "s/^$2:[A-Z]*=//p" "$1"
}

# Refuses a build that was not made as packaging/release/build makes one (the options
# debian/rules gives: packages carry neither test hooks nor sanitizers) or not of DEBVERSION.
check_release_build() {
  local copy=$1 deb_version=$2
  local cache
  cache=$(find "$copy" -maxdepth 2 -path "$copy/obj-*/CMakeCache.txt" | head -1)
  [ -n "$cache" ] || die "$copy holds no build of debian/rules (packaging/release/build makes one)"
  local option
  for option in LANJIAN_TEST_HOOKS LANJIAN_SANITIZE LANJIAN_FUZZ; do
    case $(cache_value "$cache" "$option") in
      '' | OFF | off | 0 | FALSE | false | NO | no) ;;
      *) die "${copy%/source} has $option on; a package never carries it" ;;
    esac
  done
  [ "$(changelog_version "$copy")" = "$deb_version" ] ||
    die "${copy%/source} holds the build of $(changelog_version "$copy"), not $deb_version"
}

# Refuses programs that read the test hooks' variable, whatever their build folder says.
refuse_test_hooks() {
  local found
  found=$(grep -rl --binary-files=text LANJIAN_UPDATE_PUBKEY "$@" || true)
  [ -z "$found" ] || die "built with the test hooks (they read LANJIAN_UPDATE_PUBKEY): $found"
}

# The version of the newest entry in TREE's debian/changelog.
changelog_version() {
  dpkg-parsechangelog -l "$1/debian/changelog" -S Version
}

# The time of the newest entry in TREE's debian/changelog, in seconds since 1970.
changelog_timestamp() {
  dpkg-parsechangelog -l "$1/debian/changelog" -S Timestamp
}

# Who signed the newest entry in TREE's debian/changelog.
changelog_maintainer() {
  dpkg-parsechangelog -l "$1/debian/changelog" -S Maintainer
}
