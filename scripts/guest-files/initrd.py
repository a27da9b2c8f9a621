#!/usr/bin/env python3
"""The guest's initrd, as a folder: busybox (the root's busybox-static), the modules that
mount the root (virtio and ext4, with what they need, in an order that loads them) and an
/init that loads them, mounts /dev/vda and hands over to the root's /usr/local/sbin/pv-init.
Debian's initramfs-tools would do the same in a much bigger and slower way.
Usage: initrd.py ROOT KERNEL-VERSION OUT-FOLDER"""

import lzma
import os
import shutil
import sys

# What reaching the root needs, on any of our machines: virtio on PCI (q35) or memory-mapped
# (the arm boards), the block device and ext4 (crc32c is a soft dependency of ext4).
WANTED = ["virtio_pci", "virtio_mmio", "virtio_blk", "crc32c_generic", "ext4"]

INIT = """#!/bin/busybox sh
/bin/busybox --install -s /bin
mkdir -p /proc /sys /dev /newroot
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for module in $(cat /modules/order); do insmod /modules/$module.ko 2>/dev/null; done
tries=0
while [ ! -b /dev/vda ] && [ $tries -lt 300 ]; do sleep 0.1; tries=$((tries + 1)); done
mount -t ext4 /dev/vda /newroot || { echo "initrd: cannot mount /dev/vda"; sleep 2; poweroff -f; }
umount /proc /sys
mount --move /dev /newroot/dev
exec switch_root /newroot /usr/local/sbin/pv-init
"""


def name_of(path):
    base = os.path.basename(path)
    for end in (".ko.xz", ".ko.zst", ".ko"):
        if base.endswith(end):
            base = base[: -len(end)]
    return base.replace("-", "_")


def main(root, version, out):
    modules = os.path.join(root, "lib/modules", version)
    deps, paths = {}, {}
    with open(os.path.join(modules, "modules.dep")) as f:
        for line in f:
            path, _, rest = line.partition(":")
            name = name_of(path)
            paths[name] = path
            deps[name] = [name_of(d) for d in rest.split()]
    order = []

    def load(name):
        if name in order:
            return
        for dep in deps[name]:
            load(dep)
        order.append(name)

    for name in WANTED:
        if name in deps:  # else built in
            load(name)
    os.makedirs(os.path.join(out, "bin"))
    os.makedirs(os.path.join(out, "modules"))
    shutil.copy(os.path.join(root, "bin/busybox"), os.path.join(out, "bin/busybox"))
    for name in order:
        source = os.path.join(modules, paths[name])
        data = open(source, "rb").read()
        if source.endswith(".xz"):
            data = lzma.decompress(data)
        elif source.endswith(".zst"):
            sys.exit("initrd.py: zstd-compressed modules are not handled: %s" % source)
        with open(os.path.join(out, "modules", name + ".ko"), "wb") as f:
            f.write(data)
    with open(os.path.join(out, "modules/order"), "w") as f:
        f.write("\n".join(order) + "\n")
    with open(os.path.join(out, "init"), "w") as f:
        f.write(INIT)
    os.chmod(os.path.join(out, "init"), 0o755)
    print("initrd modules:", " ".join(order))


if __name__ == "__main__":
    main(*sys.argv[1:])
