// A model node: its links, its file-system view, and what it is called.
#include "vmodel/vpartition.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"

// Keeps one partition's node in step with its drive: the type byte, the disk record if there is
// one, and the view of its file system. Used space enters through AttachPartitionInfo and free
// space through InitFreeSpace; both end in CreateFileSystem, which swaps the owned view. Edits go
// through SetFileSystem and MarkChanged, which drop the disk record, and from then on the view
// decides the type byte. The free functions below translate between file-system codes, type bytes
// and their hidden twins, and GetTypeName turns the result into text.
VPartition::VPartition(VDrive* owner, s16 ordinal, const VPartEntry& e, u32 kind, u32 virt)
    : mbrOrdinal(ordinal), isVirtual(virt) {
    drive = owner;
    entry = e;
    // This points into the drive, so the drive must outlive the node.
    entry.geometry = &owner->geometry;
    partClass = kind;
    uniqueId = owner->engine->NextPartitionId();
}

VPartition::~VPartition() { delete FS(); }

VPartition* VPartition::Next() const { return static_cast<VPartition*>(next); }
VDrive* VPartition::Drive() const { return static_cast<VDrive*>(drive); }
VEngine* VPartition::Engine() const { return Drive()->engine; }
VFileSystem* VPartition::FS() const { return static_cast<VFileSystem*>(fileSystem); }
bool VPartition::IsFree() const { return FS() && FS()->GetFSType() == FS_FREE; }

// Counts nodes from the head of the drive's list, free space included; a node that is not linked
// in gives -1.
s16 VPartition::Index() const {
    s16 i = 0;
    for (VPartition* p = Drive()->First(); p; p = p->Next(), ++i)
        if (p == this) return i;
    return -1;
}

KXRESULT VPartition::AttachPartitionInfo(partition_info_tag* record) {
    pi = record;
    firstCylinder = record->toNextCylinder;
    // The label may fill its field without a terminator, so the length is bounded by the field and
    // passed along with the text.
    u32 length = static_cast<u32>(strnlen(record->label, sizeof record->label));
    // A FAT boot sector pads its label with blanks, which are no part of the
    // label a user sees and types (a re-read after a change keeps them).
    if (record->fsKind == FS_FAT || record->fsKind == FS_FAT32)
        while (length > 0 && record->label[length - 1] == ' ') --length;
    return CreateFileSystem(record->fsKind, record->driveLetter, record->label, length, 0);
}

KXRESULT VPartition::InitFreeSpace() {
    // With no record, CreateFileSystem takes the type byte from the new view.
    pi = nullptr;
    u32 cyl = Drive()->CylinderSize();
    // Sectors from the start to the next cylinder boundary. With 16065 sectors per cylinder, a
    // start of 63 gives 16002, and a start on a boundary gives a full 16065, not 0. An unknown
    // geometry gives 0 and avoids the division.
    firstCylinder = cyl ? cyl - Start() % cyl : 0;
    return CreateFileSystem(FS_FREE, '*', nullptr, 0, 0);
}

KXRESULT VPartition::CreateFileSystem(u8 code, char letter, const char* label, u32 length, u32 labelType) {
    VFileSystem* view = nullptr;
    if (code == FS_FAT || code == FS_FAT32) view = new (std::nothrow) VFatFileSystem(this, letter, code);
    else if (code == FS_XENIX || code == FS_EPBR || code > FS_UNFORMATTED)
        view = new (std::nothrow) VFileSystem(this, letter, FS_UNKNOWN);
    else view = new (std::nothrow) VFileSystem(this, letter, code);
    // The old view is deleted only once the new one exists, so running out of memory leaves the
    // node as it was.
    if (!view) return VM_ERR_NO_MEMORY;
    delete FS();
    fileSystem = view;
    // A view that cannot read its volume stays, marked as failed.
    KXRESULT r = view->Init(pi);
    // A type byte read from disk is kept as it is; only a node without a record derives it from
    // the view.
    if (!pi) entry.type = view->GetPartitionType();
    view->SetVolLabel(label, length, labelType);
    return r;
}

