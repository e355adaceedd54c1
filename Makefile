# Two commands do everything on a fresh Debian 12 machine: `make run` and `make test`.
# Each installs what is missing first (apt-get as root or with sudo; npm ci).

SHELL := /bin/bash
PROFILE ?= demo
BUILD ?= build
JOBS ?= 2

.PHONY: all deps build ui configure host run test lint bench proof clean

all: build

deps:
	@scripts/install-deps.sh

ui: deps
	ORVANI_PROFILE=$(PROFILE) npx vite build --logLevel warn

configure: ui
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANI_PROFILE=$(PROFILE) > $(BUILD).configure.log 2>&1 || { cat $(BUILD).configure.log; exit 1; }

host: configure
	cmake --build $(BUILD) -j$(JOBS)

build: host

# The demo runs the counter alone; the test programs and benchmarks wait for `make test`.
run: configure
	cmake --build $(BUILD) -j$(JOBS) --target orvani-counter
	scripts/run-demo.sh

test: build
	scripts/test-all.sh

# ESLint over the interface, its tests and the benchmarks; the host's format check when present.
lint: deps
	scripts/lint.sh
# The long proof that nothing is lost (crash loop, fault matrix, load, fuzzing, sanitisers);
# run it in a network namespace of its own, like the tests.
proof: build
	cmake --build $(BUILD) -j$(JOBS) --target orvani_sql_tests orvani_update_tests
	scripts/proof.sh

bench: build
	cmake --build $(BUILD) -j$(JOBS) --target bench-sql
	scripts/bench-all.sh

clean:
	rm -rf $(BUILD) build-proof dist $(BUILD).configure.log
