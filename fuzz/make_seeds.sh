#!/usr/bin/env bash
# Makes the seed corpora with the real tools: ntsim create's machines (their
# partition tables, boot sectors and hives), mkfs.fat and mtools volumes, and
# the batch files, boot.ini and machine.ini the programs write. Run from the
# top of the tree after a build: fuzz/make_seeds.sh [BUILD]. Seeds are
# replaced; the inputs of faults found (corpus/*/crash-*) stay.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
ntsim=$build/tools/ntsim/ntsim
pack=${FUZZ_PACK:-$build/fuzz/fuzz_pack}
export MTOOLS_SKIP_CHECK=1 PATH=$PATH:/usr/sbin:/sbin
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
corpus=$here/corpus

fresh() {
  mkdir -p "$corpus/$1"
  rm -f "$corpus/$1"/seed-*
}

# ---- machines: partition tables and hives ----
fresh partition_chain
fresh editor_tables
fresh hive
fresh machine_ini
fresh boot_ini
fresh boot_letters
fresh prefs_sector
for layout in empty fat mixed handover demo; do
  "$ntsim" create "$tmp/m-$layout" --layout "$layout" >/dev/null
  for img in "$tmp/m-$layout"/disks/*.img; do
    "$pack" --signed "$img" > "$corpus/partition_chain/seed-$layout-$(basename "$img" .img)"
    cp "$corpus/partition_chain/seed-$layout-$(basename "$img" .img)" "$corpus/editor_tables/"
  done
  # The hives live in C:, the first partition of disk 0.
  start=$(sfdisk -d "$tmp/m-$layout/disks/disk0.img" 2>/dev/null | sed -n 's/.*start= *\([0-9]*\).*/\1/p' | head -1 || true)
  if [ -n "$start" ]; then
    for h in system software; do
      mcopy -n -i "$tmp/m-$layout/disks/disk0.img@@$((start * 512))" "::/WINNT/SYSTEM32/CONFIG/$h" \
        "$corpus/hive/seed-$layout-$h" 2>/dev/null || true
    done
    mcopy -n -i "$tmp/m-$layout/disks/disk0.img@@$((start * 512))" ::/BOOT.INI \
      "$corpus/boot_ini/seed-$layout" 2>/dev/null || true
  fi
  cp "$tmp/m-$layout/machine.ini" "$corpus/machine_ini/seed-$layout"
  # boot_letters: the length of SYSTEM's DISK "Information", the value, disk 0's tables.
  if [ -f "$corpus/hive/seed-$layout-system" ]; then
    hivexget "$corpus/hive/seed-$layout-system" DISK Information > "$tmp/info" 2>/dev/null || : > "$tmp/info"
    n=$(stat -c %s "$tmp/info")
    { printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $((n >> 8)))"; cat "$tmp/info"
      "$pack" --signed "$tmp/m-$layout/disks/disk0.img"; } > "$corpus/boot_letters/seed-$layout"
  fi
  # prefs_sector: track 0 of disk 0.
  "$pack" "$tmp/m-$layout/disks/disk0.img" 0 63 > "$corpus/prefs_sector/seed-$layout"
done
# Track 0 with sectors of one filler byte after the master boot record (the
# first may be claimed), and then with the record's marker in sector 20.
cp "$tmp/m-fat/disks/disk0.img" "$tmp/track.img"
head -c 512 /dev/zero | tr '\0' '\366' > "$tmp/s"
for n in 10 11 12; do dd if="$tmp/s" of="$tmp/track.img" bs=512 seek=$n conv=notrunc status=none; done
"$pack" "$tmp/track.img" 0 63 > "$corpus/prefs_sector/seed-filler"
printf '\x28\x96\xc4\x17\0\0\0\0\x01\0\0\0\x04\0\0\0\xff\xff\xff\xff' |
  dd of="$tmp/track.img" bs=1 seek=$((20 * 512 + 400)) conv=notrunc status=none
"$pack" "$tmp/track.img" 0 63 > "$corpus/prefs_sector/seed-marked"
# Every section and key the format has, faults and a fixed geometry among them.
cat > "$corpus/machine_ini/seed-every-key" <<'INI'
[system]
version = 4.0.1381
platform = nt
product = workstation
service_pack = 2
admin = 0
sessions = 2
disk_administrator = 1
windows_dir = D:\WTSRV
program_dir = C:\ARDENTIX
clock = 2026-12-21 16:30:05 x60

[disk0]
path = disks/disk0.img
media = fixed
geometry = 12,255,63
bios = 0x80
read_only = 1

[disk2]
media = absent

