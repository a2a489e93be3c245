# `make run` plays the client against the stand-in service, `make test` builds and runs every
# test; `make package` builds the site's Debian package and `make package-test` tries it on a
# throwaway Debian 12; `make test-debian13` builds, tests and packages on a throwaway Debian 13.
# `make deps` installs what they need; `make bench` measures.
JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build-asan
TSAN_BUILD := build-tsan
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 30
# TESTS=HEADLESS or TESTS=DISPLAY builds and runs only those suites in build/ (the choice stays in
# its cache until another is given; ON brings every suite back).
TESTS ?=
# A build folder is made for Ninja; one made earlier keeps the generator it was made with.
generator = $(if $(wildcard $(1)/CMakeCache.txt),,-G Ninja)
# LOAD=N: no compiler run is started while the load average is N or more (one always runs), so
# that builds beside others take only the processors left (.ci/run).
LOAD ?=
build_load = $(if $(LOAD),-- -l $(LOAD))

.PHONY: all deps build build-asan build-tsan build-fuzz programs run package publish package-test \
  test-debian13 test test-normal test-asan test-tsan fuzz bench clean

all: build

deps:
	./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(call generator,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  $(if $(TESTS),-DVESK_TESTS=$(TESTS))
	cmake --build $(BUILD) -j $(JOBS) $(build_load)

# What `make run` runs and what installing needs: the client, the three programs, the icon tool
# with the icons it draws and the manual pages (no test, no benchmark).
programs: deps
	cmake -S . -B $(BUILD) $(call generator,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target programs

# RUN_ARGS go to the demonstration, e.g. make run RUN_ARGS="--seconds 60".
run: programs
	./scripts/run.sh $(BUILD) $(RUN_ARGS)

# The Debian package, built by dpkg-buildpackage from a copy of the sources with the options
# build/ was configured with (-DVESK_DISCOVERY_URLS, -DVESK_SITE_HOST, -DVESK_SERVICE_CERT,
# -DVESK_SITE_CONTACT, -DVESK_SITE_REVISION): build/vesk_VERSION_ARCH.deb, its -dbgsym, .buildinfo
# and .changes; only the checkout's committed tree is built.
# Installs build-essential and the package's Build-Depends alone; build/ is only configured, its
# options kept; its programs are not built (docs/packaging.md).
# With REPO=FOLDER (the site's repository), a version that does not sort above what it holds for
# the release is refused before anything is built. With the build profile nocheck, build/ is
# configured without its suites (-DVESK_TESTS=OFF), whose tools are then not installed.
# Refused when build/ lacks the site's discovery URLs, host or service certificate, unless
# TEST_PACKAGE=1 asks for a test package, which cannot log in.
package:
	./scripts/install-deps.sh --build-depends
	cmake -S . -B $(BUILD) $(call generator,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  $(if $(filter nocheck,$(DEB_BUILD_PROFILES)),-DVESK_TESTS=OFF)
	VESK_REPOSITORY=$(REPO) VESK_TEST_PACKAGE=$(TEST_PACKAGE) JOBS=$(JOBS) ./scripts/package.sh $(BUILD)

# The package in build/ (left by `make package`, or copied there) put in the site's signed
# repository REPO (made once by scripts/site-repository.sh init; docs/packaging.md): refused when
# its version does not sort above what REPO holds for its release, or is a build of unreleased
# work. Installs reprepro and gnupg alone: the repository needs no build machine.
PUBLISHED = $(wildcard $(BUILD)/vesk_*.deb)
publish:
	@[ -n "$(REPO)" ] || { echo "make publish: REPO=FOLDER, the site's repository" >&2; exit 2; }
	@[ $(words $(PUBLISHED)) -eq 1 ] || { echo "make publish: $(BUILD)/ holds" \
	  "$(words $(PUBLISHED)) vesk_*.deb packages; keep there the one to publish" >&2; exit 2; }
	./scripts/install-deps.sh --publish
	./scripts/site-repository.sh publish $(REPO) $(PUBLISHED)

# The package installed on a throwaway Debian 12 root and used there as `make run` plays the
# program, then upgraded and purged (as root or through sudo): the site's package built in
# build-package-test/, screenshots in build/package-test/, logs in build/package-test/logs/.
package-test: deps
	./scripts/package-test.sh

# The normal build and its suites in a Debian 13 build root made by mmdebstrap, then the package
# test for Debian 13 (as root or through sudo): logs in build/debian13/logs/. DEBIAN13_ARGS go to
# scripts/vesk_debian13.py, e.g. DEBIAN13_ARGS="--keep-root /var/tmp/debian13" to keep the root.
test-debian13: deps
	./scripts/debian13.sh --jobs $(JOBS) $(DEBIAN13_ARGS)

# Each suite's build alone (build-asan, build-tsan, build-fuzz), then its run: .ci/run runs
# them as stages side by side.
test-normal: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@echo "The fault suite's counts:"; grep -h '^faults\.[a-z]*: ' $(BUILD)/Testing/Temporary/LastTest.log || true

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(call generator,$(ASAN_BUILD)) -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS) $(build_load)

test-asan: build-asan
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The client's thread-bearing suites (store, link, connection, core) under ThreadSanitizer;
# the first race report fails its test.
build-tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(call generator,$(TSAN_BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) $(build_load)

test-tsan: build-tsan
	ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS)

build-fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) $(call generator,$(FUZZ_BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS) $(build_load)

# Every fuzz_* program runs for FUZZ_SECONDS, all at once.
fuzz: build-fuzz
	./scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

test: test-normal test-asan test-tsan fuzz

bench: build
	./scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) build-package-test
