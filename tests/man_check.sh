#!/usr/bin/env bash
# Installs a build into a scratch folder and checks that the nine programs
# and their manual pages arrive, and that every page renders without a
# warning from the formatter.
#
#   man_check.sh <cmake> <build dir> <man dir, as CMAKE_INSTALL_MANDIR>
set -euo pipefail

cmake=$1
build=$2
mandir=$3
programs=(blockdiff drivediff slicediff regiondiff blockedit corrupt benchnote trialnote drivehash)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Staged under DESTDIR, so that nothing lands outside the scratch folder even
# when the man dir is an absolute path.
prefix=/usr/local
root=$scratch/root
if ! DESTDIR=$root "$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
    cat "$scratch/install.log"
    echo "FAIL: cmake --install $build"
    exit 1
fi
bin=$root$prefix/bin
case $mandir in
    /*) man1=$root$mandir/man1 ;;
    *) man1=$root$prefix/$mandir/man1 ;;
esac

failed=0
fail() {
    echo "FAIL: $*"
    failed=$((failed + 1))
}

for p in "${programs[@]}"; do
    [ -x "$bin/$p" ] || fail "program $p not installed in $prefix/bin"
    [ -f "$man1/$p.1" ] || fail "manual page $p.1 not installed in ${man1#"$root"}"
done

# The formatter reports what a reader would see garbled: unknown macros,
# fonts and characters, bad escapes. Its warnings go to standard error.
render=""
if command -v groff >/dev/null 2>&1; then
    render=groff
elif command -v man >/dev/null 2>&1; then
    render=man
fi
if [ -z "$render" ]; then
    echo "skipped the rendering check: neither groff nor man is installed"
else
    for p in "${programs[@]}"; do
        page=$man1/$p.1
        [ -f "$page" ] || continue
        if LC_ALL=C grep -q '[^[:print:][:space:]]' "$page"; then
            fail "$p.1 holds characters outside ASCII (write them as roff escapes)"
        fi
        if [ "$render" = groff ]; then
            LC_ALL=C groff -man -Tutf8 -ww -z "$page" 2>"$scratch/warnings" || fail "groff failed on $p.1"
        else
            LC_ALL=C man --warnings -l "$page" >/dev/null 2>"$scratch/warnings" || fail "man failed on $p.1"
        fi
        if [ -s "$scratch/warnings" ]; then
            cat "$scratch/warnings"
            fail "$p.1 renders with warnings ($render)"
        fi
    done
fi

if [ "$failed" -ne 0 ]; then
    echo "$failed problems"
    exit 1
fi
echo "ok: ${#programs[@]} programs and ${#programs[@]} manual pages installed${render:+, pages render without warnings ($render)}"
