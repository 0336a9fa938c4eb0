#!/usr/bin/env bash
# Checks the Debian package as a maintainer would, on this machine's release and architecture:
#   1. the source package (dpkg-buildpackage -S) holds exactly the committed files;
#   2. the nocheck build (profile and option) builds without the test packages;
#   3. two full builds from different paths, one with ../shared beside its tree and one
#      without, run the same tests and give byte-identical .deb files;
#   4. lintian --pedantic on the source and binary packages: no error, no warning;
#   5. the installed-package test (debian/tests, autopkgtest on the null server).
# Run it as root from the project root, where it may install packages: in a chroot,
#   ../shared/tools/on-debian trixie scripts/check-package.sh --remove-test-packages
#   ../shared/tools/on-debian --arch s390x bookworm scripts/check-package.sh --quick --remove-test-packages
# For emulated architectures, where a build takes 10 to 20 times as long, two narrower runs:
# --quick: the two builds of step 3 are nocheck builds and step 2 is theirs; lintian and
#   autopkgtest take the nocheck .deb.
# --single: steps 2 and 3 are one full build (with its tests), which lintian and autopkgtest
#   take.
# --remove-test-packages: removes the packages only the tests need before the nocheck build,
#   so it shows that they are not needed (without it, a machine that has them only reports it).
# Everything goes to a new folder under /tmp (printed); it ends with a table of the outcomes and
# fails when any step did.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2

quick=0
single=0
remove_test_packages=0
for arg in "$@"; do
  case $arg in
    --quick) quick=1 ;;
    --single) single=1 ;;
    --remove-test-packages) remove_test_packages=1 ;;
    *) echo "check-package.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "check-package.sh: needs root (it installs packages)" >&2; exit 2; }

export DEBIAN_FRONTEND=noninteractive
. scripts/packages.sh
scripts/ensure-packages.sh "${package_check_packages[@]}" || exit 1

version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
work=$(mktemp -d /tmp/check-package.XXXXXX)
jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6
declare -A outcome
failed=0
note() { echo "== $*" >&2; }
record() {  # STEP OUTCOME: the table's cell; an outcome not starting with "ok" fails the run
  outcome[$1]=$2
  case $2 in ok*) ;; *) failed=1 ;; esac
}
note "Debian $(cat /etc/debian_version) $arch, scrap $version, in $work"

# 1. The source package, from this tree as it is (build folders and all).
note "source package"
mkdir -p "$work/source"
if dpkg-buildpackage -S -us -uc -d >"$work/source.log" 2>&1; then
  mv ../"scrap_${version}".dsc ../"scrap_${version}".tar.* ../"scrap_${version}_source".* "$work/source/"
  tarball=$(ls "$work/source/scrap_${version}".tar.*)
  size=$(stat -c %s "$tarball")
  if git rev-parse --git-dir >/dev/null 2>&1; then
    # dpkg-source leaves out .gitignore itself; everything else committed must be there, and
    # nothing more.
    tar -tf "$tarball" | grep -v '/$' | sed 's,^[^/]*/,,' | sort >"$work/source/files"
    git ls-files | grep -vx '.gitignore' | sort >"$work/source/committed"
    if diff "$work/source/committed" "$work/source/files" >"$work/source/files.diff"; then
      record "source package" "ok ($size bytes, the $(wc -l <"$work/source/files") committed files)"
    else
      record "source package" "FAILED: files differ from git ls-files ($work/source/files.diff)"
    fi
  else
    record "source package" "ok ($size bytes, not in git: files not compared)"
  fi
else
  tail -n 20 "$work/source.log" >&2
  record "source package" "FAILED ($work/source.log)"
  echo "check-package.sh: no source package, nothing else to check" >&2
  exit 1
fi
dsc=$work/source/scrap_${version}.dsc

# build NAME [ENV...]: extracts the source package to $work/NAME/scrap-VERSION and builds the
# binary package there (log: $work/NAME.log); the .deb lands in $work/NAME.
build() {
  local name=$1
  shift
  local dir=$work/$name
  mkdir -p "$dir"
  dpkg-source -x "$dsc" "$dir/scrap-$version" >"$dir.extract.log" 2>&1 || return 1
  (cd "$dir/scrap-$version" && env "$@" dpkg-buildpackage -us -uc -b -j"$jobs") \
    >"$dir.log" 2>&1 || { tail -n 30 "$dir.log" >&2; return 1; }
}
deb() { echo "$work/$1/scrap_${version}_${arch}.deb"; }
# The tests a build ran, one per line with its outcome, from its log.
tests_run() {
  sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) [ .*]*\([A-Za-z][A-Za-z ]*[a-z]\) .*$/\1 \2/p' \
    "$work/$1.log" | sort
}
# "12 Passed, 3 Skipped" for a build's tests.
tests_summary() {
  tests_run "$1" | awk '{ n[$2]++ } END { for (k in n) printf "%s%d %s", (s++ ? ", " : ""), n[k], k }'
}
nocheck=(DEB_BUILD_PROFILES=nocheck DEB_BUILD_OPTIONS=nocheck)

# 2. The nocheck build, with only what the nocheck profile asks for installed. In quick mode
# it is the first of the two builds, beside ../shared.
mkdir -p "$work/a"
if [ -d ../shared ]; then
  ln -s "$(cd ../shared && pwd)" "$work/a/shared"
else
  # A made-up folder of saved pages where the default setting would look for one.
  mkdir -p "$work/a/shared/bench-corpus"
  echo '<html><body><div><a href="x">b</a></div></body></html>' >"$work/a/shared/bench-corpus/page.html"
