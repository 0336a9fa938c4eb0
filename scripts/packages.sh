# The Debian packages each purpose needs, one list apiece, for scripts/ensure-packages.sh.
# Sourced (by bash) from run.sh, test.sh, the benchmark scripts and scripts/check-package.sh.
# debian/control's Build-Depends names the build list's packages too (and the test ones the
# package build runs with).

# Building the tool and running it. pkgconf finds libseccomp, with which make_filter writes the
# sandbox's system-call filter at build time (the tool does not link it); every supported
# Debian release (12, 13, testing) has pkgconf, and pkg-config is only a transitional package
# for it.
build_packages=(cmake ninja-build g++ pkgconf libseccomp-dev libssl3 ca-certificates)

# The build and the unit tests: what another architecture's narrow check needs.
unit_test_packages=("${build_packages[@]}" libgtest-dev libgmock-dev)

# Everything test.sh runs: both suites with both compilers' tools, the benchmark programs run
# once, the fuzz targets, and the servers and programs the tests start.
test_packages=("${unit_test_packages[@]}" clang libbenchmark-dev libclang-rt-dev libxml2-dev
  nginx openssl libssl-dev python3 curl util-linux groff-base binutils nodejs php-cgi parallel
  openssh-server)

# Both benchmark scripts: the release tool and benchmark programs, nginx on loopback with a
# test CA trusted in a private mount namespace, and curl | pup beside the tool.
bench_serve_packages=("${build_packages[@]}" libbenchmark-dev nginx curl pup python3 openssl
  util-linux)

# bench/compare.sh: the peers and what draws the chart.
compare_packages=("${bench_serve_packages[@]}" libxml2-dev python3-lxml python3-bs4 time
  gnuplot-nox nodejs node-cheerio node-htmlparser2 libgumbo-dev python3-html5-parser)

# bench/many_pages.sh: xargs runs the list.
many_pages_packages=("${bench_serve_packages[@]}" findutils)

# scripts/check-package.sh: building, checking and testing the Debian package.
package_check_packages=(dpkg-dev debhelper fakeroot build-essential lintian autopkgtest)
