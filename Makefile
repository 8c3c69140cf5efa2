# make run  - install what is missing, build and start velmaro
# make test - install what is missing, build with ASan/UBSan and run every test

PACKAGES := cmake g++ make pkg-config libssl-dev libidn2-dev libunistring-dev \
            libgtest-dev libcpp-httplib-dev curl sudo util-linux
JOBS ?= 2

.PHONY: run test build build-test deps bench clean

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

clean:
	rm -rf build build-test