fi
nocheck_build=nocheck
[ $quick = 1 ] && nocheck_build=a
[ $single = 1 ] || note "nocheck build"
[ $single = 1 ] || apt-get build-dep -y -qq -P nocheck ./ >"$work/build-dep-nocheck.log" 2>&1 || {
  tail "$work/build-dep-nocheck.log" >&2
  record "nocheck build" "FAILED: apt-get build-dep -P nocheck"
}
# The packages marked <!nocheck> that a nocheck build does not otherwise pull in.
test_packages=$(sed -n 's/^.*[ ,]\([a-z0-9.+-]*-dev\) <!nocheck>.*$/\1/p' debian/control | tr '\n' ' ')
if [ $remove_test_packages = 1 ] && [ $single = 0 ]; then
  # shellcheck disable=SC2086 # one word per package
  apt-get remove -y -qq $test_packages >"$work/remove-test-packages.log" 2>&1
fi
# shellcheck disable=SC2086
present=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' $test_packages 2>/dev/null |
  awk '$1 == "ii" { printf "%s ", $2 }')
if [ $single = 1 ]; then
  outcome[nocheck build]="not run (--single)"
elif [ -z "${outcome[nocheck build]:-}" ]; then
  if build $nocheck_build "${nocheck[@]}"; then
    if [ -z "$present" ]; then
      record "nocheck build" "ok (without ${test_packages% })"
    else
      record "nocheck build" "ok, but ${present}installed: not shown to build without them"
    fi
  else
    record "nocheck build" "FAILED ($work/$nocheck_build.log)"
  fi
fi

# 3. Two builds from different paths, the first with ../shared beside the tree.
if [ $quick = 1 ]; then
  second_env=("${nocheck[@]}")
  outcome[package build]="not run (--quick: two nocheck builds)"
  [ "${outcome[nocheck build]:0:2}" = ok ] && first_ok=1 || first_ok=0
else
  note "package build, with ../shared beside the tree"
  second_env=()
  first_ok=0
  if ! apt-get build-dep -y -qq ./ >"$work/build-dep.log" 2>&1; then
    tail "$work/build-dep.log" >&2
    record "package build" "FAILED: apt-get build-dep"
  elif build a; then
    record "package build" "ok ($(tests_summary a))"
    first_ok=1
  else
    record "package build" "FAILED ($work/a.log)"
  fi
fi
[ $single = 1 ] || note "second build, another path, no ../shared"
second=b/deeper/path
if [ $single = 1 ]; then
  outcome[two builds]="not run (--single)"
elif [ "$first_ok" = 1 ] && build $second "${second_env[@]}"; then
  if ! cmp -s "$(deb a)" "$(deb $second)"; then
    record "two builds" "FAILED: the .deb files differ ($(deb a) $(deb $second))"
  elif tests_run a >"$work/a.tests" && tests_run $second >"$work/b.tests" &&
    ! diff "$work/a.tests" "$work/b.tests" >"$work/tests.diff"; then
    record "two builds" "FAILED: other tests ran ($work/tests.diff)"
  else
    record "two builds" "ok (identical .deb, $(stat -c %s "$(deb a)") bytes; the same $(tests_run a | wc -l) tests)"
  fi
else
  record "two builds" "FAILED or not run ($work/$second.log)"
fi
if [ $quick = 0 ] && [ -e "$(deb nocheck)" ] && [ -e "$(deb a)" ]; then
  if cmp -s "$(deb nocheck)" "$(deb a)"; then
    note "the nocheck .deb is identical to the full build's"
  else
    note "the nocheck .deb differs from the full build's"
  fi
fi
first_deb=$(deb a)

# 4. lintian, everything it has to say.
note "lintian --pedantic"
if [ -e "$first_deb" ]; then
  # Its own complaints (running as root, say) go to standard error, apart from the tags.
  lintian --pedantic --display-info --fail-on error,warning "$dsc" "$first_deb" \
    >"$work/lintian.txt" 2>"$work/lintian.err"
  status=$?
  cat "$work/lintian.txt" >&2
  tags=$(awk '/^[A-Z]: / { n[$1]++ } END { for (k in n) printf "%s%d %s", (s++ ? ", " : ""), n[k], k }' \
    "$work/lintian.txt")
  if [ $status = 0 ]; then
    record "lintian" "ok (${tags:-nothing to say})"
  else
    record "lintian" "FAILED (${tags:-status $status})"
  fi
else
  record "lintian" "not run (no .deb)"
fi

# 5. The installed-package test.
note "autopkgtest"
if [ -e "$first_deb" ]; then
  installed_before=$(dpkg-query -W -f='${db:Status-Abbrev}' scrap 2>/dev/null || true)
  if autopkgtest --output-dir "$work/autopkgtest" "$first_deb" "$work/a/scrap-$version" \
    -- null >"$work/autopkgtest.log" 2>&1; then
    record "installed test" "ok ($(grep -c '^ok: ' "$work/autopkgtest/installed-tool-stdout") checks)"
  else
    tail -n 40 "$work/autopkgtest.log" >&2
    record "installed test" "FAILED ($work/autopkgtest.log)"
  fi
  [ "${installed_before:0:2}" = ii ] || dpkg -r scrap >/dev/null 2>&1
else
  record "installed test" "not run (no .deb)"
fi

echo
echo "Debian $(cat /etc/debian_version) $arch, scrap $version$([ $quick = 1 ] && echo ", --quick")$([ $single = 1 ] && echo ", --single"):"
for step in "source package" "nocheck build" "package build" "two builds" "lintian" "installed test"; do
  printf '  %-16s %s\n' "$step" "${outcome[$step]:-not run}"
done
echo "  (logs in $work)"
exit $failed
