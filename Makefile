# Entry points: `make run`, `make test`, `make bench`.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: run test bench deps configure build sanitize tsan clean frontend frontend-test

deps:
	@scripts/install-deps

configure: deps
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure frontend
	cmake --build $(BUILD) -j $(JOBS)

# The front end (frontend/, built into web/): npm ci when node_modules is
# missing or older than the lock file, a build when a source changed.
FRONTEND_SRC := $(shell find frontend/src frontend/index.html frontend/vite.config.ts frontend/tsconfig.json -type f 2>/dev/null)
frontend/node_modules/.package-lock.json: frontend/package-lock.json | deps
	cd frontend && npm ci --no-audit --no-fund
	@touch $@
web/index.html: frontend/node_modules/.package-lock.json $(FRONTEND_SRC)
	cd frontend && npm run build
frontend: web/index.html

# Unit tests (Vitest), then the end-to-end tests (Playwright with chromium
# against $(BUILD)/qiva); screenshots land in build/screenshots/.
frontend-test: frontend
	cd frontend && npm test
	cd frontend && QIVA_BIN=$(abspath $(BUILD))/qiva npm run e2e

run: build
	$(BUILD)/qiva

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300
	$(MAKE) frontend-test BUILD=$(BUILD)

bench: build
	$(BUILD)/qiva_bench --benchmark_min_time=0.2

# AddressSanitizer + UndefinedBehaviorSanitizer, and ThreadSanitizer variants.
sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DQIVA_SANITIZE=address -DQIVA_BENCH=OFF"

tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DQIVA_SANITIZE=thread -DQIVA_BENCH=OFF"

clean:
	rm -rf build build-asan build-tsan
