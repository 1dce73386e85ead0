BUILD ?= build
JOBS ?= $(shell nproc)
DEMO ?= demo-machine

.PHONY: all deps configure build test run clean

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
