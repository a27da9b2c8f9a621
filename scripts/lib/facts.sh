# Sourced by common.sh (and by debian/rules through it): the reader of
# scripts/lib/debian-facts, Debian's releases and architectures.

pv_facts_file=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/debian-facts

# pv_fact KIND [KEY]: the fields of each line of KIND, one line each; with KEY, the fields
# after KEY of the line whose first field is KEY (status 1 when there is none).
pv_fact() {
  local fields found=1
  while read -r -a fields; do
    [ "${fields[0]:-}" = "$1" ] || continue
    if [ $# -lt 2 ]; then echo "${fields[*]:1}"; found=0
    elif [ "${fields[1]:-}" = "$2" ]; then echo "${fields[*]:2}"; found=0; fi
  done <"$pv_facts_file"
  [ $# -lt 2 ] || return "$found"
}
pv_fact_keys() { pv_fact "$1" | while read -r key _; do echo "$key"; done; }  # KIND
pv_releases() { pv_fact_keys release; }  # the codenames, oldest first, one a line
pv_arches() { pv_fact_keys arch; }       # the architectures, one a line
pv_is_release() { pv_fact release "$1" >/dev/null; }   # CODENAME
pv_is_arch() { pv_fact arch "$1" >/dev/null; }         # ARCH
pv_release_number() { pv_fact release "$1"; }         # CODENAME: 12, 13 ...
pv_join() {  # the lines of standard input as words: "a, b or c"
  local items=() out
  mapfile -t items
  out=$(IFS=,; echo "${items[*]:0:${#items[@]}-1}")
  echo "${out:+${out//,/, } or }${items[-1]}"
}
pv_one_of() { pv_fact_keys "$1" | pv_join; }         # KIND: "a, b or c"
pv_choice() { pv_fact_keys "$1" | paste -sd '|'; }   # KIND: "a|b|c"
pv_arch_field() {  # pv_arch_field N ARCH: field N after ARCH on its arch line
  local fields
  read -r -a fields < <(pv_fact arch "$2") || return 1
  echo "${fields[$1]}"
}
pv_arch_triplet() { pv_arch_field 0 "$1"; }  # ARCH: its GNU triplet (x86_64-linux-gnu ...)
pv_qemu_arch() {  # ARCH: qemu's name of it (x86_64, aarch64, arm)
  pv_arch_field 1 "$1" || { pv_log "no qemu-user for '$1'"; return 1; }
}
pv_lintian_lacks() { pv_fact lintian-lacks "$1" || true; }  # CODENAME: the tags, one a line
pv_own_release() {  # the machine's own release (empty when it has none)
  local fields
  read -r -a fields < <(pv_fact own-release)
  (. "${fields[0]}" && eval "echo \"\${${fields[1]}:-}\"")
}
pv_own_arch() {  # the machine's own architecture
  local command
  read -r -a command < <(pv_fact own-arch)
  "${command[@]}"
}
