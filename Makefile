# make run     - install what building and running need, build and start velmaro
# make test    - also install the test packages, build with ASan/UBSan and run every test
# make install - install the built program (PREFIX=/usr/local, DESTDIR honoured)
# make uninstall - remove what make install put there
# make deb     - build the Debian package into dist/
# make bench   - the runner and whole-session benchmarks
# make fuzz    - run every fuzz target for FUZZ_SECONDS (default 60) each

# What building and running need.
PACKAGES := cmake g++ make pkg-config libssl-dev libidn2-dev libunistring-dev libcurl4-openssl-dev curl sudo
# What the tests add: GoogleTest, the test servers, setpriv, ip(8) for the
# namespace's routes, dash for the terminal tests, headless Chromium for the
# CORS verdict, the manual-page linters, cmark for the text report's structure.
TEST_PACKAGES := libgtest-dev libcpp-httplib-dev util-linux iproute2 dash chromium mandoc groff cmark
# The package's Build-Depends, test ones included, and the tools that build and check it.
DEB_PACKAGES := $(TEST_PACKAGES) build-essential debhelper dpkg-dev lintian fakeroot
FUZZ_PACKAGES := clang libclang-rt-14-dev

# Recipes use bash: make test needs pipefail.
SHELL := /bin/bash

JOBS ?= 2
PREFIX ?= /usr/local
# ON in CI: any compiler warning fails the build.
WERROR ?= OFF
FUZZ_SECONDS ?= 60
# One target for every source file under fuzz/.
FUZZ_TARGETS := $(basename $(notdir $(wildcard fuzz/*.cc)))

.PHONY: run test build build-test deps test-deps install uninstall deb lint-man bench fuzz fuzz-check build-fuzz clean

run: build
	./build/velmaro

# Configures only once; later builds re-run CMake only when its files change.
build: deps
	@test -f build/CMakeCache.txt || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARO_WERROR=$(WERROR)
	@cmake --build build -j$(JOBS) --target velmaro

build-test: test-deps
	@test -f build-test/CMakeCache.txt || cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug \
	  -DVELMARO_SANITIZE=ON -DVELMARO_TESTS=ON -DVELMARO_WERROR=$(WERROR)
	cmake --build build-test -j$(JOBS)

# The run ends by naming the tests that skipped and why: those that switch
# to another user need root, and run as root and in CI.
# The summary comes after a failed run too, and the run's status is kept.
test: build-test
	@set -o pipefail; status=0; \
	(cd build-test && ctest --output-on-failure -j$(JOBS) --timeout 240) | tee build-test/make-test.log || status=$$?; \
	skipped=$$(grep -c "(Skipped)" build-test/make-test.log || true); \
	if [ "$$skipped" -gt 0 ]; then \
	  echo "$$skipped tests skipped:"; grep "(Skipped)" build-test/make-test.log | sed 's/^/  /'; \
	  if [ "$$(id -u)" -ne 0 ]; then echo "They switch to another user, which needs root: run 'sudo make test' (CI runs them as root)."; fi; \
	fi; \
	exit $$status

install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)" --strip

# Removes what install put there, as listed in the build tree's manifest.
uninstall:
	@test -f build/install_manifest.txt || { echo "Nothing to uninstall: no install manifest in build/."; exit 1; }
	@while IFS= read -r f || [ -n "$$f" ]; do rm -f "$(DESTDIR)$$f" && echo "Removed $(DESTDIR)$$f"; done < build/install_manifest.txt
	@rmdir "$(DESTDIR)$(PREFIX)/share/doc/velmaro" 2>/dev/null || true

# The package is built the Debian way (dpkg-buildpackage, debhelper); its
# files are collected in dist/.
deb: deps
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGES) $(DEB_PACKAGES)"
	dpkg-buildpackage -us -uc -b
	mkdir -p dist
	mv ../velmaro_*.deb ../velmaro_*.buildinfo ../velmaro_*.changes dist/
	@ls ../velmaro-dbgsym_*.deb >/dev/null 2>&1 && mv ../velmaro-dbgsym_*.deb dist/ || true

lint-man: build
	@$(MAKE) --no-print-directory deps PACKAGES="mandoc groff"
	mandoc -T lint build/velmaro.1
	groff -man -ww -z build/velmaro.1

# The runner on 2 x 100 MiB, then whole sessions against a local TLS server
# in a private network namespace (that part needs root).
bench: test-deps
	@test -f build-bench/CMakeCache.txt || cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARO_TESTS=ON
	cmake --build build-bench -j$(JOBS) --target runner_bench session_bench velmaro
	./build-bench/runner_bench 100
	./build-bench/session_bench 31

# Each fuzz target runs for FUZZ_SECONDS; new inputs go to build-fuzz/corpus,
# the committed seeds under fuzz/corpus are only read.
fuzz: build-fuzz
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p build-fuzz/corpus/$$t build-fuzz/crashes; \
	  echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; \
	  build-fuzz/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build-fuzz/crashes/$$t- build-fuzz/corpus/$$t fuzz/corpus/$$t || exit 1; \
	done

# CI: every committed input, then a few seconds of new ones.
fuzz-check:
	$(MAKE) fuzz FUZZ_SECONDS=5

build-fuzz:
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGES) $(FUZZ_PACKAGES)"
	@test -f build-fuzz/CMakeCache.txt || CC=clang CXX=clang++ cmake -S . -B build-fuzz \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARO_FUZZ=ON -DVELMARO_WERROR=$(WERROR)
	cmake --build build-fuzz -j$(JOBS)

test-deps:
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGES) $(TEST_PACKAGES)"

# One dpkg-query for all packages; what is not installed is installed.
deps:
	@installed=" $$(dpkg-query -W -f='$${db:Status-Abbrev}|$${Package}\n' $(PACKAGES) 2>/dev/null | \
	  sed -n 's/^ii *|\([^:]*\).*/\1/p' | tr '\n' ' ')"; \
	missing=""; \
	for p in $(PACKAGES); do \
	  case "$$installed" in *" $$p "*) ;; *) missing="$$missing $$p";; esac; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  if [ "$$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi; \
	  $$SUDO apt-get update && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y --no-install-recommends $$missing; \
	fi

clean:
	rm -rf build build-test build-bench build-fuzz build-release dist
	rm -rf obj-*/ debian/.debhelper debian/velmaro debian/tmp debian/files debian/debhelper-build-stamp \
	  debian/*.substvars debian/*.debhelper.log
