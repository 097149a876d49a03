# make run   - install what is missing, build, and open the Pixmill window
# make test  - install what is missing, build, and run every test, in this
#              order: the release build and its ctest (test-release), the
#              AddressSanitizer/UBSan build and its ctest (test-asan), a
#              fuzz smoke run (test-fuzz), the mingw-w64 cross-build and the
#              Windows suites under Wine (test-windows), and the Win32 window
#              end to end under Wine (test-windows-window)
# make bench - build in release with the benchmarks on and run them
#              (bench/run.sh; BENCH_SCRIPTS narrows which)
#
# The configurations below are also CMakePresets.json's (cmake --preset
# release|asan|fuzz|windows|package|bench); a change to one goes into both
# (tests/presets_check.py, the ctest build_presets, compares them).
# make bench-windows - make windows, then the Win32 window's job against
#              pixmill-convert.exe under Wine (bench/bench_window_win32.sh)
# make windows - cross-build the codec libraries, pixmill-convert.exe, the
#              window pixmill.exe and the Windows test programs with mingw-w64
#              (into build-windows/)
# make test-windows - make windows, then run the Windows tests under Wine
# make screenshot-windows - pictures of the Win32 window under Wine on a
#              virtual X server (build-windows/screenshot-windows*.png)
# make fuzz SECONDS=N - long fuzz campaigns, N seconds per target, against
#              instrumented builds of the image libraries, then fuzz-replay
# make fuzz-replay - every fuzz input (grown corpora, seeds, crashers) through
#              the release pixmill-convert; fails on one that takes it above
#              256 MB (fuzz/replay_memory.py)
# make install [PREFIX=/usr/local] [DESTDIR=]
#            - build, and install the programs, menu entry, icons, metadata,
#              manual pages and documents under DESTDIR/PREFIX
# make package - a Debian package of a /usr build (in build-package/), and a
#              zip and an installer of the Windows programs (in
#              build-windows/pixmill/)
# make deb-chroot-check - install that package into a fresh Debian 12 chroot
#              (root, debootstrap) and check that it works there

JOBS   ?= $(shell nproc)
BUILD  ?= build
ASAN   ?= build-asan
FUZZ   ?= build-fuzz
FUZZ_SECONDS ?= 6
FUZZ_CAMPAIGN ?= build-fuzz-campaign
FUZZ_DEPS ?= build-fuzz-deps
SECONDS ?= 3600
FUZZ_TARGETS ?= *
WINDOWS ?= build-windows
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
PACKAGE ?= build-package
CHROOT_SCRATCH ?= /tmp/pixmill-deb-chroot

.PHONY: run test build test-release test-asan test-fuzz fuzz fuzz-replay bench bench-windows screenshot screenshot-windows test-windows-window clean deps-build deps-test deps-bench \
        windows test-windows deps-windows install package deb-chroot-check deps-package

deps-build:
	@scripts/install-deps.sh build
deps-test:
	@scripts/install-deps.sh test
deps-bench:
	@scripts/install-deps.sh bench
deps-windows:
	@scripts/install-deps.sh windows
deps-package:
	@scripts/install-deps.sh package

# The generator's build file is written only by a configure that finished, so
# one that failed (a missing library) or was interrupted runs again; the cache
# it left keeps what it had found.
$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps-build $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Debian's own compiler and linker flags for packages (hardening included).
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
package: deps-package
	cmake -S . -B $(PACKAGE) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DPIXMILL_BUILD_TESTS=OFF -DPIXMILL_BUILD_BENCH=OFF \
	  -DCMAKE_C_FLAGS="$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CFLAGS) -fno-ident" \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CXXFLAGS) -fno-ident" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)" $(CMAKE_FLAGS)
	cmake --build $(PACKAGE) -j $(JOBS) --target package
	lintian --fail-on error,warning $(PACKAGE)/pixmill_*_amd64.deb
	$(MAKE) windows
	cmake --build $(WINDOWS)/pixmill --target package installer

deb-chroot-check: package
	scripts/deb-chroot-check.sh $(PACKAGE)/pixmill_*_amd64.deb $(CHROOT_SCRATCH)

run: build
	$(BUILD)/app/pixmill

test: deps-test
	$(MAKE) test-release
	$(MAKE) test-asan
	$(MAKE) test-fuzz
	$(MAKE) test-windows
	$(MAKE) test-windows-window