[volumes]
busy = D E

[faults]
disk0.read.1234 = 23
disk0.write.100-199 = 29
disk0.short.5000 = 1
INI

# ---- FAT volumes ----
# files NAME...: a tree of small files, long names, a label, a deleted file
# and a fragmented one in the volume image NAME.
files() {
  local img=$1 i
  mmd -i "$img" ::/DIR ::/DIR/SUB "::/Long directory name" ::/DIR/SUB/DEEP
  for i in 1 2 3 4 5; do
    head -c $((i * 700)) /dev/urandom > "$tmp/f$i"
    mcopy -i "$img" "$tmp/f$i" "::/FILE$i.BIN"
  done
  mcopy -i "$img" "$tmp/f2" "::/DIR/SUB/A file with a long name.txt"
  mcopy -i "$img" "$tmp/f1" "::/DIR/SUB/DEEP/X.TXT"
  mdel -i "$img" ::/FILE2.BIN ::/FILE4.BIN
  head -c 5000 /dev/urandom > "$tmp/big"
  mcopy -i "$img" "$tmp/big" ::/FRAG.BIN
  mlabel -i "$img" ::SEEDVOL
  mattrib -i "$img" +h +s ::/FILE5.BIN
}
fat() {  # NAME SECTORS MKFS-OPTIONS...
  local name=$1 sectors=$2
  shift 2
  rm -f "$tmp/$name.img"
  mkfs.fat -C -h 63 -g 255/63 -i 12345678 -n SEEDVOL "$@" "$tmp/$name.img" $((sectors / 2)) >/dev/null 2>&1
  # mkfs.fat gives a small FAT32 volume its total in the 16-bit field; a
  # FAT32 boot sector has it in the 32-bit one only, in the boot sector and
  # its backup.
  local total
  total=$(od -An -tu2 -j19 -N2 "$tmp/$name.img" | tr -d ' ')
  if [ "$(od -An -tu2 -j22 -N2 "$tmp/$name.img" | tr -d ' ')" = 0 ] && [ "$total" != 0 ]; then
    for at in 0 3072; do
      printf '\0\0' | dd of="$tmp/$name.img" bs=1 seek=$((at + 19)) conv=notrunc status=none
      printf "\\x$(printf %02x $((total & 255)))\\x$(printf %02x $((total >> 8)))\0\0" |
        dd of="$tmp/$name.img" bs=1 seek=$((at + 32)) conv=notrunc status=none
    done
  fi
}
# linux_files IMAGE: the same tree through Linux's own FAT driver, in
# user-mode Linux over the host's root. mtools takes a FAT32 volume of fewer
# than 65525 clusters for a FAT16 one; Linux goes by the boot sector, as the
# engine does. No hidden or system files: Linux has no tool that sets them.
linux_files() {
  local img=$1 fs
  fs=$(ls -d /usr/lib/uml/modules/*/kernel/fs | head -1)
  for i in 1 2 3 4 5; do head -c $((i * 700)) /dev/urandom > "$tmp/f$i"; done
  head -c 5000 /dev/urandom > "$tmp/big"
  cat > "$tmp/uml-init" <<INIT
#!/bin/sh
for m in nls/nls_cp437 nls/nls_iso8859-1 fat/fat fat/vfat; do insmod $fs/\$m.ko; done
mkdir -p $tmp/mnt && mount -t vfat /dev/ubda $tmp/mnt && cd $tmp/mnt &&
  mkdir -p DIR/SUB/DEEP "Long directory name" &&
  for i in 1 2 3 4 5; do cp $tmp/f\$i FILE\$i.BIN; done &&
  cp $tmp/f2 "DIR/SUB/A file with a long name.txt" && cp $tmp/f1 DIR/SUB/DEEP/X.TXT &&
  rm FILE2.BIN FILE4.BIN && cp $tmp/big FRAG.BIN && cd / && umount $tmp/mnt && touch $tmp/uml-done
poweroff -f
INIT
  chmod +x "$tmp/uml-init"
  rm -f "$tmp/uml-done"
  linux.uml mem=64M root=/dev/root rootfstype=hostfs rootflags=/ rw init="$tmp/uml-init" ubd0="$img" \
    con=null con0=null,null >/dev/null 2>&1 </dev/null || true
  [ -f "$tmp/uml-done" ] || { echo "make_seeds: user-mode Linux did not fill $img" >&2; exit 1; }
  fsck.fat -n "$img" >/dev/null 2>&1
}
# Few clusters: the check's cost grows with them. FAT16 starts at 4085;
# FAT32 is made below its usual minimum, which mkfs.fat allows. A layout
# that ends as FAT32 has at least 65537 clusters, so the volumes that become
# or stay FAT32 are larger: fat16-wide has few large clusters, fat32-big
# holds enough that three quarters of it is still FAT32.
fat fat12 2880 -F 12 -s 4 && files "$tmp/fat12.img"
fat fat12-big 16002 -F 12 -s 8 && files "$tmp/fat12-big.img"
fat fat16 4400 -F 16 -s 1 && files "$tmp/fat16.img"
fat fat16-root 4600 -F 16 -s 1 -r 1024 && files "$tmp/fat16-root.img"
fat fat16-wide 67000 -F 16 -s 16 && files "$tmp/fat16-wide.img"
fat fat32 6000 -F 32 -s 2
fat fat32-files 10000 -F 32 -s 1 && linux_files "$tmp/fat32-files.img"
fat fat32-big 84000 -F 32 -s 1 && files "$tmp/fat32-big.img"
for t in fat_volume fat_check fat_check_fix; do
  fresh $t
  for v in fat12 fat12-big fat16 fat16-root fat32 fat32-files; do "$pack" "$tmp/$v.img" > "$corpus/$t/seed-$v"; done
done

# fat_layout: four bytes of the target in front of the volume.
fresh fat_layout
target() {  # NAME VOLUME CLUSTER-SHIFT TYPE ROOT/16 QUARTERS-1
  { printf "\\x$(printf %02x "$3")\\x$(printf %02x "$4")\\x$(printf %02x "$5")\\x$(printf %02x "$6")"
    "$pack" "$tmp/$2.img"; } > "$corpus/fat_layout/seed-$1"
}
target fat12-grow fat12-big 3 1 32 7
target fat12-cluster-x2 fat12-big 4 1 32 3
target fat32-shrink fat32-big 0 3 0 2
target fat16-cluster-x2 fat16-root 1 2 64 3
target fat16-root-1536 fat16 0 2 96 3
target fat16-to-fat32 fat16-wide 0 3 0 3
target fat32-to-fat16 fat32 0 2 32 3
target fat32-files-to-fat16 fat32-files 1 2 32 3

# ---- swap_area: two bytes of the new size in pages past the smallest (80
# sectors), then the area. The engine keeps the first format, with its page
# map, which mkswap no longer writes: those pages are made here, for the
# 4,008 pages of the target's partition; mkswap's own is refused ----
fresh swap_area
swap_seed() {  # NAME NEW-PAGES PAGE-FILE
  { printf "\\x$(printf %02x $(($2 & 255)))\\x$(printf %02x $(($2 >> 8)))"
    "$pack" "$3"; } > "$corpus/swap_area/seed-$1"
}
perl -e 'print "\xFE" . "\xFF" x 500 . "\0" x 3585 . "SWAP-SPACE"' > "$tmp/swap-full.img"
perl -e 'print "\xFE" . "\xFF" x 200 . "\0\x0F" . "\xFF" x 298 . "\0" x 3585 . "SWAP-SPACE"' > "$tmp/swap-bad.img"
swap_seed shrink 1990 "$tmp/swap-full.img"
swap_seed grow 8000 "$tmp/swap-full.img"
swap_seed bad-shrink 1000 "$tmp/swap-bad.img"
truncate -s $((32067 * 512)) "$tmp/swap-new.img"
mkswap "$tmp/swap-new.img" >/dev/null 2>&1
swap_seed new-format 1990 "$tmp/swap-new.img"

# ---- ext2_volume: mke2fs volumes of the target's partition (two cylinders
# at 63), revision 0 and revision 1 with the features of the time, holding
# files and a directory ----
fresh ext2_volume
mkdir -p "$tmp/ext2-files/sub"
printf 'small\n' > "$tmp/ext2-files/a.txt"
seq 3000 > "$tmp/ext2-files/sub/b.bin"  # past the direct blocks
ln -s a.txt "$tmp/ext2-files/link"
ext2_seed() {  # NAME MKE2FS-OPTIONS...
  local name=$1; shift
  rm -f "$tmp/$name.img"
  mke2fs -q -F -t ext2 -b 1024 "$@" -d "$tmp/ext2-files" "$tmp/$name.img" 16033 >/dev/null 2>&1
  e2fsck -fn "$tmp/$name.img" >/dev/null 2>&1
  "$pack" "$tmp/$name.img" > "$corpus/ext2_volume/seed-$name"
}
ext2_seed rev0 -r 0
ext2_seed rev1 -r 1 -I 128 -O none,sparse_super,filetype

# ---- NTFS: the targets' base volume (our formatter, files written by our
# engine), then the same after ntfs-3g's ntfscp wrote files into it, which
# splits the root's index into several buffers; ntfs-3g checks both ----
for t in ntfs_volume ntfs_record ntfs_runlist ntfs_index; do fresh $t; done
seeds=$build/fuzz/fuzz_ntfs_seeds
"$seeds" base "$tmp/ntfs-base.img"
ntfsfix -n "$tmp/ntfs-base.img" >/dev/null
"$seeds" seeds "$corpus" base
cp "$tmp/ntfs-base.img" "$tmp/ntfs-files.img"
for i in $(seq 1 20); do
  head -c $((i * 7)) /dev/urandom > "$tmp/f"
  ntfscp -f "$tmp/ntfs-files.img" "$tmp/f" "Written by ntfs-3g, file number $i.dat" >/dev/null
done
ntfsfix -n "$tmp/ntfs-files.img" >/dev/null
"$seeds" seeds "$corpus" ntfs3g "$tmp/ntfs-files.img"

# ---- batch files: what the builder writes for the "mixed" machine ----
fresh batch
crlf() { sed 's/$/\r/'; }
cat > "$tmp/golden.txt" <<'GOLDEN'
VelmoraBatch Version:4.01    FileCreated: 12/21/26 16:30:05

PREFERENCES Version:1, GlobalPrefs:0x4, BadSectorChecking:0x1, ReadOnlyMode:0x0

WINDOWS_DIR WinDir:C:\WINNT
NEW_WINDOWS_PARTITION WinDrv:0 WinStartSect:63 WinNumSects:32067
REBOOT_NEEDED

DISK_CONFIG Drv:0, Cylinders:12, Heads:255, SectsPerTrack:63
DISK_CONFIG Drv:1, Cylinders:10, Heads:255, SectsPerTrack:63

PARTITION_CONFIG Drv:0, OStrt:63, ONum:32067, OParTyp:0x4, OFSTyp:0x1
PARTITION_CONFIG Drv:0, OStrt:32130, ONum:16065, OParTyp:0x0, OFSTyp:0x3
PARTITION_CONFIG Drv:0, OStrt:48195, ONum:16065, OParTyp:0x1, OFSTyp:0x1
PARTITION_CONFIG Drv:0, OStrt:64260, ONum:112455, OParTyp:0x5, OFSTyp:0x5
PARTITION_CONFIG Drv:0, OStrt:64260, ONum:80325, OParTyp:0x5, OFSTyp:0x6
PARTITION_CONFIG Drv:0, OStrt:64323, ONum:80262, OParTyp:0xb, OFSTyp:0xd
PARTITION_CONFIG Drv:0, OStrt:144585, ONum:16065, OParTyp:0x0, OFSTyp:0x3
PARTITION_CONFIG Drv:0, OStrt:160650, ONum:16065, OParTyp:0x5, OFSTyp:0x6
PARTITION_CONFIG Drv:0, OStrt:160713, ONum:16002, OParTyp:0x83, OFSTyp:0x9
PARTITION_CONFIG Drv:0, OStrt:176715, ONum:16065, OParTyp:0x0, OFSTyp:0x3
PARTITION_CONFIG Drv:1, OStrt:63, ONum:32067, OParTyp:0x4, OFSTyp:0x1
PARTITION_CONFIG Drv:1, OStrt:32130, ONum:16065, OParTyp:0x82, OFSTyp:0x0
PARTITION_CONFIG Drv:1, OStrt:48195, ONum:16065, OParTyp:0x0, OFSTyp:0x3
PARTITION_CONFIG Drv:1, OStrt:64260, ONum:80325, OParTyp:0x5, OFSTyp:0x5
PARTITION_CONFIG Drv:1, OStrt:64260, ONum:16065, OParTyp:0x5, OFSTyp:0x6
PARTITION_CONFIG Drv:1, OStrt:64323, ONum:16002, OParTyp:0x1, OFSTyp:0x1
PARTITION_CONFIG Drv:1, OStrt:80325, ONum:32130, OParTyp:0x5, OFSTyp:0x6
PARTITION_CONFIG Drv:1, OStrt:80388, ONum:32067, OParTyp:0x83, OFSTyp:0x9
PARTITION_CONFIG Drv:1, OStrt:112455, ONum:16065, OParTyp:0x0, OFSTyp:0x3
PARTITION_CONFIG Drv:1, OStrt:128520, ONum:16065, OParTyp:0x5, OFSTyp:0x6
PARTITION_CONFIG Drv:1, OStrt:128583, ONum:16002, OParTyp:0x4, OFSTyp:0x1
PARTITION_CONFIG Drv:1, OStrt:144585, ONum:16065, OParTyp:0x0, OFSTyp:0x3

COPY Drv:0, OParClas:1, OStrt:48195, OEnd:64260, OParTyp:0x1, OFSTyp:0x1, ODrvLetter:G, OLabTyp:0, OLabSiz:5, OLab:TOOLS, DstDrv:1, DstStrt:48195, DstEnd:64260, DrvLetter:I
CREATE Drv:0, OParClas:1, OStrt:32130, OEnd:48195, OParTyp:0x0, OFSTyp:0x3, ODrvLetter:*, OLabTyp:0, OLabSiz:0, OLab:, NStrt:32130, NEnd:48195, NParClas:1, NParTyp:0x6, NFSTyp:0x1, DrvLetter:H, NLabTyp:0, NLabSiz:8, NLab:NEW, VOL
DELETE Drv:1, OParClas:1, OStrt:32130, OEnd:48195, OParTyp:0x82, OFSTyp:0x0, ODrvLetter:*, OLabTyp:0, OLabSiz:0, OLab:
FORMAT Drv:1, OParClas:4, OStrt:64323, OEnd:80325, OParTyp:0x1, OFSTyp:0x1, ODrvLetter:E, OLabTyp:0, OLabSiz:5, OLab:SMALL, NFSTyp:0x1, NLabTyp:0, NLabSiz:8, NLab:FRESH, 1, DrvLetter:*
LABEL Drv:0, OParClas:1, OStrt:63, OEnd:32130, OParTyp:0x4, OFSTyp:0x1, ODrvLetter:C, OLabTyp:0, OLabSiz:6, OLab:SYSTEM, NLabTyp:0, NLabSiz:6, NLab:NEWSYS
ADJUST Drv:1, OParClas:4, OStrt:80388, OEnd:112455, OParTyp:0x83, OFSTyp:0x9, ODrvLetter:*, OLabTyp:0, OLabSiz:4, OLab:home, NStrt:80388, NEnd:128457
ADJUST_FAT Drv:0, OParClas:4, OStrt:64323, OEnd:144585, OParTyp:0xb, OFSTyp:0xd, ODrvLetter:*, OLabTyp:0, OLabSiz:7, OLab:BIGDATA, NStrt:64323, NEnd:144585, FATClSiz:4096, FATTyp:2, FATRootCap:512, NDrvLetter:H
BADSECTOR_RETEST Drv:1, OParClas:1, OStrt:63, OEnd:32130, OParTyp:0x4, OFSTyp:0x1, ODrvLetter:D, OLabTyp:0, OLabSiz:4, OLab:DATA
HIDE Drv:1, OParClas:4, OStrt:128583, OEnd:144585, OParTyp:0x4, OFSTyp:0x1, ODrvLetter:F, OLabTyp:0, OLabSiz:7, OLab:ARCHIVE
UNHIDE Drv:1, OParClas:4, OStrt:128583, OEnd:144585, OParTyp:0x14, OFSTyp:0x1, ODrvLetter:*, OLabTyp:0, OLabSiz:7, OLab:ARCHIVE, DrvLetter:F
CHANGE_DRIVELETTER Drv:0, OParClas:1, OStrt:48195, OEnd:64260, OParTyp:0x1, OFSTyp:0x1, ODrvLetter:G, OLabTyp:0, OLabSiz:5, OLab:TOOLS, DrvLetter:T
SET_ACTIVE Drv:0, OParClas:1, OStrt:48195, OEnd:64260, OParTyp:0x1, OFSTyp:0x1, ODrvLetter:T, OLabTyp:0, OLabSiz:5, OLab:TOOLS
CONVERT Drv:0, OParClas:1, OStrt:63, OEnd:32130, OParTyp:0x4, OFSTyp:0x1, ODrvLetter:C, OLabTyp:0, OLabSiz:6, OLab:NEWSYS, NFSTyp:0x4
GOLDEN
crlf < "$tmp/golden.txt" > "$corpus/batch/seed-mixed"
grep -v -E '^(DISK|PARTITION)_CONFIG Drv:1,' "$tmp/golden.txt" | crlf > "$corpus/batch/seed-mixed-disk0"
{ echo "BATCH_FILE_PROCESSED Batch execution started and did not finish"; cat "$tmp/golden.txt"; } | crlf \
  > "$corpus/batch/seed-processed"
sed '1s/^VelmoraBatch/Velmora2ndReboot/' "$tmp/golden.txt" | crlf > "$corpus/batch/seed-second-reboot"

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
