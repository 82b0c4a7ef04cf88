#!/bin/sh
# Builds the Debian package of the build tree, checks it against Debian's policy with
# lintian, unpacks it into a scratch root and checks it as a user meets it: the
# dependencies, every file where the launcher, polkit, the desktop and software centres
# expect it, the changelog of this version, both man pages (every option of the carver's
# usage documented) and the bash completion of the carver's type names.
# Usage: check_package.sh <build dir> <cpack> <polkit actions dir> <polkit DTD>
set -eu
build=$1 cpack=$2 actions=$3 dtd=$4

fail() { echo "FAIL: $*" >&2; exit 1; }
. "$(dirname "$0")/layout_checks.sh"

stage=$(mktemp -d "${TMPDIR:-/tmp}/kelvarion-package-XXXXXX")
trap 'rm -rf "$stage"' EXIT
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$stage/out" > "$stage/cpack.log" 2>&1 ||
  { cat "$stage/cpack.log" >&2; fail "cpack -G DEB failed"; }
set -- "$stage"/out/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "cpack made no single .deb: $*"
deb=$1

# lintian finds no error against Debian's policy (the README says which warning is left, and why).
command -v lintian > /dev/null || fail "lintian is missing (scripts/install-deps.sh installs it)"
lintian --fail-on error "$deb" > "$stage/lintian.log" 2>&1 ||
  { cat "$stage/lintian.log" >&2; fail "lintian finds errors in the package"; }

# Dependencies: what the programs link (found by dpkg-shlibdeps) and what they run.
depends=$(dpkg-deb --field "$deb" Depends)
for package in libc6 libqt6widgets6 libexiv2 util-linux pkexec xdg-utils qt6-image-formats-plugins; do
  echo "$depends" | grep -q "\(^\|, \)$package" || fail "the package does not depend on $package: $depends"
done

root=$stage/root
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
prefix=/usr
check_bundle "$root" "$prefix"
check_handover "$root" "$prefix"
check_desktop_entry "$root" "$prefix"
[ -f "$root$prefix/share/icons/hicolor/256x256/apps/kelvarion.png" ] || fail "no icon"
check_polkit_action "$root" "$prefix" "$actions" "$dtd"

# The changelog's newest entry is the one of this package's version.
gzip -dc "$root$prefix/share/doc/kelvarion/changelog.Debian.gz" > "$stage/changelog" || fail "no changelog"
version=$(dpkg-deb --field "$deb" Version)
[ "$(dpkg-parsechangelog -l "$stage/changelog" -S Version)" = "$version" ] ||
  fail "the changelog's newest entry is not for version $version"

# The metainfo is valid and launches the desktop entry that the package holds.
metainfo=$root$prefix/share/metainfo/org.kelvarion.kelvarion.metainfo.xml
[ -f "$metainfo" ] || fail "no AppStream metainfo"
appstreamcli validate --no-net "$metainfo" > "$stage/appstream.log" 2>&1 ||
  { cat "$stage/appstream.log" >&2; fail "the metainfo is not valid"; }
# The whole tree as a software centre reads it: the metainfo with its desktop entry and icon.
appstreamcli validate-tree --no-net "$root" > "$stage/appstream.log" 2>&1 ||
  { cat "$stage/appstream.log" >&2; fail "the installed tree is not valid for AppStream"; }
launchable=$(xmllint --nonet --xpath "string(//launchable[@type='desktop-id'])" "$metainfo")
[ -f "$root$prefix/share/applications/$launchable" ] || fail "the metainfo launches $launchable, which is not installed"

# Both man pages render without a warning; the carver's page has an entry for every
# option that its usage lists.
carver=$root$prefix/bin/kelvarion-carve
for page in kelvarion kelvarion-carve; do
  file=$root$prefix/share/man/man1/$page.1.gz
  [ -f "$file" ] || fail "no man page $page(1)"
  LC_ALL=C MANWIDTH=200 man --warnings -l "$file" > "$stage/$page.txt" 2> "$stage/man.log" ||
    { cat "$stage/man.log" >&2; fail "man -l cannot render $page(1)"; }
  [ ! -s "$stage/man.log" ] || { cat "$stage/man.log" >&2; fail "man -l warns about $page(1)"; }
  grep -q "^NAME" "$stage/$page.txt" || fail "$page(1) has no NAME section"
done
options=$("$carver" --help | grep -o -e '--[a-z][a-z-]*' | sort -u)
[ -n "$options" ] || fail "kelvarion-carve --help lists no option"
for option in $options; do
  grep -q -e "^       \(-[a-z], \)\?$option\( \|,\|\$\)" "$stage/kelvarion-carve.txt" ||
    fail "kelvarion-carve(1) has no entry for $option"
done

# The completion, loaded as bash-completion loads it, completes options and type names.
completion=$root$prefix/share/bash-completion/completions/kelvarion-carve
[ -f "$completion" ] || fail "no bash completion"
complete_line() {
  bash --norc --noprofile -c '
    . "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _kelvarion_carve "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' complete "$completion" "$carver" "$@"
}
[ "$(complete_line --types JP)" = JPG ] || fail "--types JP does not complete to JPG: $(complete_line --types JP)"
[ "$(complete_line --types JPG,MO)" = JPG,MOV ] || fail "--types JPG,MO does not complete to JPG,MOV"
"$carver" --list-types | cut -f 1 | sort > "$stage/types"
complete_line --types "" | sort > "$stage/completed"
cmp -s "$stage/types" "$stage/completed" || fail "--types does not offer every type of --list-types"
[ "$(complete_line --list-t)" = --list-types ] || fail "--list-t does not complete to --list-types"
echo "the package holds every file in its place, both man pages and a working completion"
