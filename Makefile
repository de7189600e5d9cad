# The README's commands.  `make demo` aligns a demo pair; `make test` runs the test suite.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
CMAKE_FLAGS ?=
WERROR := $(if $(CI),-DDS_WERROR=ON,)

.PHONY: all deps configure build test test-daw test-sanitize fuzz demo bench install clean

all: build

deps:
	bash scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR) $(CMAKE_FLAGS)

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The Ardour editor action in Ardour 7 under Xvfb, alone (`make test` runs it too).
test-daw: build
	cd $(BUILD) && ctest --output-on-failure -L daw

# The library and the command-line host under ASan/UBSan, without the GTK window.
test-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DDS_SANITIZE=ON -DDS_BUILD_BENCH=OFF -DDS_BUILD_GUI=OFF $(WERROR)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The libFuzzer targets of fuzz/, built with clang in their own folder (skipped without clang), each
# run for FUZZ_SECONDS seconds on its seed corpus: `make fuzz FUZZ_SECONDS=600` runs longer.
fuzz:
	bash scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

demo: build
	bash scripts/make-demo $(BUILD)

bench: build
	bash scripts/run-bench $(BUILD)

PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
