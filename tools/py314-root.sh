#!/usr/bin/env bash
# CPython 3.14 from Debian unstable's binary packages, in a Debian unstable
# root made once with debootstrap and kept under ~/.cache/telo_hub/py314
# (outside the repository).
#
#   tools/py314-root.sh host          install the host packages it needs
#   tools/py314-root.sh root          make the root if missing
#   tools/py314-root.sh test [ARGS]   build the module against 3.14 inside the
#                                     root and run the suite there
#   tools/py314-root.sh check-ft      compile every source file that sees the
#                                     interpreter against the 3.14 headers with
#                                     Py_GIL_DISABLED defined, -Wall -Wextra
#                                     -Wshadow -Werror (no link, no run)
#
# The repository is bind-mounted at /repo inside a private mount namespace,
# so nothing stays mounted when a command ends, however it ends.
set -euo pipefail

REPO="$(cd "$(dirname "$0")/.." && pwd)"
CACHE="${TELO_HUB_CACHE:-$HOME/.cache/telo_hub}"
ROOT="$CACHE/py314/root"
# What the stage needs inside the root: the interpreter with its headers and
# test tools, the compiler and the same C++ libraries as the main build.
# ccache keeps rebuilds from a fresh clone cheap (its cache lives in the root).
PACKAGES="python3-dev python3-numpy python3-pytest python3-pytest-xdist python3-hypothesis g++ cmake \
make ccache libtbb-dev zlib1g-dev libhwy-dev"
JOBS="${JOBS:-$(nproc)}"

log() { printf '[py314] %s\n' "$*" >&2; }

. "$REPO/tools/debian-mirror.sh"

# Run a shell command inside the root, with /dev, /proc and the repository
# mounted for this command only.
in_root() {
  unshare --mount --fork bash -euc '
    root=$1 repo=$2; shift 2
    mount --make-rprivate /
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc"
    mkdir -p "$root/repo"
    mount --bind "$repo" "$root/repo"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive TELO_HUB_NUM_THREADS="${TELO_HUB_NUM_THREADS:-}" \
      OPENBLAS_CORETYPE="${OPENBLAS_CORETYPE:-}" OPENBLAS_L2_SIZE="${OPENBLAS_L2_SIZE:-}" \
      bash -euc "$1" bash "${@:2}"
  ' bash "$ROOT" "$REPO" "$@"
}

host_packages() {
  command -v debootstrap >/dev/null || {
    log "installing debootstrap"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap
  }
}

make_root() {
  # The stamp holds the package list, so a longer list is installed on the next run.
  if [ "$(cat "$ROOT/.ready" 2>/dev/null)" = "$PACKAGES" ]; then return; fi
  host_packages
  if [ ! -x "$ROOT/usr/bin/apt-get" ] || [ ! -f "$ROOT/.bootstrapped" ]; then
    local mirror
    mirror="$(debian_mirror)"
    rm -rf "$ROOT"
    mkdir -p "$ROOT"
    log "debootstrap unstable from $mirror into $ROOT"
    debootstrap --variant=minbase unstable "$ROOT" "$mirror" >"$ROOT.debootstrap.log" 2>&1 \
      || { tail -n 30 "$ROOT.debootstrap.log"; exit 1; }
    touch "$ROOT/.bootstrapped"
  fi
  # The mirror's unstable index can be older than its validity window when
  # this machine's clock runs ahead of it; an expired index is still the
  # newest one there is.
  echo 'Acquire::Check-Valid-Until "false";' >"$ROOT/etc/apt/apt.conf.d/99telo-hub"
  log "installing the build and test packages in the root"
  in_root "apt-get update -qq && apt-get install -y -qq --no-install-recommends $PACKAGES >/dev/null && apt-get clean"
  # The stage is about 3.14: refuse a root whose python3 is another version.
  in_root 'python3 -c "import sys; assert sys.version_info[:2] == (3, 14), sys.version"'
  echo "$PACKAGES" >"$ROOT/.ready"
}

# pocketfft and the matrix kernel's library are fetched on the host (the
# root has no pip) into the shared cache, hash checked, and copied into a
# cache inside the root, where the configure step finds them and only checks
# their hashes again.
ROOT_CACHE=/opt/telo_hub_cache
stage_pocketfft() {
  local py="$REPO/.venv/bin/python" dir library
  [ -x "$py" ] || py=python3
  dir="$("$py" "$REPO/tools/fetch_pocketfft.py" "$CACHE/pocketfft")"
  mkdir -p "$ROOT$ROOT_CACHE/pocketfft/$(basename "$dir")"
  cp "$dir/pocketfft.hpp" "$ROOT$ROOT_CACHE/pocketfft/$(basename "$dir")/"
  library="$("$py" "$REPO/tools/fetch_openblas.py" "$CACHE/openblas")"
  dir="$(dirname "$library")"
  mkdir -p "$ROOT$ROOT_CACHE/openblas/$(basename "$dir")"
  cp "$library" "$ROOT$ROOT_CACHE/openblas/$(basename "$dir")/"
}

run_suite() {
  make_root
  stage_pocketfft
  log "building the module against $(in_root 'python3 -c "import sys; print(sys.version.split()[0])"')"
  # CMake directly, in a build tree of its own inside the repository's build/.
  in_root '
    cd /repo
    TELO_HUB_CACHE="$2" cmake -S . -B build/py314 -DCMAKE_BUILD_TYPE=Release \
      -DPython_EXECUTABLE=/usr/bin/python3 -DTELO_HUB_HEADER_CHECKS=OFF >/dev/null
    cmake --build build/py314 -j "$1" >/dev/null
  ' "$JOBS" "$ROOT_CACHE"
  log "running the suite on 3.14"
  in_root 'cd /repo && PYTHONPATH=/repo/build/py314 python3 -m pytest -p no:cacheprovider tests "$@"' "$@"
}

check_ft() {
  make_root
  stage_pocketfft
  # The numeric core (src/core and the *_kernels files) is built without the
  # interpreter's headers (CMakeLists.txt), so the macro cannot reach it;
  # the 3.14 stage compiles it in full with the same warnings.
  log "compiling every source file that sees the interpreter against the 3.14 headers with Py_GIL_DISABLED"
  in_root '
    cd /repo
    inc=$(python3 -c "import sysconfig; print(sysconfig.get_paths()[\"include\"])")
    fft=$(python3 tools/fetch_pocketfft.py "$2/pocketfft")
    sources() { find src -name "*.cpp" ! -path "src/core/*" ! -name "*_kernels.cpp" | sort; }
    sources | xargs -P "$1" -I{} \
      g++ -std=c++20 -fsyntax-only -O2 -ffp-contract=off -Wall -Wextra -Wshadow -Werror \
          -DPy_GIL_DISABLED=1 -I"$inc" -isystem "$fft" -Isrc {}
    echo "compile check clean: $(sources | wc -l) files"
  ' "$JOBS" "$ROOT_CACHE"
}

case "${1:-}" in
  host) host_packages ;;
  root) make_root ;;
  test) shift; run_suite "$@" ;;
  check-ft) check_ft ;;
  *) echo "usage: $0 host|root|test [pytest args]|check-ft" >&2; exit 2 ;;
esac
