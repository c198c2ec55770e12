# make run: install, build the program and its page, and start tavik on 127.0.0.1:47631 with its
#           data in ./.tavik-local
# make test: install, build everything (the tests too) and run every test (C++, web unit, end to end)
# make bench: install, build the benchmarks and run them one after another, then print one table of
#             their results against their goals; BENCH=regex runs only the matching ones
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: build configure run test test-sanitizadores bench install windows

install:
	bash scripts/instalar.sh

configure: install
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIK_APP_PRONTO=

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# the ONNX Runtime library that scripts/instalar.sh keeps in the cache
ORT_CACHE ?= $(or $(TAVIK_CACHE),$(or $(XDG_CACHE_HOME),$(HOME)/.cache)/tavik)

# the program alone: its page is embedded in it, the tests and tavik-nuvem are not needed to run it
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target tavik
	LOCALAPPDATA="$(CURDIR)/.tavik-local" TAVIK_ORT="$(ORT_CACHE)/onnxruntime-1.22.0/libonnxruntime.so.1" $(BUILD)/tavik

test: build
	BUILD=$(BUILD) JOBS=$(JOBS) bash scripts/testar.sh

# the ThreadSanitizer and AddressSanitizer passes alone
test-sanitizadores: build
	BUILD=$(BUILD) JOBS=$(JOBS) bash scripts/testar.sh sanitizadores

BENCH ?=
bench: configure
	BUILD=$(BUILD) JOBS=$(JOBS) BENCH='$(BENCH)' bash scripts/bancada.sh

# make windows: the Windows program (build-win/tavik.exe, its page embedded, onnxruntime.dll beside
# it) and its installer (build-win/Tavik-Instalar.exe), cross-built with MinGW-w64 against the
# libraries that scripts/instalar_windows.sh builds once into the cache
BUILD_WIN ?= build-win
JOBS_WIN ?= $(shell n=$$(nproc); echo $$(( n < 4 ? n : 4 )))

windows: install
	bash scripts/instalar_windows.sh
	cmake -S . -B $(BUILD_WIN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw64.cmake -DTAVIK_APP_PRONTO=
	cmake --build $(BUILD_WIN) -j $(JOBS_WIN) --target tavik tavik_instalador
