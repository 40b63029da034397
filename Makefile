# The two commands of the README do all set-up on a fresh Debian machine.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test run bench clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	scripts/test-session ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

run: build
	scripts/run-programs $(BUILD)

bench: build
	scripts/test-session scripts/run-benchmarks $(BUILD)

clean:
	rm -rf $(BUILD)
