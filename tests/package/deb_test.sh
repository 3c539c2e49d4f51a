#!/usr/bin/env bash
# Builds the .deb with cpack, installs it with dpkg into a scratch root, and runs the installed
# tools on an installed example; apt resolves the package's dependencies against this machine
# (a simulation: nothing is downloaded or installed there). The man pages must render cleanly
# and name every option that the tools' --help lists. Whether this machine has a velmor package
# installed, of this version or another, makes no difference, and nothing outside the scratch
# directory is left changed.
#
#   tests/package/deb_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
# cmake --install below rewrites the build's install manifest, which says what an installation
# from that build put where, and the man pages made for it, which name where it put the
# examples: the user's copies are put back.
manifest="$build/install_manifest.txt"
[ ! -e "$manifest" ] || cp -p "$manifest" "$work/install_manifest.txt"
[ ! -d "$build/man" ] || cp -pr "$build/man" "$work/man"
restore() {
  if [ -e "$work/install_manifest.txt" ]; then
    cp -p "$work/install_manifest.txt" "$manifest"
  else
    rm -f "$manifest"
  fi
  rm -rf "$build/man"
  [ ! -d "$work/man" ] || cp -pr "$work/man" "$build/man"
  rm -rf "$work"
}
trap restore EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb="$(ls "$work"/package/*.deb)"
dpkg-deb --field "$deb" Package Version Depends Recommends
# velmor-run loads SDL2 for --window only, with dlopen: the package names it itself.
if [ "$(dpkg-deb --field "$deb" Recommends)" != libsdl2-2.0-0 ] &&
  grep -q '^VELMOR_WINDOW_BUILT:INTERNAL=ON' "$build/CMakeCache.txt"; then
  fail "the package does not recommend SDL2, which --window loads"
fi
# The debugger's prompt is libedit's, not GNU readline's.
dpkg-deb --field "$deb" Depends | grep -q 'libedit2' || fail "the package does not depend on libedit2"

root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The dependencies are this machine's, outside the scratch root.
dpkg --root="$root" --force-depends --force-script-chrootless -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg -i"; }
dpkg --root="$root" -s velmor | grep -qx 'Status: install ok installed' || fail "not installed"
# apt over this machine's packages, with no velmor among them, with this version of velmor
# installed and with another: it installs the package in each case (--reinstall, since apt
# does nothing when the same version is installed).
version="$(dpkg-deb --field "$deb" Version)"
awk 'BEGIN { RS = ""; ORS = "\n\n" } !/^Package: velmor\n/' /var/lib/dpkg/status >"$work/status.none"
for installed in none "$version" 0.0.1; do
  status="$work/status.$installed"
  if [ "$installed" != none ]; then
    cp "$work/status.none" "$status"
    dpkg-deb --field "$deb" | sed -e '1a Status: install ok installed' \
      -e "s/^Version: .*/Version: $installed/" >>"$status"
    echo >>"$status"
  fi
  LC_ALL=C apt-get -o Dir::State::status="$status" install --simulate --reinstall "$deb" \
    >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt with velmor $installed installed"; }
  expected="Inst velmor ($version "
  [ "$installed" = none ] || expected="Inst velmor [$installed] ($version "
  grep -qF "$expected" "$work/apt.log" ||
    { cat "$work/apt.log"; fail "apt would not install velmor (with velmor $installed installed)"; }
done

for f in usr/bin/velmor usr/bin/velmor-run usr/bin/velmor-lsp usr/share/doc/velmor/README.md \
  usr/share/doc/velmor/copyright usr/share/doc/velmor/LICENSE \
  usr/share/doc/velmor/docs/language.md usr/share/vim/vimfiles/syntax/velmor.vim \
  usr/share/vim/vimfiles/ftdetect/velmor.vim usr/share/vim/vimfiles/ftplugin/velmor.vim \
  usr/share/vim/vimfiles/indent/velmor.vim usr/share/vim/vimfiles/compiler/velmor.vim \
  usr/share/nvim/site/ftdetect/velmor.vim usr/share/nvim/site/syntax/velmor.vim \
  usr/share/velmor/velmor.vsix usr/share/velmor/velmor.tmLanguage.json; do
  [ -f "$root/$f" ] || fail "missing /$f"
done
# The copyright file holds the project's licence and the notices of the fonts and the CPU tests.
for notice in 'License: Expat' 'Copyright: 2026 The VELMOR developers' 'Dmitry Bolkhovityanov' \
  'The LGPL VGABios developers Team' 'License: LGPL-2.1' 'Daniel Balsom' \
  'Permission is hereby granted'; do
  grep -qF "$notice" "$root/usr/share/doc/velmor/copyright" || fail "the copyright file lacks '$notice'"
done
# The last stanza is the licence's text, indented, with "." for an empty line.
cmp -s <(awk '/^License: Expat$/ { text = ""; next } { text = text $0 "\n" } END { printf "%s", text }' \
  "$root/usr/share/doc/velmor/copyright" | sed 's/^ //; s/^\.$//') \
  <(sed -n '3,$p' "$root/usr/share/doc/velmor/LICENSE") ||
  fail "the copyright file's licence is not LICENSE's"

cd "$work"
"$root/usr/bin/velmor" -q "$root/usr/share/doc/velmor/examples/hello.vlm" hello.com >velmor.log ||
  { cat velmor.log; fail "velmor"; }
[ "$("$root/usr/bin/velmor-run" hello.com)" = "Hello, world!" ] || fail "hello.com"

for tool in velmor velmor-run velmor-lsp; do
  page="$root/usr/share/man/man1/$tool.1.gz"
  [ -f "$page" ] || fail "missing $page"
  LC_ALL=C MANWIDTH=120 man --warnings -l "$page" >"$tool.txt" 2>"$tool.warnings"
  [ ! -s "$tool.warnings" ] || { cat "$tool.warnings"; fail "$tool(1) has warnings"; }
  options="$("$root/usr/bin/$tool" --help | grep -oE '(^|[[:space:],])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u)"
  [ -n "$options" ] || fail "$tool --help lists no options"
  for option in $options; do
    grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" "$tool.txt" || fail "$tool(1) does not document $option, which $tool --help lists"
  done
done
# The pages name the installed files where the installation put them.
grep -q "velmor /usr/share/doc/velmor/examples/hello.vlm hello.com" velmor.txt ||
  fail "velmor(1) does not name the package's examples"
cmake --install "$build" --prefix "$work/local" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install"; }
zcat "$work/local/share/man/man1/velmor.1.gz" | grep -q "$work/local/share/doc/velmor/examples/" ||
  fail "velmor(1) installed with --prefix does not name the examples there"
echo "the package installs, runs hello.vlm and documents every option"
