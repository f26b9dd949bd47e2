# brolt — the commands of the README. `make test` sets everything up on a fresh Debian 12 machine.
.PHONY: all deps build test run test-sanitize test-asan test-tsan format bench fuzz fuzz-smoke clean \
        install uninstall package

ARGS ?=
SECONDS ?= 60
PREFIX ?= /usr/local

# ccache (in the build set) keeps compiled objects for rebuilds and for other clones: paths are
# hashed relative to the checkout. Whether a build uses it is decided when its recipe runs, after
# the packages are installed, and handed to every configure: a compiler launcher that changed
# between two commands would rebuild every object. A launcher in the environment is kept.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
launcher = $${CMAKE_CXX_COMPILER_LAUNCHER-$$(command -v ccache >/dev/null 2>&1 && echo ccache)}
configure = cmake --preset $(1) -DCMAKE_C_COMPILER_LAUNCHER=$(launcher) \
  -DCMAKE_CXX_COMPILER_LAUNCHER=$(launcher) >/dev/null

# What the program installs; make run, build, install and package build only these.
program = brolt brolt_docs

all: build

# Each target installs the Debian packages it needs (scripts/packages/: the build set, and the
# sets named here).
deps:
	@scripts/install-deps

# The program, its manual page and its completion scripts.
build: deps
	@$(call configure,default)
	@cmake --build --preset default --target $(program)

# Everything, the test suite included, then the suite; the suite also builds and checks the
# Debian package.
test:
	@scripts/install-deps test package
	@$(call configure,default)
	@cmake --build --preset default
	@ctest --preset default

# Installs the stripped binary, the manual page, the completion scripts and the documents under
# $(DESTDIR)$(PREFIX), and says what the shells need to find the completion scripts there;
# uninstall removes what the last install wrote, from the DESTDIR it used (scripts/install and
# scripts/uninstall).
install: build
	@scripts/install build "$(PREFIX)" "$(DESTDIR)"

uninstall:
	@scripts/uninstall build $(if $(filter command% environment%,$(origin DESTDIR)),--destdir "$(DESTDIR)")

# The Debian package build/brolt_<version>_<arch>.deb, from the same install rules.
package:
	@scripts/install-deps package
	@$(call configure,default)
	@cmake --build --preset default --target $(program)
	@cd build && cpack -G DEB -B "$(CURDIR)/build" >/dev/null && ls brolt_*.deb

# Build output goes to standard error so that only brolt writes to standard output.
run: deps
	@$(call configure,default) 1>&2
	@cmake --build --preset default --target brolt 1>&2
	@./build/brolt $(ARGS)

test-sanitize: test-asan test-tsan fuzz-smoke

test-asan:
	@scripts/install-deps test sanitize
	@$(call configure,asan)
	@cmake --build --preset asan
	@ctest --preset asan

test-tsan:
	@scripts/install-deps test sanitize
	@$(call configure,tsan)
	@cmake --build --preset tsan
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --preset tsan

format:
	@scripts/install-deps format
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	@rm -rf build build-asan build-tsan build-bench build-fuzz

# Benchmarks: an optimised brolt beside curl -sN and the Node peers; the table goes to
# bench/RESULTS.md. Options for bench/run go in BENCH_ARGS (for example BENCH_ARGS='--only ab').
bench:
	@scripts/install-deps bench
	@bench/setup
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DBROLT_TESTS=OFF \
	  -DCMAKE_C_COMPILER_LAUNCHER=$(launcher) -DCMAKE_CXX_COMPILER_LAUNCHER=$(launcher) >/dev/null
	@cmake --build build-bench --target brolt
	@bench/run $(BENCH_ARGS)

# Fuzzing (clang++ and libFuzzer, built in build-fuzz/): each target of fuzz/ for SECONDS seconds;
# fuzz-smoke, part of test-sanitize, gives each 20 seconds, two targets at a time.
fuzz:
	@scripts/install-deps sanitize
	@fuzz/run $(SECONDS)

fuzz-smoke:
	@scripts/install-deps sanitize
	@FUZZ_JOBS=$${FUZZ_JOBS:-2} fuzz/run 20
