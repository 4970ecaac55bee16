#!/bin/busybox sh
# /init of the throw-away VM that Tests/vm/run boots: load the modules, show the host's
# root read-only with empty tmpfs on the writable places, run the command chrooted into
# it, report its exit status on the console and power off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
. /etc/vm-run.conf

finish() {
  echo
  echo "$marker $1"
  sync
  poweroff -f
  echo o >/proc/sysrq-trigger
  sleep 10
}
fail() {
  echo "pelmarik-vm: $*"
  finish 125
}

for m in $(cat /modules/order); do
  insmod "/modules/$m" || fail "insmod $m failed"
done
mkdir -p /dev/shm /dev/pts
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
mount -t devpts devpts /dev/pts

# The host's files do not change under a test run, so the page cache may keep them.
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=262144 hostroot /newroot ||
  fail "cannot mount the host root over 9p"

# Writable places: the original stays reachable under /orig, so a kept directory below
# one of them (a checkout under /tmp) is bound back in, read-only.
for w in $writable; do
  [ -d "/newroot$w" ] || fail "writable place $w does not exist on the host"
  mkdir -p "/orig$w"
  mount --bind "/newroot$w" "/orig$w"
  mount -t tmpfs -o mode=1777 tmpfs "/newroot$w" || fail "cannot mount tmpfs on $w"
done
[ -d /newroot/root ] && chmod 0700 /newroot/root
for k in $keep; do
  for w in $writable; do
    case $k in
      "$w"/*)
        [ -d "/orig$k" ] || continue
        mkdir -p "/newroot$k"
        mount --bind "/orig$k" "/newroot$k" || fail "cannot keep $k visible"
        ;;
    esac
  done
done

mount --rbind /dev /newroot/dev
mount --bind /proc /newroot/proc
mount --bind /sys /newroot/sys
cp /etc/vm-command.sh /newroot/run/pelmarik-vm-command.sh

echo "pelmarik-vm: running"
chroot /newroot /bin/sh /run/pelmarik-vm-command.sh </dev/null
finish $?
