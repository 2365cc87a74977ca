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

# Refuses a build folder that was not configured as packaging/release/build does: packages
# carry neither test hooks nor sanitizers.
check_release_build() {
  local build_dir=$1 source_dir=$2
  local cache=$build_dir/CMakeCache.txt
  [ -f "$cache" ] || die "$build_dir is not a configured build folder"
  [ "$(cache_value "$cache" CMAKE_HOME_DIRECTORY)" = "$source_dir" ] ||
    die "$build_dir was configured for another source tree"
  [ "$(cache_value "$cache" CMAKE_BUILD_TYPE)" = RelWithDebInfo ] ||
    die "$build_dir is not a release build (packaging/release/build makes one)"
  local option
  for option in LANJIAN_TEST_HOOKS LANJIAN_SANITIZE LANJIAN_FUZZ; do
    case $(cache_value "$cache" "$option") in
      '' | OFF | off | 0 | FALSE | false | NO | no) ;;
      *) die "$build_dir has $option on; a package never carries it" ;;
    esac
  done
}

# Refuses programs that read the test hooks' variable, whatever their build folder says.
refuse_test_hooks() {
  local found
  found=$(grep -rl --binary-files=text LANJIAN_UPDATE_PUBKEY "$@" || true)
  [ -z "$found" ] || die "built with the test hooks (they read LANJIAN_UPDATE_PUBKEY): $found"
}
