/*
 * Presents a file on an NTFS partition through the FILE_BASE interface by passing each operation
 * to NTFS_VOLUME with the handle in `file`. KxNtfsFileRegister installs the factory that makes
 * these objects. A writable open also hands the volume's bitmap to safe_. CloseFile then shows
 * safe_ the bitmap as the writes left it, and AfterVolumeClosed commits, so the three steps have
 * to run in that order.
 */
#include "ntfs/kxntfs_file.h"

#include "core/kxdebug.h"
#include "ntfs/ntfs_volume.h"

namespace {

FILE_BASE* NewKxNtfsFile() { return new KXNTFS_FILE; }

}  // namespace

int KxNtfsFileRegister() {
    kxSetNtfsFileMaker(NewKxNtfsFile);
    return 1;
}

KXNTFS_FILE::~KXNTFS_FILE() { Close(); }

NTFS_VOLUME* KXNTFS_FILE::Ntfs() const { return static_cast<NTFS_VOLUME*>(volume); }
// The cast gives null for a mounted volume of another file system, so Ntfs() can use a static cast
// on what passes here.
VOLUME_BASE* KXNTFS_FILE::AsMine(VOLUME_BASE* mounted) const { return dynamic_cast<NTFS_VOLUME*>(mounted); }
VOLUME_BASE* KXNTFS_FILE::NewVolume(partition_info_tag* p) const { return new NTFS_VOLUME(p); }

int KXNTFS_FILE::Open() {
    if (mode & KXF_MODE_TEXT) return KX_ERR_BAD_ARGUMENT;
    if (int r = OpenVolume()) return r;
    // Both modifier bits are masked out so that the switch compares the bare access mode; any
    // other low bit left over ends in the default case.
    u32 how = mode & 0xFF & ~(KXF_MODE_ENGINE_IO | KXF_MODE_NO_OPEN);
    switch (how) {
        case KXF_MODE_READ: status = KXF_STATUS_READ_ONLY | KXF_STATUS_BINARY; break;
        case KXF_MODE_READWRITE:
        case KXF_MODE_APPEND:
        case KXF_MODE_CREATE_NEW:
        case KXF_MODE_CREATE: status = KXF_STATUS_READ_WRITE | KXF_STATUS_BINARY; break;
        default: return KX_ERR_BAD_ARGUMENT;
    }
    // The NTFS engine file neither creates, truncates nor positions at the end.
    if (Ntfs()->OpenFile(VolumePath(), &file) != KX_OK) {
        status = 0;
        return KX_ERR_FILE_CREATE;
    }
    position = 0;
    if (status & KXF_STATUS_READ_WRITE) {
        const NTFS_VOLUME* v = Ntfs();
        // A false Begin does not fail the open: the message is printed and the file stays
        // writable.
        if (v->volumeBitmap && !safe_.Begin(pi, *v->volumeBitmap, v->totalClusters, v->sectorsPerCluster))
            dprintf("\nKXNTFS_FILE::Open: %s is written under the change that holds its volume", VolumePath());
    }
    return KX_OK;
}

int KXNTFS_FILE::FileRead(void* buf, u32 len) { return Ntfs()->Read(file, buf, len); }
int KXNTFS_FILE::FileWrite(const void* buf, u32 len) { return Ntfs()->Write(file, buf, len); }
int KXNTFS_FILE::FileSeek(u32 p) { return Ntfs()->Seek(file, p); }
u64 KXNTFS_FILE::FilePosition() const { return file->position; }
u64 KXNTFS_FILE::FileSize() const { return Ntfs()->GetFileSize(file); }
int KXNTFS_FILE::FileSetSize(u32 size) { return Ntfs()->SetFileSize(file, size); }

bool KXNTFS_FILE::CloseFile() {
    int r = Ntfs() ? Ntfs()->CloseFile(file) : KX_ERR_BAD_ARGUMENT;
    // Clusters the file took without writing them hold no journal.
    if (safe_.Active() && Ntfs() && Ntfs()->volumeBitmap) safe_.NoteBitmapAfter(*Ntfs()->volumeBitmap);
    // The handle is dropped even when closing failed, so it cannot be used or closed twice.
    file = nullptr;
    return r == KX_OK;
}

int KXNTFS_FILE::AfterVolumeClosed() {
    // Without an active journal, as after a read-only open, there is nothing to commit and closing
    // succeeds.
    if (!safe_.Active()) return KX_OK;
    return safe_.Commit("KXNTFS_FILE") == KX_OK ? KX_OK : KX_ERR_FILE_CLOSE;
}
