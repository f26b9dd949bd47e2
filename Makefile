# brolt — the commands of the README. `make test` sets everything up on a fresh Debian 12 machine.
.PHONY: all deps build test run test-sanitize test-asan test-tsan format bench fuzz fuzz-smoke clean \
        install uninstall package

ARGS ?=
SECONDS ?= 60
PREFIX ?= /usr/local
DESTDIR ?=

# Rebuilds (and CI on a machine that built before) take unchanged objects from ccache when it is
# there; paths are hashed relative to the checkout so that two clones share the cache.
ifneq ($(shell command -v ccache 2>/dev/null),)
export CMAKE_CXX_COMPILER_LAUNCHER ?= ccache
export CMAKE_C_COMPILER_LAUNCHER ?= ccache
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
endif

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default

test: build
	@ctest --preset default

# Installs the stripped binary, the manual page, the completion scripts and the documents under
# $(DESTDIR)$(PREFIX); uninstall removes what the last install wrote (build/install_manifest.txt).
install: build
	@DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)" --strip

uninstall:
	@DESTDIR="$(DESTDIR)" cmake --build --preset default --target uninstall

# The Debian package build/brolt_<version>_<arch>.deb, from the same install rules.
package: build
	@cd build && cpack -G DEB -B "$(CURDIR)/build" >/dev/null && ls brolt_*.deb

# Build output goes to standard error so that only brolt writes to standard output.
run: deps
	@cmake --preset default >/dev/null 1>&2
	@cmake --build --preset default 1>&2
	@./build/brolt $(ARGS)

test-sanitize: test-asan test-tsan fuzz-smoke

test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan
	@ctest --preset asan

test-tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --preset tsan

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	@rm -rf build build-asan build-tsan build-bench build-fuzz

# Benchmarks: an optimised brolt beside curl -sN and the Node peers; the table goes to
# bench/RESULTS.md. Options for bench/run go in BENCH_ARGS (for example BENCH_ARGS='--only ab').
bench: deps
	@bench/setup
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DBROLT_TESTS=OFF >/dev/null
	@cmake --build build-bench --target brolt
	@bench/run $(BENCH_ARGS)

# Fuzzing (clang++ and libFuzzer, built in build-fuzz/): each target of fuzz/ for SECONDS seconds;
# fuzz-smoke, part of test-sanitize, gives each 20 seconds, two targets at a time.
fuzz: deps
	@fuzz/run $(SECONDS)

fuzz-smoke: deps
	@FUZZ_JOBS=$${FUZZ_JOBS:-2} fuzz/run 20
