BUILD ?= build
CMAKE_FLAGS ?=
# Extra ctest options for both passes (CTEST_FLAGS) or the PipeWire pass alone
# (PIPEWIRE_CTEST_FLAGS). No binary is run twice: a failure, a crash or a timeout is final.
# A sound server's graph can miss a cycle when a virtual machine's CPU is taken away even from
# its real-time threads (a short block of silence in place of ours, the rest bit-exact and in
# step); a test whose recording shows that and nothing else records its scenario once more
# itself, and says so (MissedCycleReplay, tests/kits/SignalMatch.h).
CTEST_FLAGS ?=
PIPEWIRE_CTEST_FLAGS ?=

.PHONY: all deps build run test bench soak install package clean

all: build

# What install-deps installs: the purpose of the goal asked for (build, test or bench).
DEPS ?= build
test soak: DEPS = test
bench: DEPS = bench
# The suite is configured only where its tools were installed (the test or bench set); once on,
# the build directory keeps it (a later `make build` builds the tests too).
TESTS_FLAG = $(if $(filter test bench,$(DEPS)),-DKELTO_BUILD_TESTS=ON)

deps:
	@scripts/install-deps $(DEPS)

build: deps
	@cmake -S . -B $(BUILD) -G Ninja $(TESTS_FLAG) $(CMAKE_FLAGS) >/dev/null
	@ninja -C $(BUILD)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a desktop session." >&2; exit 1; fi
	@$(BUILD)/kelto-mp3-player

# Everything on PulseAudio, then the suites that play sound again on PipeWire; both always.
test: build
	@status=0; \
	scripts/with-test-servers --sound-server=pulseaudio \
	  ctest --test-dir $(BUILD) --output-on-failure --timeout 300 $(CTEST_FLAGS) -LE pipewire || status=1; \
	echo "make test: the sound suites again, on PipeWire"; \
	scripts/with-test-servers --sound-server=pipewire \
	  ctest --test-dir $(BUILD) --output-on-failure --timeout 300 $(CTEST_FLAGS) $(PIPEWIRE_CTEST_FLAGS) -L 'sound|pipewire' || status=1; \
	exit $$status

# One run on each sound server, then both servers' tables side by side.
bench: build
	@rm -f $(BUILD)/bench-last-results-*.tsv
	@scripts/with-test-servers --sound-server=pulseaudio bench/run $(BUILD)
	@scripts/with-test-servers --sound-server=pipewire bench/run $(BUILD)
	@bench/report $(BUILD)

soak: build
	@scripts/with-test-servers soak/run $(BUILD)

# DESTDIR and PREFIX as usual: make install PREFIX=/usr DESTDIR=/tmp/root
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package of the program in $(BUILD).
package: build
	@cd $(BUILD) && cpack -G DEB >/dev/null && ls -1 $(CURDIR)/$(BUILD)/*.deb

clean:
	rm -rf $(BUILD)
