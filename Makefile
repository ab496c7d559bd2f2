# Set-up and everyday commands. Each target installs what is missing (Debian
# packages, the .venv with its Python packages, the built module) and skips
# what is already there; rebuilds are incremental.

PYTHON      ?= python3
VENV        := .venv
PY          := $(VENV)/bin/python
APT_PACKAGES := g++ make libtbb-dev libopenblas-dev libfftw3-dev zlib1g-dev ccache python3-dev
SOURCES     := $(shell find src -name '*.cpp' -o -name '*.h') CMakeLists.txt pyproject.toml
ARGS        ?=

.PHONY: all deps build test test-ft test-py314 check-py314-ft demo bench clean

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

$(VENV)/.built: $(SOURCES) $(VENV)/.apt $(VENV)/.python
	$(PY) -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps .
	@touch $@

build: $(VENV)/.built

test: build
	$(PY) -m pytest tests $(ARGS)

# The suite on a free-threaded CPython 3.13 with the GIL off. The interpreter
# is built once per machine from Debian's source package and cached under
# ~/.cache/telo_hub/ft313; the module gets its own build tree.
test-ft:
	tools/ft313.sh test $(ARGS)

# The suite on CPython 3.14, inside a Debian unstable root made once with
# debootstrap and cached under ~/.cache/telo_hub/py314.
test-py314:
	tools/py314-root.sh test $(ARGS)

# Compile-only: every source file against the 3.14 headers of that root with
# Py_GIL_DISABLED defined, warnings as errors.
check-py314-ft:
	tools/py314-root.sh check-ft

demo: build
	$(PY) examples/tour.py

bench: build
	$(PY) bench/run.py $(ARGS)

clean:
	rm -rf build $(VENV)/.built