test-release: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DPIXMILL_SANITIZE=ON -DPIXMILL_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

test-fuzz:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXMILL_FUZZ=ON \
	  -DPIXMILL_BUILD_APP=OFF -DPIXMILL_BUILD_TESTS=OFF -DPIXMILL_BUILD_BENCH=OFF
	cmake --build $(FUZZ) -j $(JOBS)
	JOBS=$(JOBS) fuzz/run.sh smoke $(FUZZ) $(FUZZ_SECONDS)

# The campaign build links the libraries built from their Debian sources with
# the same instrumentation, so coverage reaches into them; each target keeps
# its growing corpus in fuzz/corpus-run/. JOBS bounds the targets run at once.
fuzz: deps-test
	scripts/build-fuzz-deps.sh $(FUZZ_DEPS)
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_CAMPAIGN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXMILL_FUZZ=ON \
	  -DPIXMILL_BUILD_APP=OFF -DPIXMILL_BUILD_TESTS=OFF -DPIXMILL_BUILD_BENCH=OFF \
	  -DCMAKE_PREFIX_PATH=$(abspath $(FUZZ_DEPS))/prefix -DPIXMILL_STATIC_MODERN=ON
	cmake --build $(FUZZ_CAMPAIGN) -j $(JOBS)
	status=0; JOBS=$(JOBS) NICE=10 FUZZ_TARGETS='$(FUZZ_TARGETS)' \
	  fuzz/run.sh campaign $(FUZZ_CAMPAIGN) $(SECONDS) || status=$$?; \
	$(MAKE) fuzz-replay || status=1; exit $$status

# The targets cap every picture at a few megabytes; a user's run has no such
# cap, so what the campaigns kept is replayed without it, memory measured.
fuzz-replay: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS) --target pixmill-convert
	fuzz/replay_memory.py $(BUILD)/cli/pixmill-convert --jobs $(JOBS)

# The window's images are drawn by the Linux build's make_skin, from the Qt
# window's own skin code.
windows: deps-windows deps-build $(BUILD)/Makefile
	JOBS=$(JOBS) scripts/build-windows-deps.sh $(WINDOWS)/deps
	cmake --build $(BUILD) -j $(JOBS) --target make_skin
	cmake -S . -B $(WINDOWS)/pixmill -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DPIXMILL_SKIN_TOOL=$(abspath $(BUILD))/app/qt/make_skin \
	  -DPIXMILL_WINDOWS_PREFIX=$(abspath $(WINDOWS))/deps/prefix -DCMAKE_BUILD_TYPE=Release \
	  -DPIXMILL_BUILD_APP=ON -DPIXMILL_WINE_DIR=$(abspath $(WINDOWS))/wine \
	  -DPIXMILL_LINUX_CONVERT=$(abspath $(BUILD))/cli/pixmill-convert
	cmake --build $(WINDOWS)/pixmill -j $(JOBS)

# The Win32 window program end to end under Wine on a virtual X server:
# real clicks, outputs byte for byte like pixmill-convert.exe's, the close.
test-windows-window: windows
	tests/app/win32/end_to_end.sh $(WINDOWS)/wine-gui $(WINDOWS)/pixmill/app/pixmill.exe \
	  $(WINDOWS)/pixmill/cli/pixmill-convert.exe

# The end-to-end table compares the .exe with the Linux pixmill-convert. A
# Windows program under Wine now and then dies before its first line on a
# loaded machine (its connection to the Wine server reset): a failed test runs
# once more, so only a failure that comes back fails the stage.
test-windows: windows $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS) --target pixmill-convert
	scripts/wine-run.sh $(WINDOWS)/wine --init
	scripts/wine-run.sh $(WINDOWS)/wine --serve
	cd $(WINDOWS)/pixmill && ctest --output-on-failure -j $(JOBS) --repeat until-pass:2

bench: deps-bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPIXMILL_BUILD_TESTS=OFF -DPIXMILL_BUILD_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	bench/run.sh build-bench

bench-windows: windows
	JOBS=$(JOBS) bench/bench_window_win32.sh $(WINDOWS)

screenshot: build
	scripts/screenshot.sh $(BUILD)

screenshot-windows: windows
	scripts/screenshot-windows.sh $(WINDOWS)

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ) $(FUZZ_CAMPAIGN) $(PACKAGE) build-bench $(WINDOWS)
