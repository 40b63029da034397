# The two commands of the README do all set-up on a fresh Debian machine.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=
# The sanitized check: its own build folder, and the tests it runs.
SANITIZE_BUILD ?= build-sanitize
SANITIZE_TESTS ?= ^(platform|app|agent)\.

.PHONY: all deps configure build test sanitize run bench clean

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

# The tests of the platform layer, the windows, the main application and the agent, built
# with AddressSanitizer and UBSan; any report, also from a program a test started, fails.
sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DTALLYWICK_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target sanitized_tests
	scripts/test-session scripts/run-sanitized-tests $(SANITIZE_BUILD) -R '$(SANITIZE_TESTS)' -j $(JOBS)

run: build
	scripts/run-programs $(BUILD)

bench: build
	scripts/test-session scripts/run-benchmarks $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
