// The debug listing of a disk-registry blob.
#include <cstdio>
#include <string>

#include "core/kxdebug.h"
#include "engine/diskregistry.h"

namespace {

// Labels are padded with dots to this column; the value follows a blank.
constexpr std::size_t kValueColumn = 38;

// Indent and label share the column: "  Signature" has 11 characters and gets 27 dots, so values
// line up at differing indents.
void Text(const char* indent, const char* label, const char* value) {
    std::string line = std::string(indent) + label;
    // The sizes are unsigned, so without this test a label longer than the column would ask for a
    // huge number of dots.
    if (line.size() < kValueColumn) line.append(kValueColumn - line.size(), '.');
    dprintf("\n%s %s", line.c_str(), value);
}

// Takes the widest integer so that 16-bit counts and 64-bit offsets go the same way. The buffer
// has room for 20 decimal digits or 0x with 16 hex digits.
void Field(const char* indent, const char* label, unsigned long long v, bool hex = false) {
    char value[32];
    std::snprintf(value, sizeof value, hex ? "0x%llX" : "%llu", v);
    Text(indent, label, value);
}

const char* YesNo(u32 v) { return v ? "Yes" : "No"; }

// Serves partitions and components alike. An unknown number still gets a name, so the listing goes
// on with odd data.
const char* FtTypeName(u32 t) {
    switch (t) {
        case 0: return "Mirror";
        case 1: return "Stripe";
        case 2: return "Stripe with Parity";
        case 3: return "Volume Set";
        case 4: return "Not a Fault Tolerance Partition";
        case 5: return "Entire Disk";
        default: return "Unrecognized";
    }
}

// Shared by partition, component and member states, which use one numbering here.
const char* FtStateName(u32 s) {
    switch (s) {
        case 0: return "Healthy";
        case 1: return "Orphaned";
        case 2: return "Regenerating";
        case 3: return "Initializing";
        case 4: return "Synchronizing";
        default: return "Unrecognized";
    }
}

// Adds the offset unchecked; the caller must pass a blob whose parts and counts hold together.
template <class T>
const T* At(const _DISK_CONFIG_HEADER* blob, u32 offset) {
    return reinterpret_cast<const T*>(reinterpret_cast<const u8*>(blob) + offset);
}

void ShowPartition(const DISK_PARTITION& p) {
    const char* in = "      ";
    Text(in, "FT Type", FtTypeName(p.FtType));
    Text(in, "FT State", FtStateName(p.FtState));
    Field(in, "Starting Offset", p.StartingOffset);
    Field(in, "Length", p.Length);
    Field(in, "FtLength", p.FtLength);
    // A letter of 0 would end the string at once, so a blank is shown for a partition without one.
    char letter[2] = {static_cast<char>(p.DriveLetter ? p.DriveLetter : ' '), '\0'};
    Text(in, "Drive Letter", letter);
    Text(in, "Assign Drive Letter?", YesNo(p.AssignDriveLetter));
    Field(in, "Logical Number", p.LogicalNumber);
    // Group 0 is a real group, so the test is for the marker value and not for zero. The member
    // number is listed only with a group.
    if (p.FtGroup == FT_NO_GROUP) {
        Text(in, "Ft Group", "Not an FT Partition");
    } else {
        Field(in, "Ft Group", p.FtGroup);
        Field(in, "Ft Member", p.FtMember);
    }
    Text(in, "Modified?", YesNo(p.Modified));
}

void ShowDisks(const _DISK_CONFIG_HEADER* blob) {
    dprintf("\nGeneral Disk Information:");
    // An empty blob has no registry record at all, so the count must not be read; the heading
    // alone remains.
    if (blob->DiskInformationSize < sizeof(DISK_REGISTRY)) return;
    u32 at = blob->DiskInformationOffset;
    const auto* reg = At<DISK_REGISTRY>(blob, at);
    Field("", "Number of Disks", reg->NumberOfDisks);
    at += sizeof(DISK_REGISTRY);
    // Descriptions vary in length, so a disk is reached only by walking those before it. With
    // three partitions the first takes 8 + 3 * 52 = 164 bytes, and the second starts at 48 + 164 =
    // 212.
    for (u32 d = 0; d < reg->NumberOfDisks; ++d) {
        const auto* disk = At<DISK_DESCRIPTION>(blob, at);
        dprintf("\n\n Disk #%lu:", static_cast<unsigned long>(d));
        Field("  ", "Number Of Partitions", disk->NumberOfPartitions);
        Field("  ", "Signature", disk->Signature, true);
        at += sizeof(DISK_DESCRIPTION);
        for (u32 i = 0; i < disk->NumberOfPartitions; ++i, at += sizeof(DISK_PARTITION)) {
            // Partitions are numbered from 1, but disks from 0, like the indexes kept during a
            // rebuild.
            dprintf("\n    Partition #%lu:", static_cast<unsigned long>(i + 1));
            ShowPartition(*At<DISK_PARTITION>(blob, at));
        }
    }
}

void ShowFt(const _DISK_CONFIG_HEADER* blob) {
    // Also ends the listing for a blob without this part, whose size is 0.
    if (blob->FtInformationSize < sizeof(FT_REGISTRY)) return;
    dprintf("\n\nDisk Fault Tolerance Information:");
    u32 at = blob->FtInformationOffset;
    const auto* reg = At<FT_REGISTRY>(blob, at);
    Field("", "Number of FT Components", reg->NumberOfComponents);
    at += sizeof(FT_REGISTRY);
    for (u32 c = 0; c < reg->NumberOfComponents; ++c) {
        const auto* comp = At<FT_DESCRIPTION>(blob, at);
        dprintf("\n\n Component #%lu:", static_cast<unsigned long>(c + 1));
        Field("  ", "Number Of Members", comp->NumberOfMembers);
        Text("  ", "Type", FtTypeName(comp->Type));
        Text("  ", "State", FtStateName(comp->FtVolumeState));
        at += sizeof(FT_DESCRIPTION);
        for (u32 m = 0; m < comp->NumberOfMembers; ++m, at += sizeof(FT_MEMBER_DESCRIPTION)) {
            const auto* mem = At<FT_MEMBER_DESCRIPTION>(blob, at);
            dprintf("\n    Member #%lu:", static_cast<unsigned long>(m + 1));
            Text("      ", "FT State", FtStateName(mem->State));
            Field("      ", "Signature", mem->Signature, true);
            // Counted from the start of the blob. During a rebuild this field holds a sector for a
            // while, but FtToOffsets has turned it back before the write lists it.
            Field("      ", "Offset to Partition Information", mem->OffsetToPartitionInfo);
            Field("      ", "Logical Number", mem->LogicalNumber);
        }
    }
}

}  // namespace

