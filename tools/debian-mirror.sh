# Sourced by the scripts that fetch from the Debian archive (ft313.sh,
# py314-root.sh): the archive URI comes from this machine's own apt
# configuration, so a build uses whichever mirror or caching proxy the
# machine is set up with, and the repository names none.
#
#   debian_mirror   prints the URI of the first source in apt's configuration
#                   that serves this machine's release; TELO_HUB_DEBIAN_MIRROR
#                   set in the environment wins over it.

# Every (URI, suite) pair of the enabled sources, in the order apt reads them:
# the one-line format of sources.list and *.list, and the deb822 stanzas of
# *.sources.
_apt_source_pairs() {
  local list parts files=()
  eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
  [ -f "$list" ] && files+=("$list")
  local f
  for f in "$parts"*.list "$parts"*.sources; do [ -f "$f" ] && files+=("$f"); done
  ((${#files[@]})) || return 0
  awk '
    function flush(   n, m, u, s, i, j) {
      if (types ~ /(^|[ \t])deb([ \t]|$)/ && tolower(enabled) != "no") {
        n = split(uris, u, /[ \t]+/)
        m = split(suites, s, /[ \t]+/)
        for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) if (u[i] != "" && s[j] != "") print u[i], s[j]
      }
      types = uris = suites = enabled = ""; key = ""
    }
    FNR == 1 { if (deb822) flush(); deb822 = FILENAME ~ /\.sources$/ }
    /^[ \t]*#/ { next }
    !deb822 {
      sub(/#.*/, "")
      if ($1 != "deb") next
      line = $0
      gsub(/\[[^]]*\]/, "", line)
      split(line, f, /[ \t]+/)
      i = (f[1] == "") ? 2 : 1
      print f[i + 1], f[i + 2]
      next
    }
    /^[ \t]*$/ { flush(); next }
    /^[ \t]/ { if (key == "uris") uris = uris " " $0; else if (key == "suites") suites = suites " " $0; next }
    {
      key = tolower($0); sub(/:.*/, "", key)
      value = $0; sub(/^[^:]*:[ \t]*/, "", value)
      if (key == "types") types = value
      else if (key == "uris") uris = value
      else if (key == "suites") suites = value
      else if (key == "enabled") enabled = value
    }
    END { if (deb822) flush() }
  ' "${files[@]}"
}

debian_mirror() {
  if [ -n "${TELO_HUB_DEBIAN_MIRROR:-}" ]; then echo "${TELO_HUB_DEBIAN_MIRROR%/}"; return; fi
  # The source that carries the machine's own release (not its -updates or
  # -security suites, which live elsewhere or hold only a few packages) is
  # the main archive; a mirror of it also carries trixie and unstable.
  local codename
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  local uri
  uri="$(_apt_source_pairs | awk -v c="$codename" '
    $2 == c || $2 == "stable" || $2 == "testing" || $2 == "unstable" || $2 == "sid" { print $1; exit }')"
  if [ -z "$uri" ]; then
    echo "no source in apt's configuration serves ${codename:-this release};" \
         "set TELO_HUB_DEBIAN_MIRROR to a Debian archive URI" >&2
    return 1
  fi
  echo "${uri%/}"
}
