# Front door. `make run` boots the default machine; `make test` builds both trees and runs every test.
JOBS ?= $(shell nproc)
HOST := build/host
FW := build/fw

.PHONY: all deps build firmware host run test format clean

all: build

deps:
	@bash scripts/deps.sh

firmware: deps
	@cmake -S . -B $(FW) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/FirmwareToolchain.cmake >/dev/null
	@cmake --build $(FW) -j $(JOBS)

host: deps firmware
	@CC=clang-14 CXX=clang++-14 cmake -S . -B $(HOST) -G Ninja -DQV_FW_DIR=$(CURDIR)/$(FW) >/dev/null
	@cmake --build $(HOST) -j $(JOBS)

build: firmware host

run: build
	@$(HOST)/qvsim run

test: build
	@cd $(HOST) && ctest --output-on-failure -j $(JOBS)

format:
	@git ls-files -co --exclude-standard -- '*.cpp' '*.h' | xargs clang-format-14 -i

clean:
	rm -rf build
