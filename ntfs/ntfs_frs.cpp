// NTFS_FRS: life cycle, validation, the attribute walk and writing back.
#include "ntfs/ntfs_frs.h"

#include <cstring>
#include <new>

#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_index.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

// Keeps one file record in memory, checks it, walks its attributes and writes it back. Init makes
// or reads the image, has TestFrs validate it and registers the record with its volume; the
// walking functions rely on that validation and refuse to work without NF_VALID. Open attributes
// sit in a fixed set of slots and are shared by reference count, with headers that point into the
// image, so UpdateAttributes must follow when bytes in it move. Write commits their run lists
// before the record goes to disk, and UnInit tears down whatever is still open.
const u8* ntfsAttrName(const u8* h) { return h + kxGetLe16(h + AH_NAME_OFFSET); }

NTFS_FRS::~NTFS_FRS() {
    UnInit();
    delete[] image;
}

// Returns 0 when there is no image yet, unlike BytesInUse below, which needs one.
u16 NTFS_FRS::Sequence() const { return image ? kxGetLe16(image + FRS_SEQUENCE) : 0; }
u32 NTFS_FRS::BytesInUse() const { return kxGetLe32(image + FRS_BYTES_IN_USE); }
void NTFS_FRS::SetBytesInUse(u32 n) { kxPutLe32(image + FRS_BYTES_IN_USE, n); }

// Makes the object usable for one record and may be called again on the same object. On failure
// UnInit has already cleaned up, but the image buffer stays for the next try.
int NTFS_FRS::Init(NTFS_VOLUME* vol, u32 recordNumber, u32 mode) {
    if (flags & NF_INIT) UnInit();
    if (!vol || !vol->frsSize) return NTFS_NOT_INIT;
    // The buffer is reused as long as the volume's record size is unchanged.
    if (!image || imageSize != vol->frsSize) {
        delete[] image;
        imageSize = vol->frsSize;
        image = new (std::nothrow) u8[imageSize];
        if (!image) {
            imageSize = 0;
            return KX_ERR_NO_MEMORY;
        }
    }
    volume = vol;
    number = recordNumber;
    // Set this early because TestFrs refuses to run without NF_INIT.
    flags = NF_INIT;
    int r = KX_OK;
    // The low byte picks the mode; FRS_MODE_RAW is a separate flag tested further down.
    switch (mode & 0xFF) {
    case FRS_MODE_NEW:
        std::memset(image, 0, imageSize);
        InitFrs(image, 0);
        flags |= NF_VALID;
        break;
    case FRS_MODE_NEW_USED:
        std::memset(image, 0, imageSize);
        r = InitSystemFrs();
        if (!r) flags |= NF_VALID | NF_IN_USE;
        break;
    case FRS_MODE_READ:
    case FRS_MODE_IN_USE:
        std::memset(image, 0, imageSize);
        r = vol->ReadFrs(recordNumber, image, (mode & 0xFF) == FRS_MODE_IN_USE);
        // A record that reads well but lacks the magic still opens, only without NF_VALID: the
        // checks below are skipped, and walks and Write answer NTFS_NOT_INIT.
        if (r == KX_OK && kxGetLe32(image) == FRS_MAGIC) {
            flags |= NF_VALID;
            if (kxGetLe16(image + FRS_FLAGS) & FRS_IN_USE) flags |= NF_IN_USE;
        }
        break;
    default: r = NTFS_BAD_VALUE;
    }
    if (r == KX_OK && (flags & NF_VALID)) {
        if (ntfsIsExternalFrs(image)) {
            // An extension record opens only in raw mode, and then its attribute list is not
            // loaded.
            if (!(mode & FRS_MODE_RAW)) r = NTFS_EXTENSION_RECORD;
            else flags |= NF_RAW;
        }
        if (r == KX_OK) r = TestFrs(image, 0, (mode & FRS_MODE_RAW) ? 0 : 1);
    }
    if (r == KX_OK) r = vol->RegisterFrs(this);
    if (r) {
        UnInit();
        return r;
    }
    // Set only after registration, because UnInit takes it as the sign that the volume knows this
    // record.
    signature = FRS_SIGNATURE;
    refCount = 0;
    return KX_OK;
}

