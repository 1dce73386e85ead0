// The NT disk signature: the u32 at byte 440 of a disk's master boot record.
#include "core/kxdebug.h"
#include "core/kxle.h"
#include "core/kxmem.h"
#include "engine/diskregistry.h"

namespace {

unsigned long ul(u32 v) { return static_cast<unsigned long>(v); }

}  // namespace

// Returns 0 when there is no buffer, when the read fails and when the disk holds a zero signature.
// The flag is cleared first, so it ends up set only after a successful read of a nonzero value.
u32 ntReadMbrDiskSignature(disk_info_tag* di) {
    di->flags &= ~DI_HAS_SIGNATURE;
    u8* mbr = TempSectorBuf();
    if (!mbr) return 0;
    u32 signature = 0;
    if (phyRead(di, 0, mbr, 1) == KX_OK) {
        signature = kxGetLe32(mbr + PT_DISK_SIGNATURE_OFFSET);
        dprintf("\nntReadMbrDiskSignature ... (Physical Disk %lu, Signature 0x%X)", ul(di->diskNumber), signature);
        if (signature) di->flags |= DI_HAS_SIGNATURE;
    }
    ReleaseSectorBuf(&mbr);
    return signature;
}

// The sector is read, changed in four bytes and written back, so the boot code and the partition
// table around the signature survive. After a failed read nothing is written. DI_HAS_SIGNATURE is
// left as it was.
KXRESULT ntWriteMbrDiskSignature(disk_info_tag* di, u32 signature) {
    dprintf("\nntWriteMbrDiskSignature ...");
    u8* mbr = TempSectorBuf();
    if (!mbr) return KX_ERR_NO_MEMORY;
    KXRESULT r = phyRead(di, 0, mbr, 1);
    if (r != KX_OK) {
        dprintf("\nntWriteMbrDiskSignature: Error %lu reading the mbr.\n", ul(r));
    } else {
        kxPutLe32(mbr + PT_DISK_SIGNATURE_OFFSET, signature);
        r = phyWrite(di, 0, mbr, 1);
        if (r != KX_OK) dprintf("\nntWriteMbrDiskSignature: Error %lu writing the mbr.\n", ul(r));
    }
    ReleaseSectorBuf(&mbr);
    return r;
}