// With the code unchanged, only the type byte is refreshed and the label arguments are ignored.
// Otherwise the view is replaced and the drive letter carried over to it.
KXRESULT VPartition::SetFileSystem(u8 code, const char* label, u32 length, u32 labelType) {
    KXRESULT r = KX_OK;
    if (FS() && code == FS()->GetFSType()) {
        entry.type = FS()->GetPartitionType();
    } else {
        char letter = FS() ? FS()->GetDriveLetter() : '*';
        // This must come before CreateFileSystem: while the record is attached, the view would be
        // initialised from it and the old type byte would stay.
        MarkChanged();
        r = CreateFileSystem(code, letter, label, length, labelType);
    }
    if (code == FS_EXTENDED) partClass = VPART_EXTENDED;
    // Needed for the branch that kept its view, which has not been marked yet.
    MarkChanged();
    return r;
}

// Once the record is gone, the node no longer describes what is on the disk, and CanLockVolume
// answers without opening the volume.
void VPartition::MarkChanged() {
    isVirtual = 1;
    pi = nullptr;
}

bool VIsHiddenType(u8 t) {
    switch (t) {
    case 0x11: case 0x14: case 0x16: case 0x17: case 0x1B: case 0x1C: case 0x1E: case 0x3D: case 0x84: case 0x93:
        return true;
    default:
        return false;
    }
}

// Mostly adds 0x10, but 0x65 becomes 0x3D. A type without a hidden twin comes back unchanged,
// which SetActive uses to test whether hiding is possible.
u8 VHiddenForm(u8 t) {
    switch (t) {
    case 0x01: return 0x11;
    case 0x04: return 0x14;
    case 0x06: return 0x16;
    case 0x07: return 0x17;
    case 0x0B: return 0x1B;
    case 0x0C: return 0x1C;
    case 0x0E: return 0x1E;
    case 0x65: return 0x3D;
    default: return t;
    }
}

// Reverses VHiddenForm and also accepts 0x84, which becomes 0x04; hiding that again gives 0x14, so
// this pair does not round-trip.
u8 VUnhiddenForm(u8 t) {
    switch (t) {
    case 0x11: return 0x01;
    case 0x14: return 0x04;
    case 0x16: return 0x06;
    case 0x17: return 0x07;
    case 0x1B: return 0x0B;
    case 0x1C: return 0x0C;
    case 0x1E: return 0x0E;
    case 0x3D: return 0x65;
    case 0x84: return 0x04;
    default: return t;
    }
}

// Picks the type byte for a file-system code, with sizes in sectors. A primary FAT volume of
// 100000 sectors gets 0x0E if it lies beyond the limit and 0x06 if not; 40000 sectors give 0x04
// and 20000 give 0x01.
u8 VTypeFor(u8 code, u32 size, bool primary, bool beyond, bool containerBeyond, u32 fatMax) {
    // Unformatted space is typed by what would fit it: FAT below fatMax, NTFS from fatMax upwards.
    if (code == FS_UNFORMATTED) code = size < fatMax ? FS_FAT : FS_NTFS;
    switch (code) {
    case FS_FAT: case FS_FAT32:
        // All three conditions must hold, so a logical volume keeps 0x0B or 0x06 wherever it lies.
        if (primary && size > 0xFFFF && beyond) return code == FS_FAT32 ? 0x0C : 0x0E;
        if (code == FS_FAT32) return 0x0B;
        return size > 0xFFFF ? 0x06 : size > 0x7FFF ? 0x04 : 0x01;
    case FS_NTFS: case FS_HPFS: return 0x07;
    case FS_EXTENDED: return containerBeyond ? 0x0F : 0x05;
    case FS_EXT2: return 0x83;
    case FS_BOOTMGR: return 0x0A;
    case FS_LINUX_OTHER: return 0x81;
    case FS_LINUX_SWAP: return 0x82;
    case FS_RECOVERABLE: return 0x3C;
    case FS_NETWARE: return 0x65;
    default: return 0;
    }
}

int VPartition::IsHidden() const { return VIsHiddenType(entry.type) ? 1 : 0; }

char VPartition::GetFSCategory() const {
    // A node that has no view yet is treated as unknown and ends in the default category.
    switch (FS() ? FS()->GetFSType() : FS_UNKNOWN) {
    case FS_FAT: case FS_FAT32: return VCAT_FAT;
    case FS_NTFS: return VCAT_NTFS;
    case FS_HPFS: return VCAT_HPFS;
    case FS_UNFORMATTED: return VCAT_UNFORMATTED;
    case FS_FREE: return VCAT_FREE;
    case FS_BOOTMGR: return VCAT_BOOTMGR;
    case FS_EXTENDED: return VCAT_EXTENDED;
    case FS_EXT2: case FS_LINUX_OTHER: return VCAT_LINUX;
    case FS_UNREADABLE_DISK: return VCAT_UNREADABLE;
    case FS_NETWARE: return VCAT_NETWARE;
    default: return VCAT_OTHER;
    }
}

