/*
 * Carries the engine's file calls over to the small file system built into FAT_VOLUME.
 * KxFatFileRegister hands kxFileOpen's side a maker for these objects. Open gets a volume through
 * OpenVolume, then a FAT_FILE from it, and the File* overrides pass that handle on, so they need a
 * successful Open first.
 */
#include "fat/kxfat_file.h"

#include "core/kxdebug.h"
#include "fat/fat_volume.h"

namespace {

unsigned long ul(u64 v) { return static_cast<unsigned long>(v); }

FILE_BASE* NewKxFatFile() { return new KXFAT_FILE; }

}  // namespace

int KxFatFileRegister() {
    kxSetFatFileMaker(NewKxFatFile);
    return 1;
}

// Close has to run here: once the base destructor runs, virtual calls no longer reach this class's
// CloseFile.
KXFAT_FILE::~KXFAT_FILE() { Close(); }

FAT_VOLUME* KXFAT_FILE::Fat() const { return static_cast<FAT_VOLUME*>(volume); }
// Gives null for a mounted volume of another kind, which keeps the unchecked cast in Fat() valid.
VOLUME_BASE* KXFAT_FILE::AsMine(VOLUME_BASE* mounted) const { return dynamic_cast<FAT_VOLUME*>(mounted); }
VOLUME_BASE* KXFAT_FILE::NewVolume(partition_info_tag* p) const { return new FAT_VOLUME(p); }

int KXFAT_FILE::OpenPath(const char* path) {
    // Whatever the cause, a failure reaches the caller as KX_ERR_FILE_OPEN.
    int r = Fat()->OpenFile(path, &file, 0);
    return r == KX_OK ? KX_OK : static_cast<int>(KX_ERR_FILE_OPEN);
}

int KXFAT_FILE::Open() {
    if (mode & KXF_MODE_TEXT) return KX_ERR_BAD_ARGUMENT;
    if (int r = OpenVolume()) return r;
    const char* path = VolumePath();
    if (*path == '\\') ++path;
    // The two flags are masked out so that the switch compares the bare access mode.
    u32 how = mode & 0xFF & ~(KXF_MODE_ENGINE_IO | KXF_MODE_NO_OPEN);
    int r = KX_OK;
    switch (how) {
        case KXF_MODE_READ:
            r = OpenPath(path);
            status = KXF_STATUS_READ_ONLY | KXF_STATUS_BINARY;
            break;
        case KXF_MODE_READWRITE:
            r = OpenPath(path);
            status = KXF_STATUS_READ_WRITE | KXF_STATUS_BINARY;
            break;
        case KXF_MODE_APPEND:
            r = OpenPath(path);
            // A handle that cannot be placed at the end of the file is dropped, so HasFile()
            // answers false afterwards.
            if (r == KX_OK && Fat()->Seek(file, file->entry.GetSize()) != KX_OK) {
                delete file;
                file = nullptr;
                r = KX_ERR_FILE_OPEN;
            }
            position = file ? file->pos : 0;
            status = KXF_STATUS_READ_WRITE | KXF_STATUS_BINARY;
            break;
        case KXF_MODE_CREATE_NEW:
        case KXF_MODE_CREATE: {
            int c = Fat()->FileCreate(path, FAT_ATTR_ARCHIVE);
            // Only KXF_MODE_CREATE_NEW treats an existing file as an error; KXF_MODE_CREATE goes
            // on to open it.
            if (c == static_cast<int>(KX_ERR_FILE_EXISTS) && how == KXF_MODE_CREATE_NEW) return c;
            if (c != KX_OK && c != static_cast<int>(KX_ERR_FILE_EXISTS)) {
                dprintf("KXFAT_FILE::Open: ERROR! FileCreate failed. Flag == %lu, kxRet == %lu\n", ul(how), ul(c));
                return KX_ERR_FILE_OPEN;
            }
            // An existing file keeps its contents and length.
            r = OpenPath(path);
            status = KXF_STATUS_READ_WRITE | KXF_STATUS_BINARY;
            break;
        }
        default: return KX_ERR_BAD_ARGUMENT;
    }
    // The cases set status before their result is known, so a failed open clears it here.
    if (r != KX_OK) status = 0;
    return r;
}

int KXFAT_FILE::FileRead(void* buf, u32 len) { return Fat()->Read(file, buf, len); }
int KXFAT_FILE::FileWrite(const void* buf, u32 len) { return Fat()->Write(file, buf, len); }
int KXFAT_FILE::FileSeek(u32 p) { return Fat()->Seek(file, p); }
u64 KXFAT_FILE::FilePosition() const { return file->pos; }
u64 KXFAT_FILE::FileSize() const { return file->entry.GetSize(); }
int KXFAT_FILE::FileSetSize(u32 size) { return Fat()->SetFileSize(file, size); }

bool KXFAT_FILE::CloseFile() {
    delete file;
    // Nulling the pointer makes a repeated close harmless.
    file = nullptr;
    return true;
}
