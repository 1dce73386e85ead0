BUILD ?= build
JOBS ?= $(shell nproc)
DEMO ?= demo-machine

.PHONY: all deps configure build test run edit clean bench fuzz fuzz-build fuzz-long crash-sweep

all: build

deps:
	@tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The tests (each fuzz target's corpus replayed among them), then every
# fuzz target's libFuzzer program for FUZZ_SMOKE_RUNS executions from a
# fixed seed: its corpus first, then the same mutated inputs on every run,
# so a seed, a saved crasher or one of those inputs that fails fails the run.
test: build fuzz-build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600
	@fuzz/run.sh --build $(FUZZ_BUILD) --runs $(FUZZ_SMOKE_RUNS) --seed 1 --jobs $(JOBS)

# Builds only the programs it starts: ntsim, and the windowed program once
# the build has its target.
run: configure
	@targets=ntsim; \
	 if ninja -C $(BUILD) -t targets all 2>/dev/null | grep -q '^ardentix: phony'; then targets="$$targets ardentix cmd convert"; fi; \
	 cmake --build $(BUILD) -j $(JOBS) --target $$targets
	@[ -f $(DEMO)/machine.ini ] || $(BUILD)/tools/ntsim/ntsim create $(DEMO) --layout demo
	@if [ ! -x $(BUILD)/ui/ardentix ]; then $(BUILD)/tools/ntsim/ntsim show $(DEMO); \
	 elif [ -n "$$DISPLAY" ] && xwininfo -root >/dev/null 2>&1; then \
	   LSAN_OPTIONS=suppressions=$(CURDIR)/ui/lsan.supp:print_suppressions=0 NTSIM_MACHINE=$(DEMO) NTSIM_PROGRAMS=$(CURDIR)/$(BUILD)/programs $(BUILD)/ui/ardentix; \
	 else echo "No display here: ardentix runs on a virtual display and leaves a picture of its window."; \
	   NTSIM_PROGRAMS=$(CURDIR)/$(BUILD)/programs tools/ardentix-window.sh $(BUILD)/ui/ardentix $(DEMO) $(BUILD)/ardentix-demo.png && \
	   echo "$(CURDIR)/$(BUILD)/ardentix-demo.png"; fi

# The partition-table editor on the demo machine (it needs an X display).
edit: configure
	@cmake --build $(BUILD) -j $(JOBS) --target ntsim tabwright
	@[ -f $(DEMO)/machine.ini ] || $(BUILD)/tools/ntsim/ntsim create $(DEMO) --layout demo
	@if [ -n "$$DISPLAY" ] && xwininfo -root >/dev/null 2>&1; then \
	   LSAN_OPTIONS=suppressions=$(CURDIR)/tabwright/tests/lsan.supp:print_suppressions=0 NTSIM_MACHINE=$(DEMO) $(BUILD)/tabwright/tabwright; \
	 else echo "tabwright needs an X display: none answers at DISPLAY=$$DISPLAY."; exit 1; fi

clean:
	rm -rf $(BUILD)

# Benchmarks in an optimised build of their own, without sanitizers; the
# optimiser's false alarms in the standard library stay warnings there (the
# Debug build keeps every warning an error). Each benchmark runs even when
# one before it failed, and the target fails with it.
BENCH_BUILD ?= build-bench
BENCHMARKS ?= $(filter-out layout_child_%,$(shell sed -n 's/^add_executable.\([A-Za-z0-9_]*\).*/\1/p' bench/CMakeLists.txt))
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

# Fuzz targets in a clang build of their own (fuzz/README.md): optimised a
# little, with the sanitizers of the Debug build. `make fuzz` runs each for
# FUZZ_SECONDS, one after the other, and prints what it did.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 180
FUZZ_SMOKE_RUNS ?= 4000
fuzz-build: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DARDENTIX_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all

fuzz: fuzz-build
	@fuzz/run.sh --build $(FUZZ_BUILD) --seconds $(FUZZ_SECONDS) --jobs 1

# The long run: every target for FUZZ_LONG_RUNS executions, three at a time
# and niced, as the machine is shared; an input that takes over a second is
# a hang.
FUZZ_LONG_RUNS ?= 10000000
fuzz-long: fuzz-build
	@nice -n 10 fuzz/run.sh --build $(FUZZ_BUILD) --runs $(FUZZ_LONG_RUNS) --jobs 3 --timeout 1
