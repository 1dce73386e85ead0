// Path lookup and file handles over a file's unnamed $DATA.
#include <cstring>
#include <new>
#include <vector>

#include "core/codepage.h"
#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_index.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

namespace {

// The path in UTF-16, terminated.
bool ToUtf16(const char* path, std::vector<char16_t>& out) {
    std::size_t n = std::strlen(path);
    try {
        // One unit for each byte of the path plus a terminator, all zero to start with.
        out.assign(n + 1, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    cpcvt(CP_KX_UCS2, out.data(), CP_KX_ANSI, path, static_cast<u32>(2 * (n + 1)));
    out[n] = 0;
    return true;
}

}  // namespace

int NTFS_VOLUME::FindFile(const char* path, u32* record, u32* parent) {
    *record = *parent = 0;
    std::vector<char16_t> p;
    if (!ToUtf16(path, p)) return KX_ERR_NO_MEMORY;
    return FindFile16(p.data(), record, parent);
}

// Walks down from the root, one component at a time, each entry found becoming the next directory
// to search. For \a\b.txt, *parent ends as the record of a and *record as that of b.txt. When a
// component is missing, *record stays 0 and *parent is the directory that was searched.
int NTFS_VOLUME::FindFile16(const char16_t* path, u32* record, u32* parent) {
    *record = *parent = 0;
    if (!(state & NV_INIT)) return NTFS_NOT_INIT;
    u32 n = ntfsStrLen16(path);
    if (n == 1 && path[0] == u'\\') {
        *record = *parent = FRS_ROOT;
        return KX_OK;
    }
    // A leading backslash is optional, while a trailing one is refused.
    if (n && path[0] == u'\\') ++path, --n;
    if (n && path[n - 1] == u'\\') return NTFS_PATH_INVALID;
    u32 current = FRS_ROOT;
    *parent = FRS_ROOT;
    const char16_t* item = path;
    for (;;) {
        const char16_t* stop = item;
        while (*stop && *stop != u'\\') ++stop;
        u32 length = static_cast<u32>(stop - item);
        // An empty component, from an empty path or two backslashes in a row, is refused. The
        // upper limit keeps the name within its 510 bytes.
        if (!length || length > 255) return length ? NTFS_PATH_INVALID : NTFS_PATH_INVALID;
        u8 name[510];
        for (u32 i = 0; i < length; ++i) kxPutLe16(name + 2 * i, item[i]);
        NTFS_FRS* dir = nullptr;
        NTFS_INDEX* index = nullptr;
        int r = OpenFrs(current, FRS_MODE_IN_USE, &dir);
        if (r == KX_OK) r = dir->OpenIndex(INDEX_MODE_OPEN, &index);
        u8* entry = nullptr;
        if (r == KX_OK) r = index->FindEntry(length, name, &entry);
        // Read before the index is closed and deleted, since entry points to data obtained through
        // it.
        u64 reference = entry ? ntfsGetLe64(entry + IE_REFERENCE) : 0;
        if (dir) dir->CloseIndex(&index);
        delete index;
        CloseFrs(&dir);
        if (r) return r;
        if (!entry) return NTFS_FILE_NOT_FOUND;
        // Record numbers are held in 32 bits here, so a reference using bits 32 to 47 counts as
        // not found. The sequence number above them is ignored.
        if ((reference >> 32) & 0xFFFF) return NTFS_FILE_NOT_FOUND;
        u32 next = static_cast<u32>(reference);
        if (!*stop) {
            *record = next;
            return KX_OK;
        }
        *parent = current = next;
        item = stop + 1;
    }
}

int NTFS_VOLUME::OpenFile(const char* path, NTFS_FILE_TAG** out) {
    *out = nullptr;
    std::size_t n = path ? std::strlen(path) : 0;
    // The trailing backslash test also keeps the root itself from being opened as a file.
    if (!n || path[n - 1] == '\\') return NTFS_PATH_INVALID;
    u32 record = 0, parent = 0;
    if (int r = FindFile(path, &record, &parent)) return r;
    NTFS_FILE_TAG* f = new (std::nothrow) NTFS_FILE_TAG;
    if (!f) return KX_ERR_NO_MEMORY;
    if (int r = OpenFrsAndAttribute(record, AT_DATA, 0, nullptr, &f->frs, &f->data)) {
        delete f;
        return r;
    }
    *out = f;
    return KX_OK;
}

// Writes the file's record if the handle changed it, so a Write that succeeded can still fail
// here. The handle is freed in either case, and the write's error outranks the close's.
int NTFS_VOLUME::CloseFile(NTFS_FILE_TAG* file) {
    if (!file) return KX_ERR_BAD_ARGUMENT;
    int w = (file->flags & NTFS_FILE_CHANGED) && file->frs ? file->frs->Write() : KX_OK;
    int c = CloseFrsAndAttribute(&file->frs, &file->data);
    delete file;
    return w ? w : c;
}

int NTFS_VOLUME::Read(NTFS_FILE_TAG* file, void* buffer, u32 length) {
    if (!file || !file->data) return NTFS_NOT_OPEN;
    int r = file->data->ReadData(file->position, buffer, length);
    // A failed read leaves the position where it was.
    if (r == KX_OK) file->position += length;
    return r;
}

int NTFS_VOLUME::Seek(NTFS_FILE_TAG* file, u32 position) {
    if (!file || !file->data) return NTFS_NOT_OPEN;
    // A position past the end is accepted; a later Write fills the gap with zeros.
    file->position = position;
    return KX_OK;
}

u32 NTFS_VOLUME::GetFileSize(NTFS_FILE_TAG* file) {
    u64 size = file && file->data ? file->data->GetDataSize() : 0;
    // A size with its top bit set is reported as 0, and one too large for 32 bits as 0xFFFFFFFF.
    if (static_cast<s64>(size) < 0) return 0;
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(size);
}

int NTFS_VOLUME::SetFileSize(NTFS_FILE_TAG* file, u32 size) {
    if (!file || !file->data) return NTFS_NOT_OPEN;
    u64 allocated = file->data->GetAllocatedLength();
    if (static_cast<s64>(allocated) < 0) return NTFS_UNKNOWN_MEDIA;
    // This call only moves the size within the space already allocated; growing beyond that is
    // left to Write.
    if (size > allocated) return NTFS_AT_EOF;
    NTFS_ATTRIBUTE* a = file->data;
    int r;
    if (a->IsNonResident()) {
        u64 init = a->GetInitializedSize();
        // The initialized size may not exceed the new size: 3000 initialized bytes cut to 2000
        // become 2000, but 1000 stay 1000.
        r = a->SetAttributeSize(size, allocated, init < size ? init : size, 0, 1);
    } else {
        u32 old = 0;
        u8* v = a->GetResidentAttrData(&old);
        std::vector<u8> copy(v, v + old);
        r = a->ChangeResidentValue(old, size, copy.data());
        if (!r) r = a->SetAttributeSize(size, NTFS_SIZE_DEFAULT, NTFS_SIZE_DEFAULT, 0, 1);
    }
    if (!r) file->flags |= NTFS_FILE_CHANGED;
    return r;
}

int NTFS_VOLUME::Write(NTFS_FILE_TAG* file, const void* data, u32 length) {
    if (!file || !file->data) return NTFS_NOT_OPEN;
    NTFS_ATTRIBUTE* a = file->data;
    u64 end = u64{file->position} + length;
    // The position is kept in 32 bits, so the end of the write must fit there too.
    if (end > 0xFFFFFFFFull) return NTFS_SEEK_ERROR;
    int r = KX_OK;
    if (a->IsNonResident()) {
        u64 allocated = a->GetAllocatedLength();
        if (allocated < end) {
            // Only the shortfall is requested: with 1024 bytes allocated and an end of 1500,
            // clusters for 476 bytes.
            if ((r = a->AddClusts(SizeInClusts(end - allocated)))) return r;
            if ((r = WriteVolumeBitmap())) return r;
        }
        // A write past the end of file moves the end, inside the last cluster too.
        u64 size = a->GetDataSize();
        if (end > size) {
            // Bytes between the initialized size and the position are zeroed first, or old cluster
            // contents would show as file data. With 1000 initialized and a position of 1500, 500
            // zeros go in at 1000.
            u64 init = a->GetInitializedSize();
            if (init < file->position && (r = a->WriteData(init, std::vector<u8>(file->position - init).data(),
                                                          static_cast<u32>(file->position - init))))
                return r;
            if ((r = a->SetAttributeSize(end, a->GetAllocatedLength(), end, 1, 1))) return r;
        }
        if ((r = a->WriteData(file->position, data, length))) return r;
    } else {
        u32 old = 0;
        u8* v = a->GetResidentAttrData(&old);
        u32 free = frsSize - file->frs->BytesInUse();
        // Sized for the longer of old value and new end, with zeros in any gap: 200 old bytes and
        // 50 written at 300 give 350, of which 200 to 299 are zero.
        std::vector<u8> value(end > old ? end : old, 0);
        std::memcpy(value.data(), v, old);
        std::memcpy(value.data() + file->position, data, length);
        // The old value's room counts as available along with the free bytes. With 200 old and 100
        // free, an end of 290 rounds to 296 and stays, while 297 rounds to 304 and moves out.
        if (ntfsRound8(static_cast<u32>(end)) < old + free) {
            u32 newLength = static_cast<u32>(end > old ? end : old);
            if ((r = a->ChangeResidentValue(old, newLength, value.data()))) return r;
            if ((r = a->SetAttributeSize(newLength, NTFS_SIZE_DEFAULT, NTFS_SIZE_DEFAULT, 0, 1))) return r;
        } else {
            // The value moves out of the record into clusters.
            NTFS_FRS* frs = file->frs;
            // The contents are already in value, so the resident attribute can go before the
            // nonresident one takes its place in file->data.
            if ((r = frs->RemoveResidentAttr(&file->data))) return r;
            if ((r = frs->OpenAttribute(FORM_NONRESIDENT, AT_DATA, 0, nullptr, -1, 1, &file->data))) return r;
            a = file->data;
            u64 size = value.size();
            if ((r = a->AddClusts(SizeInClusts(size)))) return r;
            // The clusters must be added before this, because the allocated length passed here
            // comes from them.
            if ((r = a->SetAttributeSize(size, a->GetAllocatedLength(), size, 1, 1))) return r;
            if ((r = WriteVolumeBitmap())) return r;
            if ((r = a->WriteData(0, value.data(), static_cast<u32>(size)))) return r;
        }
    }
    // Reached only when every step succeeded, so a failed write does not move the position.
    file->position = static_cast<u32>(end);
    file->flags |= NTFS_FILE_CHANGED;
    return KX_OK;
}
