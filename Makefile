# Thin targets over CMake presets; see README.md.
PRESET ?= release
JOBS ?= $(shell nproc)

.PHONY: deps build run test clean format fuzz demo package

deps:
	./scripts/install-deps

build: deps
	./scripts/build-page
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	./build/$(PRESET)/wiremap

# Every test on the release build, then the suite again under AddressSanitizer and UBSan (the
# browser tests only once: they exercise the page, not the binary's memory).
test: build
	ctest --preset $(PRESET) -j $(JOBS)
ifeq ($(PRESET),release)
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS) -E '^browser[.]'
endif

# A stand-in NetBox with a sample inventory and wiremap against it; see scripts/demo.
demo:
	./scripts/demo

# The Debian package, from a release tree of its own without tests or benchmarks.
package: deps
	./scripts/build-page
	cmake --preset release -B build/package -DWIREMAP_TESTS=OFF -DWIREMAP_BENCH=OFF
	cmake --build build/package -j $(JOBS)
	cd build/package && cpack -G DEB
	@ls build/package/*.deb

# Fuzzes each parser for FUZZ_SECONDS, FUZZ_PARALLEL targets at a time; crashing inputs land
# in build/fuzz/findings/<target>/.
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= 4

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	./fuzz/run.sh build/fuzz $(FUZZ_SECONDS) $(FUZZ_PARALLEL)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf build