namespace {

struct TypeName {
    u8 type;
    const char* name;
};

// The customary names of partition types.
constexpr TypeName kTypeNames[] = {
    {0x01, "FAT12"}, {0x02, "XENIX"}, {0x03, "XENIX2"}, {0x04, "FAT16"}, {0x05, "Extended"}, {0x06, "FAT16B"},
    {0x07, "QNX, UN*X"}, {0x08, "AIX, SplitDrive"}, {0x09, "AIX or Coherent"}, {0x0A, "Boot Manager"},
    {0x0B, "FAT32"}, {0x0C, "FAT32X"}, {0x0E, "FAT16X"}, {0x0F, "ExtendedX"}, {0x10, "OPUS"},
    {0x11, "Hidden FAT12"}, {0x12, "Compaq"}, {0x14, "Hidden FAT16"}, {0x16, "Hidden FAT16B"},
    {0x17, "Hidden IFS"}, {0x18, "AST Swap"}, {0x1B, "Hidden FAT32"}, {0x1C, "Hidden FAT32X"},
    {0x1E, "Hidden FAT16X"}, {0x24, "NEC DOS"}, {0x3C, "KxRP"}, {0x3D, "Hidden Netware"}, {0x40, "VENIX 80286"},
    {0x50, "Disk Manager"}, {0x51, "Disk Manager"}, {0x52, "CP/M, Sys V"}, {0x54, "Disk Manager"},
    {0x55, "EZ-Drive"}, {0x56, "VFeature"}, {0x5C, "Priam EDISK"}, {0x61, "SpeedStor"}, {0x63, "Hurd or UN*X"},
    {0x64, "NetWare 286"}, {0x65, "NetWare"}, {0x70, "DiskSecure"}, {0x75, "PC/IX"}, {0x80, "Old MINIX"},
    {0x81, "MINIX/Linux"}, {0x82, "Linux Swap"}, {0x83, "Linux Ext2"}, {0x86, "NT Stripe/Vol Set"},
    {0x87, "NT Stripe/Vol Set"}, {0x93, "Hidden Linux Ext2"}, {0x94, "Amoeba BBT"}, {0xA0, "SaveToDisk"},
    {0xA5, "FreeBSD/386"}, {0xA7, "NextStep"}, {0xB7, "BSDI Swap2"}, {0xB8, "BSDI Swap"}, {0xC0, "CTOS"},
    {0xC1, "DR-DOS FAT12"}, {0xC4, "DR-DOS FAT16"}, {0xC6, "NT Stripe/Vol Set"}, {0xC7, "NT Stripe/Vol Set"},
    {0xDB, "CP/M, Concurrent DOS, CTOS"}, {0xE1, "SpeedStor FAT12"}, {0xE3, "SpeedStor"},
    {0xE4, "SpeedStor FAT16"}, {0xF1, "SpeedStor"}, {0xF2, "DOS 3.3+"}, {0xF4, "SpeedStor"}, {0xFE, "LANstep"},
    {0xFF, "Xenix BBT"},
};

}  // namespace

// The view is asked first because NTFS and HPFS share type 0x07 and the byte alone cannot tell
// them apart. Other types are looked up in the table, and a byte not listed there is shown in hex,
// such as "Type ab".
std::string VPartition::GetTypeName() const {
    const bool hidden = (entry.type & 0x10) != 0;
    switch (FS() ? FS()->GetFSType() : FS_UNKNOWN) {
    case FS_FREE: return "Free Space";
    case FS_NTFS: return hidden ? "Hidden NTFS" : "NTFS";
    case FS_HPFS: return hidden ? "Hidden HPFS" : "HPFS";
    case FS_EXT2: return hidden ? "Hidden Linux Ext2" : "Linux Ext2";
    default: break;
    }
    for (const TypeName& t : kTypeNames)
        if (t.type == entry.type) return t.name;
    char text[16];
    std::snprintf(text, sizeof text, "Type %02x", entry.type);
    return text;
}
