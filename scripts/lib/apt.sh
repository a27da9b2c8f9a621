# Sourced after common.sh: apt outside the machine's own configuration.

# pv_apt_conf FILE DIR ARCH ROOT: an apt configuration in FILE for apt of architecture
# ARCH alone, on the sources, keys and package lists of the root ROOT ("" for the
# machine's), an empty package set and a download cache of its own in DIR; no locks (no
# other apt uses them).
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
