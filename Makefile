# Entry points: `make run`, `make test`, `make bench`.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: run test bench deps configure build sanitize tsan clean

deps:
	@scripts/install-deps

configure: deps
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/qiva

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

bench: build
	$(BUILD)/qiva_bench --benchmark_min_time=0.2

# AddressSanitizer + UndefinedBehaviorSanitizer, and ThreadSanitizer variants.
sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DQIVA_SANITIZE=address -DQIVA_BENCH=OFF"

tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DQIVA_SANITIZE=thread -DQIVA_BENCH=OFF"

clean:
	rm -rf build build-asan build-tsan
