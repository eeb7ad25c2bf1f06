BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: all deps build run test bench soak install package clean

all: build

# What install-deps installs: the purpose of the goal asked for (build, test or bench).
DEPS ?= build
test soak: DEPS = test
bench: DEPS = bench

deps:
	@scripts/install-deps $(DEPS)

build: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@ninja -C $(BUILD)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a desktop session." >&2; exit 1; fi
	@$(BUILD)/kelto-mp3-player

test: build
	@scripts/with-test-servers ctest --test-dir $(BUILD) --output-on-failure --timeout 300

bench: build
	@scripts/with-test-servers bench/run $(BUILD)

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
