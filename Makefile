BUILD ?= build
JOBS ?= $(shell nproc)
DEMO ?= demo-machine

.PHONY: all deps configure build test run clean bench crash-sweep

all: build

deps:
	@tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

run: build
	@[ -f $(DEMO)/machine.ini ] || $(BUILD)/tools/ntsim/ntsim create $(DEMO) --layout demo
	@if [ -x $(BUILD)/ui/ardentix ]; then NTSIM_MACHINE=$(DEMO) $(BUILD)/ui/ardentix; \
	 else $(BUILD)/tools/ntsim/ntsim show $(DEMO); fi

clean:
	rm -rf $(BUILD)

# Benchmarks in an optimised build of their own, without sanitizers; the
# optimiser's false alarms in the standard library stay warnings there (the
# Debug build keeps every warning an error). Each benchmark runs even when
# one before it failed, and the target fails with it.
BENCH_BUILD ?= build-bench
BENCHMARKS ?= $(shell sed -n 's/^add_executable.\([A-Za-z0-9_]*\).*/\1/p' bench/CMakeLists.txt)
bench: deps
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DARDENTIX_SANITIZE=OFF -DARDENTIX_WERROR=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target $(BENCHMARKS)
	@status=0; for b in $(BENCHMARKS); do \
	   $(BENCH_BUILD)/bench/$$b || status=1; done; exit $$status

# A power cut at every write of every queued operation of the power-cut
# table (not done, and torn where a write has more than one sector), the
# boots after it and the checks; its figures are the README's. Built like
# the benchmarks; `make test` runs a sample of the same points.
crash-sweep: deps
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DARDENTIX_SANITIZE=OFF -DARDENTIX_WERROR=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target crash_sweep ardboot ntsim
	@$(BENCH_BUILD)/tests/crash/crash_sweep --jobs $(JOBS) $(SWEEP)
