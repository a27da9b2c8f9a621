# Sourced by scripts/package --vary, after the root is unpacked in $r: the reproducibility
# check's second build, by reprotest. Uses scripts/package's settings (release, arch,
# version, upstream, source, out, work, build, options, profiles) and its in_root; ends the
# script (exit).
# The second build: reprotest builds the first build's source package again in this
# copy of the root (its chroot back-end) and compares the .debs with the first build's,
# beside the .dsc, which it takes as its control build instead of making one more.
# Varied (all that reprotest varies, but one): the clock (faketime, 373 days on), the
# build path, the kernel as uname tells it (setarch --uname-2.6), ASLR, the environment,
# PATH, HOME, the host and domain names, the file order (disorderfs), the locale
# (et_EE.UTF-8, made in the root), the time zone, the umask and the user (pvbuild, made
# in the root, where the first build's is root). Varied by us instead: the number of
# cores (one, where the first build had all it was given; reprotest's num_cpus picks
# cores by number from 0, outside those the run may have been given) and the job count
# (1, the first build 2).
[ -n "$source" ] || { pv_log "--vary builds a first build's source package again: give --source DSC"; exit 2; }
first=$(dirname "$source")
debs=("pinvista_${version}_$arch.deb" "pinvista-dbgsym_${version}_$arch.deb")
mkdir -p "$work/control/source-root" "$work/source"
for deb in "${debs[@]}"; do
  cp "$first/$deb" "$work/control/source-root/" ||
    { pv_log "--vary: no first build's $deb beside $source"; exit 2; }
done
cp "$source" "$work/source/"
for f in $(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} [0-9]* //p' "$source"); do cp "$first/$f" "$work/source/"; done
# reprotest's tools in the root, from the release's own archive through the shared
# download folder: faketime, disorderfs, sudo (reprotest changes the host name in a
# namespace it makes through sudo: in a chroot no user namespace can be made) and locales.
pv_root_debs "$r" "$r/var/cache/apt/archives" "reprotest-$release-$arch" faketime disorderfs sudo locales
in_root env DEBIAN_FRONTEND=noninteractive apt-get -y -q --no-install-recommends \
  install faketime disorderfs sudo locales >"$work/tools.log" 2>&1 &&
  in_root localedef -i et_EE -c -f UTF-8 et_EE.UTF-8 >>"$work/tools.log" 2>&1 ||
  { cat "$work/tools.log" >&2; pv_log "cannot install reprotest's tools in the second root"; exit 1; }
rm -f "$r"/var/cache/apt/archives/*.deb
# reprotest runs "sudo -h localhost ...", from sudo versions whose -h named the host;
# sudo 1.9 takes a host only with -l and refuses. First on PATH, this drops it.
mkdir -p "$r/usr/local/sbin"
printf '#!/bin/sh\n[ "$1" != -h ] || shift 2\nexec /usr/bin/sudo "$@"\n' >"$r/usr/local/sbin/sudo"
chmod 755 "$r/usr/local/sbin/sudo"
# sudo would set its own PATH, and so undo reprotest's variation of it.
echo 'Defaults !secure_path' >"$r/etc/sudoers.d/pinvista-reprotest"
chmod 440 "$r/etc/sudoers.d/pinvista-reprotest"
# One core of those this build was given: the one this script runs on now, so that
# second builds side by side (the whole run's) take different ones (the first of the
# list would be the same for all). The .debs are also kept in the root: when the builds
# agree, reprotest keeps only the control build's.
read -r stat </proc/self/stat
fields=(${stat##*) })
cpu=${fields[36]}
mkdir -p "$r/srv/second"
chmod 1777 "$r/srv/second"
# The build user; fusermount reads the mounts from /etc/mtab, which the root lacks; and
# the host names, which sudo looks up and says so on every call when it cannot.
in_root useradd --home-dir /nonexistent pvbuild >>"$work/tools.log" 2>&1 ||
  { cat "$work/tools.log" >&2; pv_log "cannot make the build user in the second root"; exit 1; }
[ -e "$r/etc/mtab" ] || ln -s ../proc/self/mounts "$r/etc/mtab"
printf '127.0.1.1 pinvista-build reprotest-capture-hostname\n' >>"$r/etc/hosts"
command="dpkg-source -x pinvista_$version.dsc pinvista-$upstream >/dev/null && cd pinvista-$upstream && taskset -c $cpu ${build[*]} && cp ${debs[*]/#/../} /srv/second/"
pv_log "building pinvista $version for $release $arch again under reprotest${profiles:+ (profiles $profiles)}, on core $cpu"
start=$SECONDS
status=0
in_root --fuse --no-chroot env -i PATH=/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin DEB_BUILD_OPTIONS="$options" \
  FAKETIME_DONT_FAKE_MONOTONIC=1 \
  reprotest --verbosity 1 --no-diffoscope --store-dir "$work/store" --control-build "$work/control" \
    --variations=+all,-num_cpus --vary=user_group.available+=pvbuild:pvbuild --vary=domain_host.use_sudo=1 \
    --vary=time.faketimes=+373days --vary=locales.locale=et_EE.UTF-8 \
    -c "$command" "$work/source" "${debs[*]}" -- chroot "$r" >"$work/build.log" 2>&1 || status=$?
grep -E 'variation|^Reproduction|^No differences' "$work/build.log" | sed 's/^/  /' >&2 || true
mkdir -p "$out"
log=pinvista_${version}_$arch.build
cp "$work/build.log" "$out/.$log.new" && mv -f "$out/.$log.new" "$out/$log"
for deb in "${debs[@]}"; do
  [ -f "$r/srv/second/$deb" ] ||
    { tail -n 60 "$work/build.log" >&2; pv_log "reprotest's build made no $deb ($status)"; exit 1; }
  cp "$r/srv/second/$deb" "$out/.$deb.new" && mv -f "$out/.$deb.new" "$out/$deb"
done
# 0: the same; 1: different (the caller's comparison says where); else it failed.
case $status in
  0) verdict="the same" ;;
  1) verdict=different ;;
  *) tail -n 60 "$work/build.log" >&2; pv_log "reprotest failed ($status)"; exit 1 ;;
esac
pv_log "built in $((SECONDS - start)) s; reprotest says: $verdict"
[ -z "${PV_PACKAGE_OWNER:-}" ] || (cd "$out" && chown "$PV_PACKAGE_OWNER" "$out" "${debs[@]}" "$log")
echo "$out/${debs[0]}"
exit 0
