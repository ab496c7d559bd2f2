# Set-up and everyday commands. Each target installs what is missing (Debian
# packages, the .venv with its Python packages, the built module) and skips
# what is already there; rebuilds are incremental.

PYTHON      ?= python3
VENV        := .venv
PY          := $(VENV)/bin/python
APT_PACKAGES := g++ make libtbb-dev zlib1g-dev libhwy-dev ccache python3-dev strace \
	exfatprogs exfat-fuse ntfs-3g
SOURCES     := $(shell find src -name '*.cpp' -o -name '*.h') CMakeLists.txt pyproject.toml
ARGS        ?=
# The suites spread their tests over every core (pytest-xdist); XDIST= runs
# them in one process.
XDIST       ?= -n auto --dist loadgroup
# A ThreadSanitizer process of the suite grows to 8 GB and more as it runs
# its share of the tests, so those suites run one process per 10 GB of
# memory, at most one per core.
TSAN_WORKERS := $(shell awk -v cores=$$(nproc) '/^MemTotal/ { n = int($$2 / 10485760); \
	print n < 1 ? 1 : n < cores ? n : cores }' /proc/meminfo)
TSAN_XDIST  ?= $(if $(XDIST),-n $(TSAN_WORKERS) --dist loadgroup)

.PHONY: all deps build native-build test test-ft test-py314 check-py314-ft demo bench clean asan-build tsan-build test-asan test-tsan fuzz fuzz-build ft-tsan-interpreter ft-tsan-build test-ft-tsan

all: test

