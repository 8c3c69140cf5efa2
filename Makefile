# make run  - install what is missing, build and start velmaro
# make test - install what is missing, build with ASan/UBSan and run every test

PACKAGES := cmake g++ make pkg-config libssl-dev libidn2-dev libunistring-dev \
            libgtest-dev libcpp-httplib-dev curl sudo util-linux
JOBS ?= 2

FUZZ_SECONDS ?= 60
FUZZ_TARGETS := endpoint port cleanup cors numbers snippet html_escape neutralize config_quote
FUZZ_PACKAGES := clang libclang-rt-14-dev

.PHONY: run test build build-test deps bench clean fuzz fuzz-check build-fuzz

run: build
	./build/velmaro

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j$(JOBS)

build-test: deps
	cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DVELMARO_SANITIZE=ON -DVELMARO_TESTS=ON
	cmake --build build-test -j$(JOBS)

test: build-test
	cd build-test && ctest --output-on-failure -j$(JOBS) --timeout 240

bench: build
	./build/runner_bench 100

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  if [ "$$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi; \
	  $$SUDO apt-get update && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y --no-install-recommends $$missing; \
	fi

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
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARO_FUZZ=ON
	cmake --build build-fuzz -j$(JOBS)

clean:
	rm -rf build build-test
