# Sourced after common.sh: apt outside the machine's own configuration.

# pv_apt_conf FILE DIR ARCH ROOT: an apt configuration in FILE for apt of architecture
# ARCH alone, on the sources, keys and package lists of the root ROOT ("" for the
# machine's), an empty package set and a download cache of its own in DIR; no locks (no
# other apt uses them). Read as APT_CONFIG, it leaves the machine's apt.conf.d out too.
pv_apt_conf() {
  local file=$1 dir=$2 arch=$3 r=$4
  mkdir -p "$dir/cache/archives/partial" "$dir/empty"
  : >"$dir/status"
  cat >"$file" <<APT
APT::Architecture "$arch";
APT::Architectures { "$arch"; };
Dir::Etc::SourceList "$r/etc/apt/sources.list";
Dir::Etc::SourceParts "$r/etc/apt/sources.list.d";
Dir::Etc::Preferences "$dir/empty";
Dir::Etc::PreferencesParts "$dir/empty";
Dir::Etc::Parts "$dir/empty";
Dir::Etc::Main "$dir/empty";
Dir::Etc::Trusted "$r/etc/apt/trusted.gpg";
Dir::Etc::TrustedParts "$r/etc/apt/trusted.gpg.d";
Dir::State::Lists "$r/var/lib/apt/lists";
Dir::State::status "$dir/status";
Dir::Cache "$dir/cache";
Debug::NoLocking "1";
APT::Sandbox::User "root";
APT::Install-Recommends "0";
Acquire::Retries "3";
APT
}

# pv_fetch_deb PACKAGE: the path of the machine's candidate of PACKAGE in the shared
# download folder, downloaded there first when it is not yet there.
pv_fetch_deb() {
  local uri name size hash lock
  read -r uri name size hash < <(apt-get download --print-uris -qq "$1" 2>/dev/null) ||
    { pv_log "apt knows no $1"; return 1; }
  if [ ! -f "$pv_archives/$name" ]; then
    pv_lock lock "$pv_archives_lock" "another user of $pv_archives" || true
    [ -f "$pv_archives/$name" ] || (mkdir -p "$pv_archives" && cd "$pv_archives" &&
      apt-get download -qq "$1" >/dev/null 2>&1) || { pv_unlock lock; pv_log "cannot download $1"; return 1; }
    pv_unlock lock
  fi
  echo "$pv_archives/$name"
}

# pv_root_debs ROOT DIR KEEP ITEM...: the .debs that installing ITEMs (package names or
# .deb paths) in the root ROOT takes beyond what it has, as the machine's apt resolves them
# on the root's own package lists and dpkg status: fetched into the download folder when
# missing there, copied into DIR, and named in the folder's keep list KEEP (its users
# take them again). The ITEMs' own .debs are left out.
pv_root_debs() { pv_arch_debs "$pv_native" "$@"; }

# pv_arch_debs ARCH ROOT DIR KEEP ITEM...: the same for apt of architecture ARCH; an ITEM
# may also be an option of apt-get install (--install-recommends).
pv_arch_debs() {
  local arch=$1 r=$2 dir=$3 keep=$4 tmp needed name lock
  shift 4
  tmp=$(mktemp -d)
  pv_apt_conf "$tmp/apt.conf" "$tmp" "$arch" "$r"
  local apt=(env APT_CONFIG="$tmp/apt.conf" apt-get -o Dir::State::status="$r/var/lib/dpkg/status" -y -q)
  pv_lock lock "$pv_archives_lock" "another user of $pv_archives" || true
  mkdir -p "$pv_archives/partial" "$dir" "$pv_archives_keep"
  if ! "${apt[@]}" -o Dir::Cache::archives="$pv_archives" install --download-only "$@" >"$tmp/log" 2>&1; then
    pv_unlock lock
    cat "$tmp/log" >&2
    rm -rf "$tmp"
    pv_log "cannot fetch what $* need"
    return 1
  fi
  needed=$("${apt[@]}" -o Dir::Cache::archives="$tmp/empty" --print-uris -qq install "$@" |
    sed -n "s/^'[^']*' \([^ ]*\.deb\) .*/\1/p")
  : >"$pv_archives_keep/$keep"
  for name in $needed; do
    [ -f "$pv_archives/$name" ] || continue   # an ITEM's own .deb
    cp "$pv_archives/$name" "$dir/"
    echo "$name" >>"$pv_archives_keep/$keep"
  done
  pv_unlock lock
  rm -rf "$tmp"
}
