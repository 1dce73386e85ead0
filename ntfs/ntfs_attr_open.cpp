// Opening an attribute: in the base record, or through the attribute list
// in an extension record.
#include <cstring>
#include <new>

#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

// Binds an attribute object to one attribute of a file record and releases it again. Init either
// creates the attribute or searches for it, first among the headers in the record, then through
// the attribute list, which can lead to a header in an extension record. Outside raw mode it then
// decodes the runs of a non-resident attribute and registers the object with the record. Header
// pointers lead either into the record's own image or into a buffer this object owns, and the
// flags tell which. UnInit commits pending runs before Fail, the shared cleanup, frees the buffers
// and clears the state.
NTFS_ATTRIBUTE::~NTFS_ATTRIBUTE() { UnInit(); }

NTFS_VOLUME* NTFS_ATTRIBUTE::Vol() const { return frs ? frs->volume : nullptr; }

u32 NTFS_ATTRIBUTE::Type() const { return header ? kxGetLe32(header) : 0; }

// Keeps the header pointer valid when bytes in the record's image shift by delta from position
// onward. A header in front of position stays put, and one in a separately loaded extension image
// is not affected by moves in this record.
void NTFS_ATTRIBUTE::MoveHeader(u8* position, s32 delta) {
    if (!header || !frs || headerImage != frs->Image() || header < position) return;
    header += delta;
}

void NTFS_ATTRIBUTE::SetAttrHdrDirty() {
    flags |= NA_HEADER_CHANGED;
    frs->MarkChanged();
}

void NTFS_ATTRIBUTE::SetAttrRunsDirty() {
    flags |= NA_RUNS_CHANGED;
    // Only a header outside the record's own image, or a loaded extension, marks the record here;
    // otherwise the flag alone records the change, which UnInit passes on through CommitRunList.
    if (flags & (NA_OWNED_HEADER | NA_EXTENSION)) frs->MarkChanged();
}

// A negative nameLength accepts any name, while 0 asks for the unnamed attribute; a negative
// instance accepts any instance. The first match in record order wins, and the object's header
// fields change only on a match.
int NTFS_ATTRIBUTE::FindHeader(u32 type, int nameLength, const void* name, int instance) {
    u8* h = nullptr;
    int r = frs->GetFirstAttr(&h);
    for (; r == KX_OK && kxGetLe32(h) != ATTR_END; r = frs->GetNextAttr(&h)) {
        if (kxGetLe32(h) != type) continue;
        if (nameLength >= 0 && ntfsCstrcmp(ntfsAttrNameLength(h), ntfsAttrName(h), static_cast<u32>(nameLength),
                                           name) != 0)
            continue;
        if (instance >= 0 && kxGetLe16(h + AH_INSTANCE) != instance) continue;
        // A non-resident header with a lowest VCN above 0 is a continuation extent, not the start
        // of the attribute, so it is passed over unless the record is open raw.
        if (h[AH_NONRESIDENT] && ntfsGetLe64(h + AH_LOWEST_VCN) != 0 && !(frs->flags & NF_RAW)) continue;
        header = h;
        headerImage = frs->Image();
        headerRecord = frs->number;
        return KX_OK;
    }
    return r == KX_OK ? NTFS_ATTR_MISSING : r;
}

int NTFS_ATTRIBUTE::Init(NTFS_FRS* record, u32 form, u32 type, int nameLength, const void* name, int instance,
                         u32 create) {
    // An object may be reused: an attribute still open is committed and released first, and a
    // failure there stops the new open.
    if (flags & NA_OPEN)
        if (int r = UnInit()) return r;
    if (!record || !(record->flags & NF_INIT) || !(record->flags & NF_VALID)) return NTFS_NOT_INIT;
    frs = record;
    int r = KX_OK;
    if (create) {
        u32 n = nameLength > 0 ? static_cast<u32>(nameLength) : 0;
        u8* h = nullptr;
        if (form & FORM_NONRESIDENT) r = frs->AddNonresidentAttr(type, n, name, &h);
        else r = frs->AddResidentAttr(type, n, name, frs->residentLength, frs->residentData, &h);
        // The staged resident value serves one creation. It is cleared before the result is
        // tested, so that a failed creation does not leave it for the next attribute.
        frs->SetResidentData(0, nullptr);
        if (r) return Fail(r);
        header = h;
        headerImage = frs->Image();
        headerRecord = frs->number;
        // A record with an attribute list names every attribute in it; the
        // list's growth moves the new header, which is found again.
        if ((frs->flags & NF_LIST_LOADED) && type != AT_ATTRIBUTE_LIST) {
            // The instance number is read before the list grows, because h may be stale
            // afterwards; it then picks out exactly the new header even among attributes of the
            // same type and name.
            u16 newInstance = kxGetLe16(h + AH_INSTANCE);
            r = frs->AddAttributeListEntry(frs->number, type, n, name, 0, newInstance, frs->Sequence());
            if (!r) r = FindHeader(type, static_cast<int>(n), name, newInstance);
            if (r) return Fail(r);
        }
    } else {
        r = FindHeader(type, nameLength, name, instance);
        // The list is consulted only after the record itself has no match. The search asks for
        // lowest VCN 0, the first extent, and GetExternalFrs then sets the header.
        if (r == NTFS_ATTR_MISSING && !(frs->flags & NF_RAW) && (frs->flags & NF_LIST_LOADED)) {
            u8* entry = nullptr;
            r = frs->FindAttrListEntry(type, nameLength, name, instance, 0, &entry);
            if (r == KX_OK) r = GetExternalFrs(entry);
        }
        if (r) return Fail(r);
    }
    bool nonResident = header[AH_NONRESIDENT] != 0;
    // Bit 0 of form is the wanted residency, 1 for non-resident, so it can be compared directly
    // with the header's state; FORM_EITHER skips the test.
    if ((form & 3) != FORM_EITHER && (form & 1) != (nonResident ? 1u : 0u))
        return Fail(form & 1 ? NTFS_MUST_BE_NONRESIDENT : NTFS_MUST_BE_RESIDENT);
    if (nonResident) flags |= NA_NONRESIDENT;
    flags |= NA_OPEN;
    if (!(frs->flags & NF_RAW)) {
        // $MFT's extension records are read through its data attribute while
        // that attribute's runs are being built.
        NTFS_VOLUME* vol = Vol();
        bool mft = nonResident && IsMftData() && !vol->mftData;
        // Set before BuildRunList, since reading an extension record already needs this attribute;
        // on failure the pointer is taken back below, as this object is then no longer usable.
        if (mft) vol->mftData = this;
        if (nonResident) r = BuildRunList();
        if (!r) r = frs->RegisterAttribute(this);
        if (r) {
            if (mft) vol->mftData = nullptr;
            return Fail(r);
        }
    }
    signature = ATTR_SIGNATURE;
    return KX_OK;
}

