#!/usr/bin/env bash
# Installs the packages as a user would, into a fresh Debian made with
# debootstrap (minbase, the suite and mirror of this machine, with man-db, a C
# compiler and pkg-config for a host author): `apt-get install` of the two
# .deb files, then tolvane init, tolvane demo, man tolvane and the pages of
# its commands, the recommended sqlite3, the installed documents' links and
# the example C host built with pkg-config; `apt-get purge` must then leave
# no file behind.
# Needs root and the network to the mirror. The fresh system is kept as a
# tarball in WORK between runs.
#   install_check.sh SOURCE_DIR WORK
set -uo pipefail
src=$1 work=$2
skip() { echo "install_check.sh: $* (skipped)"; exit 77; }
fail() { echo "install_check.sh: $*" >&2; exit 1; }
need() {
  [[ ${CI:-} == true ]] && fail "$*"
  skip "$*"
}
[[ ${TOLVANE_PACKAGE_TEST:-} == 1 ]] || skip "set TOLVANE_PACKAGE_TEST=1 (./build.sh test does) to build and install the packages"
[[ $(id -u) == 0 ]] || need "needs root for debootstrap and chroot"
command -v debootstrap >/dev/null || need "needs debootstrap"
command -v dpkg-buildpackage >/dev/null || need "needs dpkg-dev and debhelper"
mkdir -p "$work"
work=$(cd "$work" && pwd)

SECONDS=0
"$src/debian/make_packages.sh" "$work/packages" >"$work/make_packages.log" 2>&1 ||
  fail "the packages did not build: $(tail -n 20 "$work/make_packages.log")"
echo "install_check.sh: packages built in ${SECONDS}s"

base=$work/debian-base.tar
if [[ ! -f $base ]]; then
  SECONDS=0
  mirror=$(grep -hE '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' | grep -m1 '/debian/*$')
  [[ -n $mirror ]] || mirror=$(grep -hE '^deb ' /etc/apt/sources.list 2>/dev/null | awk '{print $2}' | grep -m1 '/debian/*$')
  [[ -n $mirror ]] || mirror=http://deb.debian.org/debian
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  rm -rf "$work/bootstrap"
  debootstrap --variant=minbase --include=gcc,libc6-dev,pkg-config,man-db "$suite" "$work/bootstrap" "$mirror" \
    >"$work/debootstrap.log" 2>&1 || fail "debootstrap failed: $(tail -n 5 "$work/debootstrap.log")"
  tar -C "$work/bootstrap" -cf "$base.new" . && mv "$base.new" "$base" && rm -rf "$work/bootstrap"
  echo "install_check.sh: a fresh $suite made in ${SECONDS}s"
fi

root=$work/root
cleanup() {
  for m in dev/pts dev proc; do mountpoint -q "$root/$m" && umount "$root/$m"; done
  rm -rf "$root"
}
cleanup
trap cleanup EXIT
mkdir -p "$root" && tar -C "$root" -xf "$base"
mount -t proc proc "$root/proc" && mount --bind /dev "$root/dev" && mount --bind /dev/pts "$root/dev/pts"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir "$root/tmp/debs" && cp "$work"/packages/tolvane_*.deb "$work"/packages/tolvane-dev_*.deb "$root/tmp/debs/"

in_root() {  # in_root COMMANDS: run by bash as root in the fresh system
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive bash -ec "$1" </dev/null
}
# Every file of the system, but for what apt, dpkg and the logs keep of
# their own work, the runtime files, the user's and the temporary files, and
# the backups of the user database that the system makes at every change.
file_list() {
  in_root 'find / -xdev \( -path /proc -o -path /dev -o -path /sys -o -path /run -o -path /tmp -o -path /root \
      -o -path /var/lib/apt -o -path /var/cache/apt -o -path /var/log -o -path /var/cache/debconf \) -prune \
      -o -print | grep -vE "^/var/lib/dpkg/(status|available|diversions|statoverride)(-old)?$|^/var/lib/dpkg/(lock|triggers/)" |
      grep -vE "^/etc/(passwd|group|shadow|gshadow)-$" | sort'
}