int NTFS_FRS::UnInit() {
    int first = KX_OK;
    for (NTFS_ATTRIBUTE*& a : attributes) {
        if (!a) continue;
        NTFS_ATTRIBUTE* attr = a;
        // The slot is emptied first, so nothing that walks the slots during the teardown meets the
        // dying attribute.
        a = nullptr;
        int r = attr->UnInit();
        delete attr;
        // The first error is reported, but the remaining attributes are torn down all the same.
        if (!first) first = r;
    }
    if (volume && signature == FRS_SIGNATURE) volume->UnregisterFrs(this);
    // The list value is freed only when it is a heap copy; otherwise it points into the image.
    if (flags & NF_LIST_OWNED) delete[] listValue;
    listHeader = listValue = nullptr;
    listLength = 0;
    flags = 0;
    signature = 0;
    delete runList;
    runList = nullptr;
    // Never written, the base still names them: they stay.
    released.clear();
    return first;
}

int NTFS_FRS::GetFirstAttr(u8** out) {
    if ((flags & (NF_INIT | NF_VALID)) != (NF_INIT | NF_VALID)) return NTFS_NOT_INIT;
    u32 first = kxGetLe16(image + FRS_FIRST_ATTR);
    if (!first || BytesInUse() > imageSize || first + 8 > imageSize) return NTFS_BAD_ATTR_POS;
    *out = image + first;
    return KX_OK;
}

// Lengths were bounded by TestFrs; a walk off the image still stops here.
int NTFS_FRS::GetNextAttr(u8** inout) {
    if ((flags & (NF_INIT | NF_VALID)) != (NF_INIT | NF_VALID)) return NTFS_NOT_INIT;
    u8* h = *inout;
    // The end mark counts as a position: a walk first lands on it, and only the step after that
    // gives NTFS_ATTR_MISSING.
    if (kxGetLe32(h) == ATTR_END) return NTFS_ATTR_MISSING;
    u32 length = kxGetLe32(h + AH_LENGTH);
    u32 at = static_cast<u32>(h - image);
    if (length < AH_RESIDENT_SIZE || at + length + 8 > imageSize) return NTFS_BAD_ATTR_POS;
    *inout = h + length;
    return KX_OK;
}

// Counts from 0. With n equal to the number of attributes it returns the end mark, which BuildRuns
// uses to stop.
int NTFS_FRS::GetNthAttr(u32 n, u8** out) {
    int r = GetFirstAttr(out);
    for (u32 i = 0; i < n && r == KX_OK; ++i) r = GetNextAttr(out);
    return r;
}

void NTFS_FRS::UpdateAttributes(u8* position, s32 delta) {
    for (NTFS_ATTRIBUTE* a : attributes)
        if (a) a->MoveHeader(position, delta);
    if (listHeader && listHeader >= position) {
        listHeader += delta;
        // A value inside the image moves along with its header; a heap copy stays where it is.
        if (listValue && !(flags & NF_LIST_OWNED)) listValue += delta;
    }
}