// Returns r unchanged so that callers can clean up and report in one statement. The header image
// is freed only when owned, since otherwise it is the record's own buffer.
int NTFS_ATTRIBUTE::Fail(int r) {
    ntfsDestroyList(&runs);
    if (flags & NA_OWNED_HEADER) delete[] headerImage;
    delete[] extensionImage;
    headerImage = extensionImage = header = extHeader = nullptr;
    flags = 0;
    frs = nullptr;
    return r;
}

int NTFS_ATTRIBUTE::UnInit() {
    if (!frs) return KX_OK;
    // A commit error is reported, but the object is released all the same, so the caller cannot
    // retry the commit on it.
    int r = (flags & NA_OPEN) ? CommitRunList() : KX_OK;
    frs->UnregisterAttribute(this);
    signature = 0;
    Fail(0);
    return r;
}

// Reads the extension record an attribute-list entry names; it must belong
// to this record, with the entry's sequence number.
int NTFS_ATTRIBUTE::LoadExtension(const u8* entry, u8** image, u8** found) {
    NTFS_VOLUME* vol = Vol();
    u64 segment = ntfsGetLe64(entry + AL_SEGMENT);
    u32 number = static_cast<u32>(segment);
    // A file reference holds the record number in its low 48 bits and the sequence number in the
    // top 16. Record numbers are kept in 32 bits here, so bits 32 to 47 must be zero:
    // 0x0003000000000028 is record 40 with sequence 3.
    if ((segment >> 32) & 0xFFFF) return NTFS_EXT_MISMATCH;
    // A buffer passed in is reused and overwritten. One allocated here stays in *image even when a
    // later step fails, and the caller has to free it.
    if (!*image) {
        *image = new (std::nothrow) u8[vol->frsSize];
        if (!*image) return KX_ERR_NO_MEMORY;
    }
    int r = vol->ReadFrs(number, *image, 1);
    if (r == KX_OK && kxGetLe16(*image + FRS_SEQUENCE) != static_cast<u16>(segment >> 48)) r = NTFS_EXT_MISMATCH;
    if (r == KX_OK) r = frs->TestFrs(*image, 1, 0);
    if (r == KX_OK) r = frs->FindExtAttrHdr(*image, entry, found);
    return r;
}

int NTFS_ATTRIBUTE::GetExternalFrs(const u8* entry) {
    u64 segment = ntfsGetLe64(entry + AL_SEGMENT);
    u32 number = static_cast<u32>(segment);
    if (number == frs->number) {
        u8* h = nullptr;
        if (int r = frs->FindExtAttrHdr(frs->Image(), entry, &h)) return r;
        if (!header) {
            header = h;
            headerImage = frs->Image();
            headerRecord = frs->number;
        }
        return KX_OK;
    }
    // The wanted record may already be held, as the home of the main header or as the current
    // extension; reading it again would discard changes made in memory.
    if ((flags & NA_OWNED_HEADER) && headerRecord == number) return KX_OK;
    if ((flags & NA_EXTENSION) && extensionRecord == number) return KX_OK;
    u8* img = (flags & NA_EXTENSION) ? extensionImage : nullptr;
    u8* h = nullptr;
    int r = LoadExtension(entry, &img, &h);
    if (r) {
        if (img != extensionImage) delete[] img;
        else {
            // The reused buffer may have been partly overwritten by the failed read, so the
            // earlier extension cannot be kept either.
            delete[] extensionImage;
            extensionImage = nullptr;
            flags &= ~NA_EXTENSION;
        }
        return r;
    }
    // A record goes into the extension slot when a main header is already held or when the entry
    // describes a later extent; otherwise its header becomes the main one.
    if (header || (h[AH_NONRESIDENT] && ntfsGetLe64(entry + AL_LOWEST_VCN) != 0)) {
        extensionImage = img;
        extHeader = h;
        extensionRecord = number;
        flags |= NA_EXTENSION;
    } else {
        header = h;
        headerImage = img;
        headerRecord = number;
        flags |= NA_OWNED_HEADER;
        // The buffer has changed roles, so the extension slot must let go of it; with both
        // pointers set, Fail would delete it twice.
        if (extensionImage == img) extensionImage = nullptr, flags &= ~NA_EXTENSION;
    }
    return KX_OK;
}