// Runs after a successful read and a successful write, so the trace shows the value before and
// after a change.
void ntDiskInfoShow(const _DISK_CONFIG_HEADER* blob) {
    dprintf("\n\nntDiskInfoShow ...\n--------------\n");
    // Listing therefore touches the disks too. The result is dropped: a disk that cannot be read
    // does not stop the listing.
    for (disk_info_tag* di = diFirst; di; di = di->next) ntReadMbrDiskSignature(di);
    dprintf("\n\nDisk Registry Information Size........ %lu", static_cast<unsigned long>(ntDiskInfoLength(blob)));
    Field("", "Operating System Version", blob->Version);
    Field("", "Checksum", blob->CheckSum, true);
    Text("", "Dirty Shutdown?", YesNo(blob->DirtyShutdown));
    Field("", "Disk Info Offset", blob->DiskInformationOffset);
    Field("", "Disk Info Size", blob->DiskInformationSize);
    Field("", "FT Info Offset", blob->FtInformationOffset);
    Field("", "FT Info Size", blob->FtInformationSize);
    Field("", "FT Stripe Width", blob->FtStripeWidth);
    Field("", "FT Pool Size", blob->FtPoolSize);
    Field("", "Name Offset", blob->NameOffset);
    Field("", "Name Size", blob->NameSize);
    ShowDisks(blob);
    ShowFt(blob);
}
