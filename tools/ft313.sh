#!/usr/bin/env bash
# Free-threaded CPython 3.13, built once per machine from Debian's source
# package and kept under ~/.cache/telo_hub/ft313 (outside the repository).
#
#   tools/ft313.sh host          install the host packages the builds need
#   tools/ft313.sh interpreter   build the interpreter and its venv if missing
#   tools/ft313.sh test [ARGS]   build the module against it and run the suite
#                                with the GIL off (PYTHON_GIL=0); with
#                                TELO_HUB_CORE_FROM naming a built tree of the
#                                main module, its core objects are linked
#                                instead of compiled again (make test-ft)
#
# With --tsan first, the same source package is built a second time with
# ThreadSanitizer, into ~/.cache/telo_hub/ft313-tsan beside the first; `make
# test-ft-tsan` builds the module against it and runs the threaded tests:
#
#   tools/ft313.sh --tsan interpreter
#
# The sanitized interpreter's packages are installed by the plain one's pip
# (the same version and ABI), so the plain one is made first; pip running
# instrumented would take minutes for the same files.
#
# Every step checks for its own result and is skipped when that is present,
# so a machine with a warm cache pays only for the module build.
set -euo pipefail

REPO="$(cd "$(dirname "$0")/.." && pwd)"
CACHE="${TELO_HUB_CACHE:-$HOME/.cache/telo_hub}"
TSAN=0
if [ "${1:-}" = --tsan ]; then TSAN=1; shift; fi
# Both flavours build from one downloaded source package, kept with the first.
APT="$CACHE/ft313/apt"
SOURCES="$CACHE/ft313/src"
if ((TSAN)); then ROOT="$CACHE/ft313-tsan"; else ROOT="$CACHE/ft313"; fi
PREFIX="$ROOT/prefix"
VENV="$ROOT/venv"
JOBS="${JOBS:-$(nproc)}"
SUITE=trixie
PACKAGE=python3.13
# The interpreter's own list of its known races, copied out of its source
# tree before the tree is removed; make test-ft-tsan reads it from here.
TSAN_SUPPRESSIONS="$PREFIX/share/tsan-suppressions.txt"

log() { printf '[%s] %s\n' "$(basename "$ROOT")" "$*" >&2; }

. "$REPO/tools/debian-mirror.sh"

# The host packages the interpreter's build and our module's build need.
host_packages() {
  local need=(dpkg-dev xz-utils build-essential pkg-config libssl-dev libffi-dev zlib1g-dev
              libbz2-dev liblzma-dev libsqlite3-dev libreadline-dev libncurses-dev uuid-dev
              libexpat1-dev debian-archive-keyring
              libtbb-dev libhwy-dev ccache)
  local missing=() p
  for p in "${need[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  if ((${#missing[@]})); then
    log "installing host packages: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  fi
}

# apt with a configuration of its own: one deb-src line for trixie, its own
# lists and archive cache; the system's sources are never touched.
private_apt() {
  apt-get -q \
    -o Dir::Etc::sourcelist="$APT/sources.list" \
    -o Dir::Etc::sourceparts=- \
    -o Dir::State::Lists="$APT/lists" \
    -o Dir::Cache="$APT/cache" \
    -o APT::Sandbox::User=root \
    -o Debug::NoLocking=1 \
    "$@"
}

fetch_source() {
  if compgen -G "$SOURCES/${PACKAGE}_*.dsc" >/dev/null; then return; fi
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  [ -f /usr/share/keyrings/debian-archive-trixie-stable.gpg ] && keyring=/usr/share/keyrings/debian-archive-trixie-stable.gpg
  local mirror
  mirror="$(debian_mirror)"
  mkdir -p "$APT/lists/partial" "$APT/cache/archives/partial" "$SOURCES"
  echo "deb-src [signed-by=$keyring] $mirror $SUITE main" >"$APT/sources.list"
  log "fetching the $PACKAGE source package from $SUITE at $mirror"
  private_apt update
  (cd "$SOURCES" && private_apt source --download-only "$PACKAGE")
}

unpack_source() {
  local dsc
  dsc="$(ls "$SOURCES/${PACKAGE}"_*.dsc | head -n1)"
  if [ -f "$ROOT/tree/configure" ]; then return; fi
  rm -rf "$ROOT/tree"
  mkdir -p "$ROOT"
  log "unpacking $(basename "$dsc")"
  # Debian's patches fit the interpreter into the system's own layout (its
  # install schemes, multiarch paths); a private prefix wants the plain tree.
  # apt checked the files against the signed index; dpkg-source's own
  # signature check has no Debian developer keys here, so its notes go to the log.
  dpkg-source --skip-patches -x "$dsc" "$ROOT/tree" >"$ROOT/unpack.log" 2>&1 \
    || { cat "$ROOT/unpack.log"; exit 1; }
}

