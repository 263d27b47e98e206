# Thin targets over CMake presets; see README.md.
PRESET ?= release
JOBS ?= $(shell nproc)

.PHONY: deps build run test clean format

deps:
	./scripts/install-deps

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	./build/$(PRESET)/wiremap

test: build
	ctest --preset $(PRESET) -j $(JOBS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf build
