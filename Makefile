BUILD ?= build
JOBS ?= $(shell nproc)
DEMO ?= demo-machine

.PHONY: all deps configure build test run clean bench

all: build

deps:
	@tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Builds only the programs it starts: ntsim, and the windowed program once
# the build has its target.
run: configure
	@targets=ntsim; \
	 if ninja -C $(BUILD) -t targets all 2>/dev/null | grep -q '^ardentix: phony'; then targets="$$targets ardentix"; fi; \
	 cmake --build $(BUILD) -j $(JOBS) --target $$targets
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
