# Set-up and everyday commands. Each target installs what is missing (Debian
# packages, the .venv with its Python packages, the built module) and skips
# what is already there; rebuilds are incremental.

PYTHON      ?= python3
VENV        := .venv
PY          := $(VENV)/bin/python
APT_PACKAGES := g++ make libtbb-dev libopenblas-dev libfftw3-dev zlib1g-dev ccache python3-dev
SOURCES     := $(shell find src -name '*.cpp' -o -name '*.h') CMakeLists.txt pyproject.toml
ARGS        ?=

.PHONY: all deps build test demo bench clean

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

demo: build
	$(PY) examples/tour.py

bench: build
	$(PY) bench/run.py $(ARGS)

clean:
	rm -rf build $(VENV)/.built
