#!/usr/bin/env bash
# The seeds of the boot-file targets, called by make_seeds.sh (or alone,
# after a build: fuzz/make_boot_seeds.sh [BUILD]): the Boot Manager's
# layout of ntsim, disks with LILO's boot data in an ext2 partition, and
# the boot.ini, fstab and lilo.conf texts the fix-ups rewrite.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
ntsim=$build/tools/ntsim/ntsim
pack=${FUZZ_PACK:-$build/fuzz/fuzz_pack}
export PATH=$PATH:/usr/sbin:/sbin
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
corpus=$here/corpus
fresh() {
  mkdir -p "$corpus/$1"
  rm -f "$corpus/$1"/seed-*
}

# ---- bootman_menu: the disk with the Boot Manager, tables and its sectors ----
fresh bootman_menu
"$ntsim" create "$tmp/bm" --layout bootman >/dev/null
bm=$(sfdisk -d "$tmp/bm/disks/disk0.img" 2>/dev/null | sed -n 's/.*start= *\([0-9]*\).*type=a.*/\1/p')
# The disk's signed sectors (tables and boot sectors) and the Boot Manager's
# settings and menu table, packed as fuzz_pack packs a disk.
python3 - "$tmp/bm/disks/disk0.img" "$bm" > "$corpus/bootman_menu/seed-bootman" <<'PY'
import struct, sys
img, bm = sys.argv[1], int(sys.argv[2])
out = sys.stdout.buffer
with open(img, "rb") as f:
    n = 0
    while sector := f.read(512):
        if any(sector) and (sector[510:512] == b"\x55\xaa" or bm < n < bm + 6):
            out.write(struct.pack("<I", n) + sector)
        n += 1
PY

# ---- lilo_sectors: an ext2 primary of two cylinders at 63 holding LILO's
# first stage, two descriptor sectors, an image's kernel in two map sectors
# and a RAM disk; addresses linear, or in CHS form, naming the sectors a
# cylinder further up, where they were before the partition came down ----
fresh lilo_sectors
lilo_disk() {  # NAME LINEAR(1|0)
  local img=$tmp/$1.img
  rm -f "$img" "$tmp/p.img"
  truncate -s $((4 * 16065 * 512)) "$img"
  printf 'start=63, size=32067, type=83\n' | sfdisk -q "$img" >/dev/null
  truncate -s $((32067 * 512)) "$tmp/p.img"
  mke2fs -q -F -t ext2 -b 1024 "$tmp/p.img" >/dev/null
  dd if="$tmp/p.img" of="$img" bs=512 seek=63 conv=notrunc status=none
  python3 - "$img" "$2" <<'PY'
import struct, sys
img, linear = sys.argv[1], sys.argv[2] == "1"
base = 63
def addr(sector, count=1):
    sector += 16065
    if linear:
        return bytes([sector & 255, (sector >> 8) & 255, 0x80 | 0x40, (sector >> 16) & 255, count])
    c, h, s = sector // 16065, sector // 63 % 255, sector % 63 + 1
    return bytes([s | ((c >> 2) & 0xC0), c & 255, 0x80, h, count])
def put(sector, data):
    with open(img, "r+b") as f:
        f.seek(sector * 512)
        f.write(data.ljust(512, b"\0")[:512])
def pattern(sector):
    return bytes((sector * 7 + i) & 255 for i in range(512))
d0, d1, kmap1, kmap2, rmap, cmd, msg, sec = (base + n for n in (20000, 20001, 20002, 20003, 20004, 20005, 20006, 20010))
boot = bytearray(512)
boot[2:6] = b"LILO"
boot[6:8] = struct.pack("<H", 1)
boot[20:25], boot[25:30] = addr(d0), addr(d1)
boot[30:35], boot[38:43] = addr(cmd), addr(msg)
boot[43:48] = addr(sec, 4)
boot[510:512] = b"\x55\xaa"
put(base, bytes(boot))
descr = bytearray(1024)
image = 2
descr[image:image + 5] = b"linux"
descr[image + 32:image + 36] = struct.pack("<I", 0x10)
descr[image + 36:image + 41] = addr(rmap)
descr[image + 41:image + 46] = addr(kmap1)
s = 0xABCD
for at in range(2, 1024, 2):
    s ^= descr[at] | descr[at + 1] << 8
descr[0:2] = struct.pack("<H", s)
put(d0, bytes(descr[:512]))
put(d1, bytes(descr[512:]))
first = bytearray(512)
first[0:5], first[5:10], first[10:15] = addr(base + 21000, 2), addr(base + 21002), addr(base + 21003, 3)
first[505:510] = addr(kmap2)
put(kmap1, bytes(first))
second = bytearray(512)
second[0:5] = addr(base + 21010, 2)
put(kmap2, bytes(second))
ram = bytearray(512)
ram[0:5] = addr(base + 21100, 2)
put(rmap, bytes(ram))
for n in list(range(21000, 21006)) + [21010, 21011, 21100, 21101] + list(range(20010, 20014)) + [20005, 20006]:
    put(base + n, pattern(base + n))
# The kernel's boot sector names its root device: /dev/hda5.
setup = bytearray(pattern(base + 21003))
setup[508:510] = struct.pack("<H", 0x305)
put(base + 21003, bytes(setup))
PY
  "$pack" "$img" > "$corpus/lilo_sectors/seed-$1"
}
lilo_disk linear 1
lilo_disk chs 0

# ---- boot_fixups: selector (bit 7 deleted, partition number), disk, text ----
fresh boot_fixups
text_seed() {  # NAME SELECTOR DISK FILE
  { printf "\\x$(printf %02x "$2")\\x$(printf %02x "$3")"; cat "$4"; } > "$corpus/boot_fixups/seed-$1"
}
printf '[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(2)\\WINNT\r\n[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(1)\\WINNT="Windows NT"\r\nmulti(0)disk(0)rdisk(0)partition(2)\\WINNT="Windows NT on D:"\r\nmulti(0)disk(0)rdisk(1)partition(1)\\WINNT="Second disk"\r\nC:\\="MS-DOS"\r\n' > "$tmp/boot.ini"
printf '# /etc/fstab\n/dev/hda6 / ext2 defaults 1 1\n/dev/hda5 /data vfat defaults 0 0\n/dev/hda1 /dos vfat defaults 0 0\n/dev/hdb7 none swap sw 0 0\nproc /proc proc defaults 0 0\n' > "$tmp/fstab"
printf 'boot=/dev/hda6\nmap=/boot/map\ninstall=/boot/boot.b\nprompt\ntimeout=50\nimage=/boot/vmlinuz\n\tlabel=linux\n\troot=/dev/hda6\n\tread-only\nother=/dev/hda1\n\tlabel=dos\n' > "$tmp/lilo.conf"
text_seed boot-ini-created 2 0 "$tmp/boot.ini"
text_seed boot-ini-deleted $((0x80 | 2)) 0 "$tmp/boot.ini"
text_seed fstab-created 5 0 "$tmp/fstab"
text_seed fstab-deleted $((0x80 | 5)) 0 "$tmp/fstab"
text_seed lilo-conf-created 6 0 "$tmp/lilo.conf"
text_seed lilo-conf-deleted $((0x80 | 6)) 0 "$tmp/lilo.conf"