// Checks an image before anything trusts its offsets. The image may be this record's own or, with
// extension set, that of a record belonging to it, which must then name this one as its base. With
// loadList the attribute list is loaded as soon as the walk reaches it.
int NTFS_FRS::TestFrs(u8* img, int extension, int loadList) {
    if (!(flags & NF_INIT) || !img) return NTFS_NOT_INIT;
    if (loadList && !extension) {
        if (flags & NF_LIST_OWNED) delete[] listValue;
        listHeader = listValue = nullptr;
        listLength = 0;
        flags &= ~(NF_LIST_LOADED | NF_LIST_OWNED);
    }
    u32 size = imageSize;
    u32 inUse = kxGetLe32(img + FRS_BYTES_IN_USE);
    u32 usaWords = kxGetLe16(img + FRS_USA_COUNT);
    if (kxGetLe16(img + FRS_USA_OFFSET) != FRS_USA || inUse > size) return NTFS_BAD_ATTR_POS;
    u32 first = kxGetLe16(img + FRS_FIRST_ATTR);
    // The first attribute must begin exactly behind the update sequence array, rounded up to 8.
    if (!first || first != ntfsRound8(FRS_USA + 2 * usaWords)) return NTFS_BAD_ATTR_POS;
    u32 nextInstance = kxGetLe16(img + FRS_NEXT_INSTANCE);
    u32 lastType = 0;
    for (u32 at = first;;) {
        if (at + 8 > size || at + 4 > inUse) return NTFS_BAD_ATTR_POS;
        const u8* h = img + at;
        u32 type = kxGetLe32(h);
        if (type == ATTR_END) {
            if (inUse < at + 8) return NTFS_BAD_ATTR_POS;
            if (!extension) return KX_OK;
            u64 base = ntfsGetLe64(img + FRS_BASE);
            // A base reference has the record number in the low 32 bits, zero in the next 16 and
            // the sequence on top: base record 40 with sequence 3 is 0x0003000000000028.
            if (!base || (base >> 32) & 0xFFFF || static_cast<u32>(base) != number ||
                static_cast<u16>(base >> 48) != Sequence())
                return NTFS_EXT_MISMATCH;
            return KX_OK;
        }
        u32 length = kxGetLe32(h + AH_LENGTH);
        // The whole header, not only its start, lies in the bytes in use.
        if (at + 8 >= inUse || at + 8 >= size || length < AH_RESIDENT_SIZE || length % 8 ||
            at + length > inUse - 8)
            return NTFS_BAD_ATTR_POS;
        u8 form = h[AH_NONRESIDENT];
        if (form > 1) return NTFS_ATTR_FORM;
        // A name takes up its rounded size: 5 characters are 10 bytes and count as 16.
        u32 nameBytes = ntfsRound8(2u * h[AH_NAME_LENGTH]);
        u32 nameOffset = kxGetLe16(h + AH_NAME_OFFSET);
        if (h[AH_NAME_LENGTH] && nameOffset + 2u * h[AH_NAME_LENGTH] > length) return NTFS_BAD_ATTR_POS;
        if (form) {
            u32 pairs = kxGetLe16(h + AH_PAIRS_OFFSET);
            if (length < AH_NONRESIDENT_SIZE || pairs < nameBytes + AH_NONRESIDENT_SIZE ||
                (h[AH_NAME_LENGTH] && pairs < nameBytes + nameOffset) || pairs > length)
                return NTFS_BAD_ATTR_POS;
        } else {
            u32 valueOffset = kxGetLe16(h + AH_VALUE_OFFSET), valueLength = kxGetLe32(h + AH_VALUE_LENGTH);
            // A resident value has to start right behind the header and the rounded name. The sum
            // is done in 64 bits, as the value length comes straight from the image.
            if (valueOffset != nameBytes + AH_RESIDENT_SIZE ||
                u64{length} < u64{nameBytes} + ntfsRound8(valueLength) + AH_RESIDENT_SIZE)
                return NTFS_BAD_ATTR_POS;
            if (h[AH_NAME_LENGTH] && nameOffset < AH_RESIDENT_SIZE) return NTFS_BAD_ATTR_POS;
        }
        // Types must not decrease; several attributes of the same type may follow each other.
        if (type < lastType) return NTFS_ATTR_ORDER;
        lastType = type;
        // Instance numbers are handed out from this counter, so one at or above it could be given
        // out twice.
        if (kxGetLe16(h + AH_INSTANCE) >= nextInstance) return NTFS_INSTANCE_TOO_LARGE;
        if (type == AT_ATTRIBUTE_LIST) {
            if (extension) return NTFS_LIST_IN_EXTENSION;
            if (loadList) {
                listHeader = img + at;
                if (int r = GetAttributeList()) return r;
                flags |= NF_LIST_LOADED;
            }
        }
        at += length;
    }
}

