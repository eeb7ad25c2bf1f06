BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: all deps build run test bench soak clean

all: build

deps:
	@scripts/install-deps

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

clean:
	rm -rf $(BUILD)