# Runs the new interpreter for set-up work. The sanitized one reads its
# suppressions, and a report of its own races there (byte-compiling,
# ensurepip, pip) goes to the log without failing the step.
run_interpreter() {
  if ((TSAN)); then
    TSAN_OPTIONS="suppressions=$TSAN_SUPPRESSIONS exitcode=0" "$@"
  else
    "$@"
  fi
}

build_interpreter() {
  # The stamp is written after a complete install, so an interrupted build
  # starts over instead of leaving half an interpreter in use.
  if [ -f "$PREFIX/.complete" ]; then return; fi
  # Without the interpreter's own test package and test modules, which the
  # suite does not use: byte-compiling them at install time costs more than
  # building the rest.
  local flags=(--disable-gil --disable-test-modules)
  # The sanitized interpreter gets no pip of its own (see make_venv).
  if ((TSAN)); then flags+=(--with-thread-sanitizer --with-ensurepip=no)
  else flags+=(--with-ensurepip=install); fi
  log "configuring with ${flags[*]} into $PREFIX"
  rm -rf "$ROOT/obj" "$PREFIX" "$VENV" && mkdir -p "$ROOT/obj"
  (cd "$ROOT/obj" && "$ROOT/tree/configure" --prefix="$PREFIX" "${flags[@]}" \
       >"$ROOT/configure.log" 2>&1) \
    || { tail -n 30 "$ROOT/configure.log"; exit 1; }
  if ((TSAN)); then
    mkdir -p "$(dirname "$TSAN_SUPPRESSIONS")"
    cp "$ROOT/tree/Tools/tsan/suppressions_free_threading.txt" "$TSAN_SUPPRESSIONS"
  fi
  log "building with $JOBS jobs (log: $ROOT/build.log)"
  # The install byte-compiles only the top level of the standard library
  # (-l), not every package at three optimisation levels: under
  # ThreadSanitizer that alone takes minutes of CPU, and the suite imports a
  # small part of the library, once, at the one level it runs at.
  (cd "$ROOT/obj" && run_interpreter make -j"$JOBS" >"$ROOT/build.log" 2>&1 \
     && run_interpreter make install COMPILEALL_OPTS="-j0 -l" >>"$ROOT/build.log" 2>&1) \
    || { tail -n 40 "$ROOT/build.log"; exit 1; }
  # Only the installed interpreter is kept; the source package stays for a rebuild.
  rm -rf "$ROOT/obj" "$ROOT/tree"
  touch "$PREFIX/.complete"
}

make_venv() {
  # The stamp holds the requirements it was made from; a change installs again.
  # The sanitized interpreter's venv has numpy too (its free-threaded wheel,
  # not instrumented), so the threaded tests that compare with it run there.
  local wanted
  wanted="$(cat "$REPO/requirements-dev.txt")"
  if [ "$(cat "$VENV/.ready" 2>/dev/null)" = "$wanted" ]; then return; fi
  log "installing $(echo $wanted) into the venv"
  # Wheels only: numpy's free-threaded (cp313t) wheels, and a release of each
  # tool that needs no compiler toolchain of its own to install.
  local pip=(-m pip install -q --disable-pip-version-check --only-binary :all: -r /dev/stdin)
  if ((TSAN)); then
    "$0" interpreter
    [ -x "$VENV/bin/python" ] || run_interpreter "$PREFIX/bin/python3.13t" -m venv --without-pip "$VENV"
    local site
    site="$(run_interpreter "$VENV/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')"
    echo "$wanted" | "$CACHE/ft313/venv/bin/python" "${pip[@]}" --upgrade --target "$site"
  else
    [ -x "$VENV/bin/python" ] || "$PREFIX/bin/python3.13t" -m venv "$VENV"
    echo "$wanted" | "$VENV/bin/python" "${pip[@]}"
  fi
  echo "$wanted" >"$VENV/.ready"
}

interpreter() {
  host_packages
  if [ ! -f "$PREFIX/.complete" ]; then
    fetch_source
    unpack_source
    build_interpreter
  fi
  make_venv
}

run_suite() {
  interpreter
  local py="$VENV/bin/python"
  # Its own build tree (the wheel tag names the free-threaded ABI), so the
  # main build stays untouched; the main build checks the core headers.
  log "building the module against $("$py" -c 'import sys; print(sys.version.split()[0])') (free-threaded)"
  (cd "$REPO" && "$py" -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps \
       -C cmake.define.TELO_HUB_HEADER_CHECKS=OFF -C cmake.define.TELO_HUB_CORE_FROM="${TELO_HUB_CORE_FROM:-}" \
       --force-reinstall .)
  log "running the suite with PYTHON_GIL=0"
  cd "$REPO"
  PYTHON_GIL=0 "$py" -m pytest tests "$@"
}

case "${1:-}" in
  host) host_packages ;;
  interpreter) interpreter ;;
  test) ((TSAN)) && { echo "$0: the sanitized interpreter's tests run through make test-ft-tsan" >&2; exit 2; }
        shift; run_suite "$@" ;;
  *) echo "usage: $0 [--tsan] host|interpreter|test [pytest args]" >&2; exit 2 ;;
esac