# Debian packages, installed only when one is missing.
$(VENV)/.apt: Makefile
	@missing=""; for p in $(APT_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi
	@mkdir -p $(VENV) && touch $@

$(VENV)/.python: requirements-dev.txt | $(VENV)/.apt
	@[ -x $(PY) ] || $(PYTHON) -m venv $(VENV)
	$(PY) -m pip install -q --disable-pip-version-check -r requirements-dev.txt
	@touch $@

deps: $(VENV)/.apt $(VENV)/.python

# The module's build tree is named here, so that the trees which link its
# core objects (the native test programs, the free-threaded module) find it.
MODULE_DIR  := build/module
$(VENV)/.built: $(SOURCES) $(VENV)/.apt $(VENV)/.python
	$(PY) -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps -C build-dir=$(MODULE_DIR) .
	@touch $@

build: $(VENV)/.built

# The native test programs first (tests/native/*_test.cpp, linked in a tree
# of their own from the module's core objects), each on every vector path
# TELO_HUB_CPU can cap to ("native" leaves the widest the processor has),
# then the Python suite.
VECTOR_LEVELS := baseline avx2 native
test: build native-build
	@for t in $(NATIVE_TESTS); do for cpu in $(VECTOR_LEVELS); do echo "native: $$t ($$cpu)"; \
	  TELO_HUB_CPU=$$cpu $(NATIVE_DIR)/$$t || exit 1; done; done
	$(PY) -m pytest tests $(XDIST) $(ARGS)

# The suite on a free-threaded CPython 3.13 with the GIL off. The interpreter
# is built once per machine from Debian's source package and cached under
# ~/.cache/telo_hub/ft313; the module gets its own build tree.
# The module for it links the main module's core objects, which do not
# depend on the interpreter.
test-ft: build
	TELO_HUB_CORE_FROM=$(abspath $(MODULE_DIR)) tools/ft313.sh test $(XDIST) $(ARGS)

# The suite on CPython 3.14, inside a Debian unstable root made once with
# debootstrap and cached under ~/.cache/telo_hub/py314.
test-py314:
	tools/py314-root.sh test $(XDIST) $(ARGS)

# Compile-only: every source file that sees the interpreter (not the numeric
# core) against the 3.14 headers of that root with Py_GIL_DISABLED defined,
# warnings as errors.
check-py314-ft:
	tools/py314-root.sh check-ft

demo: build
	$(PY) examples/tour.py

bench: build
	$(PY) bench/run.py $(ARGS)

# ---------------------------------------------------------------- safety net
# Sanitizer builds live in their own trees under build/ and are imported
# ahead of the installed module through PYTHONPATH. The interpreter itself is
# not instrumented, so the sanitizer runtime is preloaded into it, with the
# C++ runtime beside it: the runtime looks up the real exception-throwing
# entry point once at start-up, and the interpreter alone does not load it.
SAN_JOBS    ?= $(shell nproc)
CMAKE       := $(VENV)/bin/cmake
ASAN_DIR    := build/asan
TSAN_DIR    := build/tsan
NATIVE_DIR  := build/native
NATIVE_TESTS := $(notdir $(basename $(wildcard tests/native/*_test.cpp)))
# $(call SAN_CONFIGURE_FOR,interpreter): a sanitizer tree for that interpreter.
# The module's own build compiles each core header on its own; these trees
# do not again.
SAN_CONFIGURE_FOR = $(CMAKE) -S . -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) \
	-DPython_EXECUTABLE=$(1) -DCMAKE_BUILD_TYPE=Release -DTELO_HUB_HEADER_CHECKS=OFF
SAN_CONFIGURE = $(call SAN_CONFIGURE_FOR,$(abspath $(PY)))
# PYTHONMALLOC=malloc hands every interpreter allocation to the sanitizer,
# so an overrun of an object the module builds is caught too. The module
# does not link the runtime (the fuzzer loads the same module with a runtime
# of its own), so the undefined-behaviour half is preloaded beside the
# address half, as a sanitized program links both. Leak checking
# is off: the interpreter keeps much of its memory until exit by design. A
# refused huge allocation returns null, as it does without the sanitizer,
# so the tests of MemoryError run; the sanitizer would grant any request up
# to a terabyte and let the first write exhaust the machine, so requests
# beyond 4 GiB are refused, as the system refuses those beyond its memory.
ASAN_ENV = PYTHONPATH=$(abspath $(ASAN_DIR)) PYTHONMALLOC=malloc \
	LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so) $$(g++ -print-file-name=libstdc++.so)" \
	ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:allocator_may_return_null=1:max_allocation_size_mb=4096 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The pool-size table at one pool and the largest: the pool cuts its work
# into pieces fixed by the sizes alone, so the memory a piece touches is the
# same at every pool size, and the sizes between add no access to check.
ASAN_POOL_SIZES := TELO_HUB_TEST_POOL_SIZES="1 8"
TSAN_OPTIONS_ALL = TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(abspath tools/tsan.supp)"
TSAN_ENV = PYTHONPATH=$(abspath $(TSAN_DIR)) \
	LD_PRELOAD="$$(g++ -print-file-name=libtsan.so) $$(g++ -print-file-name=libstdc++.so)" \
	$(TSAN_OPTIONS_ALL)
FUZZER_RUNTIME = $$($(PY) -c 'import atheris, os; print(os.path.join(os.path.dirname(os.path.dirname(atheris.__file__)), "asan_with_fuzzer.so"))')
FUZZ_ENV = PYTHONPATH=$(abspath $(ASAN_DIR)) PYTHONMALLOC=malloc LD_PRELOAD=$(FUZZER_RUNTIME) \
	ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:allocator_may_return_null=1:max_allocation_size_mb=4096 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The threaded tests: the hammer tests (test_threads.py and the threaded
# tests of each group) and the pool-size table of test_determinism.py. The
# tests that hold a sort to one thread only share the word. A pool of one
# thread has no race to find, so there the table runs at its other sizes.
TSAN_TESTS  ?= tests -k "(thread or determinism or parallel or pool_size) and not one_thread"
TSAN_POOL_SIZES := TELO_HUB_TEST_POOL_SIZES="3 8"
# The sanitized interpreter adds its own side of races between Python
# threads. The tests that drive the pool from one Python thread, in child
# processes at each pool size, CPU set or thread limit (the pool-size table,
# the products' and the pool's tables under limits), have none: their
# threads are the pool's, which run only the core, and the ThreadSanitizer
# stage has run them on the very core objects that the sanitized
# interpreter's module links. So it runs the rest.
POOL_FROM_ONE_PYTHON_THREAD := determinism or thread_limit or thread_setting or threads_a_limit_leaves
FT_TSAN_TESTS ?= tests -k "(thread or parallel or pool_size) and not one_thread and not ($(POOL_FROM_ONE_PYTHON_THREAD))"
FUZZ_SECONDS ?= 60

# One AddressSanitizer + UndefinedBehaviorSanitizer tree serves the suite
# and the fuzzer: its module leaves the runtime to be preloaded (see
# CMakeLists.txt), and its native test programs link it.
$(ASAN_DIR)/CMakeCache.txt: | deps
	$(SAN_CONFIGURE) -B $(ASAN_DIR) -DTELO_HUB_SANITIZE=address,undefined -DTELO_HUB_SANITIZE_LINK=OFF \
	  -DTELO_HUB_NATIVE_TESTS=ON
# The ThreadSanitizer builds compile at -O2, the others at -O1 (see
# CMakeLists.txt). Both levels pass; on two cores with nothing cached the
# -O1 build saves about as much compile time as its slower tests cost back
# (the two ThreadSanitizer stages took 944 s at -O1 against 960 s at -O2),
# so these builds stay on the code the module ships with.
TSAN_CONFIGURE = -DTELO_HUB_SANITIZE=thread -DTELO_HUB_SANITIZE_OPT=-O2
$(TSAN_DIR)/CMakeCache.txt: | deps
	$(SAN_CONFIGURE) -B $(TSAN_DIR) $(TSAN_CONFIGURE)

# The native tree links the module's core objects (TELO_HUB_CORE_FROM in
# CMakeLists.txt) and compiles only the test programs, with the compiler the
# module's build takes (the interpreter's, which scikit-build-core passes on).
MODULE_CXX = $(shell $(PY) -c 'import sysconfig; print((sysconfig.get_config_var("CXX") or "c++").split()[0])')
$(NATIVE_DIR)/CMakeCache.txt: | deps
	$(SAN_CONFIGURE) -B $(NATIVE_DIR) -DTELO_HUB_NATIVE_TESTS=ON -DCMAKE_CXX_COMPILER=$(MODULE_CXX) \
	  -DTELO_HUB_CORE_FROM=$(abspath $(MODULE_DIR))
native-build: build $(NATIVE_DIR)/CMakeCache.txt
	$(CMAKE) --build $(NATIVE_DIR) -j $(SAN_JOBS) --target $(NATIVE_TESTS)

# The line tables name every file by its full path, so ccache may answer
# one tree's compiles from another's (the ThreadSanitizer tree of another
# clone, say) although they run in other directories.
SAN_BUILD = env CCACHE_NOHASHDIR=1 $(CMAKE) --build
asan-build: $(ASAN_DIR)/CMakeCache.txt
	$(SAN_BUILD) $(ASAN_DIR) -j $(SAN_JOBS)
tsan-build: $(TSAN_DIR)/CMakeCache.txt
	$(SAN_BUILD) $(TSAN_DIR) -j $(SAN_JOBS)

# Each sanitizer target first runs the native stress test of the pool and
# the borrow counter, then the Python tests against the sanitized module.
test-asan: asan-build
	@for t in $(NATIVE_TESTS); do echo "native: $$t"; \
	  env ASAN_OPTIONS=halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 $(ASAN_DIR)/$$t || exit 1; done
	env $(ASAN_ENV) $(PY) tools/which_module.py $(ASAN_DIR)
	env $(ASAN_ENV) $(ASAN_POOL_SIZES) $(PY) -m pytest tests -p no:cacheprovider --capture=sys $(XDIST) $(ARGS)

test-tsan: tsan-build
	@for t in $(NATIVE_TESTS); do echo "native: $$t"; env $(TSAN_OPTIONS_ALL) $(TSAN_DIR)/$$t || exit 1; done
	env $(TSAN_ENV) $(PY) tools/which_module.py $(TSAN_DIR)
	env $(TSAN_ENV) $(TSAN_POOL_SIZES) $(PY) -m pytest $(TSAN_TESTS) -p no:cacheprovider --capture=sys $(TSAN_XDIST) $(ARGS)

# The threaded tests once more, on a free-threaded CPython 3.13 that is itself
# built with ThreadSanitizer (tools/ft313.sh --tsan, cached beside the plain
# one) and with the GIL off: a race between two detached calls, or between
# the module and the interpreter's own objects (lists under their critical
# sections, reference counts, class cells), is seen from both sides. The
# interpreter links the runtime itself, and both are preloaded as above: the
# sanitizer's runtime first, so that its wrappers of the C++ runtime's entry
# points (the guards of function-local statics, operator new) are found
# before the C++ runtime's own, which would hide their ordering. Its own
# list of known races comes first in the suppressions, ours after it. A
# report does not stop the run: each process writes its reports to a file of
# its own under $(FT_TSAN_DIR)/reports (the suite's tests run in several
# processes), and the target prints every one and fails when any is there.
FT_CACHE     := $(or $(TELO_HUB_CACHE),$(HOME)/.cache/telo_hub)
FT_TSAN_PY   := $(FT_CACHE)/ft313-tsan/venv/bin/python
FT_TSAN_DIR  := build/ft-tsan
FT_TSAN_SUPP := $(FT_TSAN_DIR)/tsan.supp
FT_TSAN_REPORTS := $(FT_TSAN_DIR)/reports
FT_TSAN_ENV = PYTHONPATH=$(abspath $(FT_TSAN_DIR)) PYTHON_GIL=0 \
	LD_PRELOAD="$$(g++ -print-file-name=libtsan.so) $$(g++ -print-file-name=libstdc++.so)" \
	TSAN_OPTIONS="second_deadlock_stack=1 suppressions=$(abspath $(FT_TSAN_SUPP)) log_path=$(abspath $(FT_TSAN_REPORTS))/report"

ft-tsan-interpreter:
	tools/ft313.sh --tsan interpreter
# The sanitized interpreter has no pip, so the plain venv fetches pocketfft
# and the matrix kernel's library into the cache first; the configure step
# then only checks their hashes. The tree compiles only the binding layer,
# against the sanitized interpreter's headers, and links the core objects
# of the ThreadSanitizer tree, which has the same flags (TELO_HUB_CORE_FROM
# in CMakeLists.txt).
$(FT_TSAN_DIR)/CMakeCache.txt: | deps ft-tsan-interpreter
	$(PY) tools/fetch_pocketfft.py $(FT_CACHE)/pocketfft >/dev/null
	$(PY) tools/fetch_openblas.py $(FT_CACHE)/openblas >/dev/null
	$(call SAN_CONFIGURE_FOR,$(FT_TSAN_PY)) -B $(FT_TSAN_DIR) $(TSAN_CONFIGURE) -DTELO_HUB_CORE_FROM=$(abspath $(TSAN_DIR))
$(FT_TSAN_SUPP): $(FT_CACHE)/ft313-tsan/prefix/share/tsan-suppressions.txt tools/tsan.supp | $(FT_TSAN_DIR)/CMakeCache.txt
	cat $^ >$@
ft-tsan-build: ft-tsan-interpreter $(TSAN_DIR)/CMakeCache.txt $(FT_TSAN_DIR)/CMakeCache.txt
	$(SAN_BUILD) $(TSAN_DIR) -j $(SAN_JOBS) --target telo_hub_core
	$(SAN_BUILD) $(FT_TSAN_DIR) -j $(SAN_JOBS) --target telo_hub

test-ft-tsan: ft-tsan-build $(FT_TSAN_SUPP)
	rm -rf $(FT_TSAN_REPORTS) && mkdir -p $(FT_TSAN_REPORTS)
	env $(FT_TSAN_ENV) $(FT_TSAN_PY) tools/which_module.py $(FT_TSAN_DIR)
	code=0; env $(FT_TSAN_ENV) $(FT_TSAN_PY) -m pytest $(FT_TSAN_TESTS) -p no:cacheprovider --capture=sys $(TSAN_XDIST) $(ARGS) || code=$$?; \
	if ls $(FT_TSAN_REPORTS)/report.* >/dev/null 2>&1; then cat $(FT_TSAN_REPORTS)/report.*; fi; \
	if grep -qsE '^(WARNING|ERROR): ThreadSanitizer' $(FT_TSAN_REPORTS)/report.*; then \
	  echo "ThreadSanitizer reports above"; exit 1; fi; \
	exit $$code

# atheris comes as a wheel; where it cannot be installed the fuzz driver
# falls back to plain random inputs against the ASan build.
$(VENV)/.atheris: fuzz/requirements.txt | deps
	$(PY) -m pip install -q --disable-pip-version-check -r fuzz/requirements.txt && touch $@ \
	  || echo "atheris could not be installed: fuzzing falls back to random inputs"

# The fuzzer loads the ASan/UBSan tree's module, with the runtime that
# atheris carries with its fuzzing engine preloaded.
fuzz-build: asan-build

fuzz:
	-@$(MAKE) --no-print-directory $(VENV)/.atheris
	@if $(PY) -c 'import atheris' 2>/dev/null; then \
	  $(MAKE) --no-print-directory fuzz-build && env $(FUZZ_ENV) $(PY) fuzz/run.py --seconds $(FUZZ_SECONDS) $(ARGS); \
	else \
	  $(MAKE) --no-print-directory asan-build && env $(ASAN_ENV) $(PY) fuzz/run.py --random --seconds $(FUZZ_SECONDS) $(ARGS); \
	fi

clean:
	rm -rf build $(VENV)/.built