// Stores the record with the run lists of its open attributes. If a commit or the write fails,
// NF_CHANGED stays set and ReleaseDeferred is not reached, so nothing is released while the old
// record on disk may still refer to it.
int NTFS_FRS::Write() {
    if (!(flags & NF_INIT) || !(flags & NF_VALID)) return NTFS_NOT_INIT;
    for (NTFS_ATTRIBUTE* a : attributes)
        if (a)
            if (int r = a->CommitRunList()) return r;
    if (int r = volume->WriteFrs(this, number, image)) return r;
    flags &= ~NF_CHANGED;
    return ReleaseDeferred();
}

int NTFS_FRS::RegisterAttribute(NTFS_ATTRIBUTE* attr) {
    for (NTFS_ATTRIBUTE*& slot : attributes)
        if (!slot) {
            slot = attr;
            return KX_OK;
        }
    return NTFS_NO_ATTR_SLOT;
}

void NTFS_FRS::UnregisterAttribute(NTFS_ATTRIBUTE* attr) {
    for (NTFS_ATTRIBUTE*& slot : attributes)
        if (slot == attr) slot = nullptr;
}

// Without create, an attribute that is already open is shared and its count raised, so two users
// see the same state. A negative name length or instance matches any. The form is not compared for
// an attribute found this way.
int NTFS_FRS::OpenAttribute(u32 form, u32 type, int nameLength, const void* name, int instance, int create,
                            NTFS_ATTRIBUTE** out) {
    *out = nullptr;
    if (!create)
        for (NTFS_ATTRIBUTE* a : attributes) {
            if (!a || a->Type() != type) continue;
            const u8* h = a->Header();
            if (nameLength >= 0 && (static_cast<int>(ntfsAttrNameLength(h)) != nameLength ||
                                    ntfsCstrcmp(static_cast<u32>(nameLength), name, ntfsAttrNameLength(h),
                                                ntfsAttrName(h)) != 0))
                continue;
            if (instance >= 0 && kxGetLe16(h + AH_INSTANCE) != instance) continue;
            ++a->refCount;
            *out = a;
            return KX_OK;
        }
    // Reached when nothing open matches, or always with create.
    NTFS_ATTRIBUTE* a = new (std::nothrow) NTFS_ATTRIBUTE;
    if (!a) return KX_ERR_NO_MEMORY;
    if (int r = a->Init(this, form, type, nameLength, name, instance, create ? 1 : 0)) {
        delete a;
        return r;
    }
    a->refCount = 1;
    *out = a;
    return KX_OK;
}

int NTFS_FRS::OpenAttributeByHeader(const u8* h, NTFS_ATTRIBUTE** out) {
    return OpenAttribute(FORM_EITHER, kxGetLe32(h), static_cast<int>(ntfsAttrNameLength(h)), ntfsAttrName(h),
                         kxGetLe16(h + AH_INSTANCE), 0, out);
}

// Takes the caller's pointer away whatever the result. Only the last reference tears the attribute
// down, and its error is then returned.
int NTFS_FRS::CloseAttribute(NTFS_ATTRIBUTE** attr) {
    if (!attr || !*attr) return KX_OK;
    NTFS_ATTRIBUTE* a = *attr;
    *attr = nullptr;
    if (a->signature != ATTR_SIGNATURE || a->refCount == 0) return KX_ERR_BAD_ARGUMENT;
    bool mine = false;
    for (NTFS_ATTRIBUTE* s : attributes) mine = mine || s == a;
    if (!mine) return KX_ERR_BAD_ARGUMENT;
    if (--a->refCount) return KX_OK;
    int r = a->UnInit();
    delete a;
    return r;
}