SECONDS=0
in_root 'apt-get update -qq' >"$work/apt.log" 2>&1 || fail "apt-get update failed: $(tail -n 5 "$work/apt.log")"
# A system where man-db has made its index once, as its daily job does:
# its cache folders are there before.
in_root 'mandb -q'
file_list >"$work/files-before" || fail "cannot list the fresh system's files"
in_root 'cd /tmp/debs && apt-get install -y -qq ./tolvane_*.deb ./tolvane-dev_*.deb' >>"$work/apt.log" 2>&1 ||
  fail "apt-get install failed: $(tail -n 20 "$work/apt.log")"
echo "install_check.sh: installed in ${SECONDS}s"

check() {  # check WHAT COMMANDS
  in_root "$2" >"$work/check.log" 2>&1 || fail "$1 failed: $(tail -n 20 "$work/check.log")"
}
check "tolvane init" 'cd /root && tolvane init bbs && test -f bbs/bbs.db'
check "tolvane demo" 'tolvane demo --no-pause --screen plain >/root/demo.out 2>/root/demo.err; grep -q "Download Ratio" /root/demo.out'
check "man tolvane" 'man -P cat tolvane | grep -q "tolvane init"'
# At a width man keeps no cat page of (66 to 80 it does), for the purge to find left behind.
check "the commands' man pages" 'for command in $(tolvane --help | awk "/^Subcommands:/ { on = 1; next } on && NF { print \$1 }"); do
    MANWIDTH=100 man -P cat "tolvane-$command" | grep -q "tolvane $command"
  done'
# The guide and init's "Next:" line use the sqlite3 program, which apt brings as recommended.
check "sqlite3" 'sqlite3 -version'
check "the completion" 'source /usr/share/bash-completion/completions/tolvane
  COMP_WORDS=(tolvane aud) COMP_CWORD=1; _tolvane; test "${COMPREPLY[*]}" = audit'
# The README as installed, and every document it links to, their links resolving.
python3 "$src/tests/docs/doc_links.py" "$root/usr/share/doc/tolvane" >"$work/check.log" 2>&1 ||
  fail "the installed documents' links do not resolve: $(head -n 20 "$work/check.log")"
check "the service user" 'getent passwd tolvane | grep -q ":/nonexistent:/usr/sbin/nologin$"'
check "the C host" 'cd /root && mkdir flat && cp bbs/pex/TOLVANE.INI bbs/system/ratio.up bbs/system/ratio.dwn flat/
  cc -std=c99 $(pkg-config --cflags --libs tolvane) /usr/share/doc/tolvane-dev/examples/minimal_host.c -ldl -o host
  ./host "$(pkg-config --variable=module tolvane)" flat >host.out 2>host.err
  grep -q "Degraded to sec.level 19" host.err'
# What a sysop makes of the service, for the purge to take away.
check "an enabled service" 'mkdir -p /etc/systemd/system/multi-user.target.wants /etc/systemd/system/tolvane-serve@srv-bbs.service.d
  ln -s /lib/systemd/system/tolvane-serve@.service /etc/systemd/system/multi-user.target.wants/tolvane-serve@srv-bbs.service
  printf "[Service]\nEnvironment=TOLVANE_SERVE_LISTEN=127.0.0.1:8081\n" >/etc/systemd/system/tolvane-serve@srv-bbs.service.d/override.conf'

SECONDS=0
in_root 'apt-get purge -y -qq tolvane tolvane-dev && apt-get autoremove --purge -y -qq' >>"$work/apt.log" 2>&1 ||
  fail "apt-get purge failed: $(tail -n 20 "$work/apt.log")"
file_list >"$work/files-after" || fail "cannot list the files after the purge"
diff "$work/files-before" "$work/files-after" >"$work/files.diff" ||
  fail "the purge left the system other than it was (< gone, > left behind):
$(head -n 40 "$work/files.diff")"
echo "install_check.sh: purged in ${SECONDS}s, no file left behind"