int NTFS_FRS::OpenIndex(u32 mode, NTFS_INDEX** out) {
    *out = new (std::nothrow) NTFS_INDEX;
    if (!*out) return KX_ERR_NO_MEMORY;
    // When Init fails the new object is still in *out, so the caller releases it through
    // CloseIndex.
    return (*out)->Init(this, mode);
}

int NTFS_FRS::CloseIndex(NTFS_INDEX** index) {
    if (!index || !*index) return KX_OK;
    // On failure the index is neither deleted nor cleared from the caller's pointer.
    if (int r = (*index)->UnInit()) return r;
    delete *index;
    *index = nullptr;
    return KX_OK;
}

// Every non-resident attribute by its own header (named ones too), first
// extents only, so a directory's or $BadClus's clusters are all collected;
// with an attribute list its entries name them, extension records included.
int NTFS_FRS::BuildRuns() {
    struct Key {
        u32 type;
        u32 nameLength;
        // Room for the longest name: the length is one byte, so at most 255 characters of two
        // bytes.
        u8 name[510];
        int instance;
    };
    // Opens one attribute and merges its runs into runList, creating the list from the first that
    // has any. The name in the key is a copy, so it does not depend on the header it came from.
    auto collect = [&](const Key& k) {
        NTFS_ATTRIBUTE* a = nullptr;
        int r = OpenAttribute(FORM_EITHER, k.type, static_cast<int>(k.nameLength), k.name, k.instance, 0, &a);
        if (r) return r;
        if (a->IsNonResident() && a->runs) {
            if (!runList) {
                runList = new (std::nothrow) NTFS_RUNLIST;
                r = runList ? runList->Init(a->runs) : KX_ERR_NO_MEMORY;
            } else {
                r = runList->AddRunList(a->runs, 4);
            }
        }
        int c = CloseAttribute(&a);
        return r ? r : c;
    };
    Key k{};
    if (flags & NF_LIST_LOADED) {
        u8* e = nullptr;
        int r = GetFirstAttrListEntry(&e);
        for (; r == KX_OK; r = GetNextAttrListEntry(&e)) {
            // Entries with a higher lowest VCN are further extents of an attribute already
            // collected.
            if (ntfsGetLe64(e + AL_LOWEST_VCN) != 0 || kxGetLe32(e + AL_TYPE) == AT_ATTRIBUTE_LIST) continue;
            k.type = kxGetLe32(e + AL_TYPE);
            k.nameLength = e[AL_NAME_LENGTH];
            std::memcpy(k.name, e + e[AL_NAME_OFFSET], 2 * k.nameLength);
            k.instance = -1;
            if (int c = collect(k)) return c;
        }
        // Running out of entries is the normal end of the walk.
        return r == NTFS_ATTR_MISSING ? KX_OK : r;
    }
    for (u32 n = 0;; ++n) {
        u8* h = nullptr;
        // Looked up anew by index each round, so no header pointer is held while collect opens and
        // closes attributes.
        int r = GetNthAttr(n, &h);
        if (r) return r;
        if (kxGetLe32(h) == ATTR_END) return KX_OK;
        if (!h[AH_NONRESIDENT] || ntfsGetLe64(h + AH_LOWEST_VCN) != 0) continue;
        k.type = kxGetLe32(h);
        k.nameLength = ntfsAttrNameLength(h);
        std::memcpy(k.name, ntfsAttrName(h), 2 * k.nameLength);
        k.instance = kxGetLe16(h + AH_INSTANCE);
        if ((r = collect(k))) return r;
    }
}

// Builds the list on first use and returns the cached one afterwards. Null can mean that building
// failed or that the record has no clusters; the caller cannot tell which. The runs stay owned by
// this record.
RUN_TAG* NTFS_FRS::GetRuns() {
    if (!runList && BuildRuns() != KX_OK) return nullptr;
    return runList ? runList->head : nullptr;
}
