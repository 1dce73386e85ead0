// Content checks of the reserved records during the check's second pass;
// they also build the record bitmap, the directory map, the second handle on
// $MFT, the version in effect and the two cluster bitmaps.
#include <cstring>
#include <new>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxerror.h"
#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs_check_state.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

namespace {

constexpr const char* kCheck = "NTFS Check";
constexpr u32 kRestartPage = 4096;

// A map of `bits` bits filled from the attribute's first bits / 8 bytes.
int ReadMap(NTFS_ATTRIBUTE* a, u32 bits, STATE_MAP** out) {
    STATE_MAP* m = new (std::nothrow) STATE_MAP;
    if (!m || m->Init(bits, 0)) {
        delete m;
        return KX_ERR_NO_MEMORY;
    }
    *out = m;
    // From here on the map belongs to the caller, even if a read fails: CheckBitmapFile deletes
    // the half-filled one. If the allocation or Init fails, *out is left untouched.
    std::vector<u8> bytes;
    // Reading in pieces of 64 KiB keeps the buffer small however large the map is. Byte 3 with its
    // bit 2 set becomes bit 26 of the map. A remainder of bits beyond a multiple of 8 would stay
    // clear.
    constexpr u32 kChunk = 64 * 1024;
    for (u32 at = 0; at < bits / 8; at += kChunk) {
        u32 n = bits / 8 - at < kChunk ? bits / 8 - at : kChunk;
        bytes.resize(n);
        if (int r = a->ReadData(at, bytes.data(), n)) return r;
        for (u32 i = 0; i < n; ++i)
            if (u8 b = bytes[i])
                for (u32 k = 0; k < 8; ++k)
                    if (b & (1u << k)) m->Set((at + i) * 8 + k);
    }
    return KX_OK;
}

}  // namespace

// The order of records matters: record 0 opens the mftDup that the comparison in record 1 needs,
// and record 3 sets the version that decides whether record 11 is checked. Throughout these
// methods a zero from Log means carry on, even after a finding. Where a failure must stop the
// check regardless, the failure's own code is returned in place of that zero.
int NtfsCheck::CheckReserved(u32 n, NTFS_FRS* frs) {
    switch (n) {
    case 0: return CheckMftBitmap(frs);
    case 1: return CheckMirror(frs);
    case 2: return CheckLogFile(frs);
    case 3: return CheckVolumeRecord(frs);
    case 4: return CheckAttrDef(frs);
    case 5: return CheckRootIndex(5, frs);
    case 6: return CheckBitmapFile(frs);
    case 7: return CheckBootFile(frs);
    case 8: return CheckBadClusFile(frs);
    case 10: return CheckUpcase(frs);
    case 11: return version > 2 ? CheckRootIndex(11, frs) : KX_OK;
    default: return KX_OK;
    }
}

// Builds what later steps lean on: the record bitmap, the directory map and the second handle on
// $MFT. The last two are made only if the bitmap has exactly the expected size. Without the
// handle, CheckMirror compares no contents.
int NtfsCheck::CheckMftBitmap(NTFS_FRS* frs) {
    dprintf("%s:     Checking MFT Bitmap size\n", kCheck);
    NTFS_ATTRIBUTE* bm = nullptr;
    if (int r = frs->OpenAttribute(FORM_NONRESIDENT, AT_BITMAP, 0, nullptr, -1, 0, &bm)) {
        ntchkTrace("F000001");
        int l = Log(r, KX_SEV_CRITICAL);
        return l ? l : r;
    }
    const u32 bits = vol->GetMftBitmapSize();
    recordBitmap = new (std::nothrow) STATE_MAP;
    if (!recordBitmap || recordBitmap->Init(bits, 0)) {
        frs->CloseAttribute(&bm);
        ntchkTrace("F000002");
        int l = Log(KX_ERR_NO_MEMORY, KX_SEV_CRITICAL);
        return l ? l : KX_ERR_NO_MEMORY;
    }
    const u64 have = bm->GetDataSize() * 8;
    int result = KX_OK;
    // ReadMap allocates a map of its own and overwrites the pointer, so the one made above must be
    // freed first or it would leak.
    if (have == bits) {
        delete recordBitmap;
        recordBitmap = nullptr;
        if (int r = ReadMap(bm, bits, &recordBitmap)) {
            frs->CloseAttribute(&bm);
            ntchkTrace("F000004");
            int l = Log(r, KX_SEV_CRITICAL);
            return l ? l : r;
        }
        dirMap = new (std::nothrow) STATE_MAP;
        if (!dirMap || dirMap->Init(bits, 1)) {
            frs->CloseAttribute(&bm);
            return KX_ERR_NO_MEMORY;
        }
        if (int r = vol->OpenFrsDup(frs, &mftDup)) {
            frs->CloseAttribute(&bm);
            ntchkTrace("F000005");
            int l = Log(r, KX_SEV_CRITICAL);
            return l ? l : r;
        }
    } else {
        ntchkTrace("F000003", have, bits);
        result = Log(1637, have > bits ? KX_SEV_CRITICAL : KX_SEV_ERROR);
    }
    if (int r = frs->CloseAttribute(&bm)) {
        ntchkTrace("F000006");
        if (!result) result = Log(r, KX_SEV_ERROR);
    }
    return result;
}

int NtfsCheck::CheckMirror(NTFS_FRS* frs) {
    dprintf("%s:     Checking size of MFT Mirror\n", kCheck);
    NTFS_ATTRIBUTE* mirror = nullptr;
    if (int r = frs->OpenAttribute(FORM_NONRESIDENT, AT_DATA, 0, nullptr, -1, 0, &mirror)) {
        ntchkTrace("F000101");
        return Log(r, KX_SEV_ERROR);
    }
    // The mirror holds the first four records, or one cluster if that is larger. With 1024-byte
    // records that makes 4096 bytes on 4096-byte clusters and 65536 bytes on 65536-byte ones.
    const u64 want = 4ull * vol->frsSize > vol->bytesPerCluster ? 4ull * vol->frsSize : vol->bytesPerCluster;
    int result = KX_OK;
    if (mirror->GetDataSize() != want) {
        ntchkTrace("F000102", mirror->GetDataSize(), want);
        result = Log(1621, KX_SEV_WARNING);
    } else if (mftDup) {
        dprintf("%s:     Comparing contents of MFT and MFT Mirror\n", kCheck);
        NTFS_ATTRIBUTE* mft = nullptr;
        const int opened = mftDup->OpenAttribute(FORM_NONRESIDENT, AT_DATA, 0, nullptr, -1, 0, &mft);
        if (opened) {
            ntchkTrace("F000103");
            result = Log(opened, KX_SEV_ERROR);
        } else {
            // The shared buffer is used as two halves, so it must hold at least two records: the
            // one from $MFT first, the mirror's behind it.
            u8* a = buffer.data();
            u8* b = a + vol->frsSize;
            for (u32 k = 0; k < 4 && !result; ++k) {
                dprintf("%s:   Checking MFT Mirror Entry %d\n", kCheck, static_cast<int>(k));
                // The breaks in this loop are needed because Log may return 0 after a finding, and
                // the loop condition alone would then go on to the next record.
                if (int r = mft->ReadData(u64{k} * vol->frsSize, a, vol->frsSize)) {
                    ntchkTrace("F000104", k);
                    result = Log(r, KX_SEV_ERROR);
                    break;
                }
                if (int r = mirror->ReadData(u64{k} * vol->frsSize, b, vol->frsSize)) {
                    ntchkTrace("F000105", k);
                    result = Log(r, KX_SEV_ERROR);
                    break;
                }
                if (std::memcmp(a, b, vol->frsSize) != 0) {
                    ntchkTrace("F000106", k);
                    result = Log(1602, KX_SEV_ERROR);
                    break;
                }
            }
            if (int r = mftDup->CloseAttribute(&mft)) {
                ntchkTrace("F000108");
                if (!result) result = Log(r, KX_SEV_ERROR);
            }
        }
    }
    if (int r = frs->CloseAttribute(&mirror)) {
        ntchkTrace("F000109");
        if (!result) result = Log(r, KX_SEV_ERROR);
    }
    return result;
}

// Judges the log by its size first and then by its two restart pages. Below 1048576 bytes the
// pages are not looked at; above 4194304 there is a warning, and they are still read if Log
// returns 0.
int NtfsCheck::CheckLogFile(NTFS_FRS* frs) {
    dprintf("%s:     Checking log file size\n", kCheck);
    NTFS_ATTRIBUTE* log = nullptr;
    if (int r = frs->OpenAttribute(FORM_NONRESIDENT, AT_DATA, 0, nullptr, -1, 0, &log)) {
        ntchkTrace("F000201");
        return Log(r, KX_SEV_ERROR);
    }
    const u64 size = log->GetDataSize();
    int result = KX_OK;
    if (size < 8192) {
        ntchkTrace("F000202", size);
        result = Log(1504, KX_SEV_ERROR);
    } else if (size < 1048576) {
        ntchkTrace("F000203", size);
        result = Log(1648, KX_SEV_WARNING);
    } else {
        if (size > 4194304) {
            ntchkTrace("F000204", size);
            result = Log(1649, KX_SEV_WARNING);
        }
        if (!result) {
            dprintf("%s:     Checking restart areas\n", kCheck);
            std::vector<u8> pages(2 * kRestartPage);
            bool read = true;
            for (u32 p = 0; p < 2 && read && !result; ++p) {
                int r = log->ReadRestartPage(p, pages.data() + p * kRestartPage);
                // A page without the restart signature is not logged. It switches off the field
                // checks below, for both pages.
                if (r == NTFS_BAD_RESTART_SIG) read = false;
                else if (r) {
                    ntchkTrace(p ? "F000206" : "F000205");
                    result = Log(r, KX_SEV_ERROR);
                    read = false;
                }
            }
            bool headers = true, areas = true, names = true;
            for (u32 p = 0; p < 2 && read; ++p) {
                const u8* pg = pages.data() + p * kRestartPage;
                u32 area = kxGetLe16(pg + 24);
                // The limits on area and clients also keep the later reads inside the page: with
                // both at most 255, the client record starts at 510 or lower and its name length
                // ends by byte 541. A page that fails is left at once, before those offsets are
                // used.
                if (kxGetLe16(pg + 4) != 30 || kxGetLe16(pg + 6) != 9 || kxGetLe32(pg + 16) != 4096 ||
                    kxGetLe32(pg + 20) != 4096 || area < 32 || area > 255 || kxGetLe16(pg + 28) != 1) {
                    headers = false;
                    continue;
                }
                u32 clients = kxGetLe16(pg + area + 22);
                if (clients < 40 || clients > 255) {
                    areas = false;
                    continue;
                }
                // The client record and its name must lie in the page.
                u32 client = area + clients;
                u32 nameBytes = kxGetLe32(pg + client + 28);
                // The range is tested before the name is read, and in 64 bits, so a huge nameBytes
                // cannot wrap round to a small sum. The name itself must be the four characters
                // NTFS, which is 8 bytes.
                if (client + 32 + u64{nameBytes} > kRestartPage ||
                    ntfsCstrcmp(nameBytes / 2, pg + client + 32, 4, u"NTFS") != 0)
                    names = false;
            }
            // The three findings share one code and differ in the trace tag. The name is reported
            // only if both pages passed the earlier tests, since a page that failed them was left
            // before its name was compared.
            if (read && !result && !headers) {
                ntchkTrace("F000207");
                result = Log(1511, KX_SEV_WARNING);
            }
            if (read && !result && !areas) {
                ntchkTrace("F000208");
                result = Log(1511, KX_SEV_WARNING);
            }
            if (read && !result && headers && areas && !names) {
                ntchkTrace("F000209");
                result = Log(1511, KX_SEV_WARNING);
            }
        }
    }
    if (int r = frs->CloseAttribute(&log)) {
        ntchkTrace("F000212");
        if (!result) result = Log(r, KX_SEV_ERROR);
    }
    return result;
}

// Prints the label and takes the version from the volume information. Trouble with the label is
// logged, but the version is still read unless Log asks to stop.
int NtfsCheck::CheckVolumeRecord(NTFS_FRS* frs) {
    dprintf("%s:     Checking label and version\n", kCheck);
    int result = KX_OK;
    NTFS_ATTRIBUTE* a = nullptr;
    if (int r = frs->OpenAttribute(FORM_RESIDENT, AT_VOLUME_NAME, 0, nullptr, -1, 0, &a)) {
        ntchkTrace("F000301");
        if ((result = Log(r, KX_SEV_ERROR))) return result;
    } else {
        u32 length = 0;
        const u8* v = a->GetResidentAttrData(&length);
        if (v && length) {
            std::vector<u16> name(length / 2);
            for (u32 i = 0; i < length / 2; ++i) name[i] = kxGetLe16(v + 2 * i);
            dprintf("                       Volume label [%s]\n", fmt_cstr(length / 2, name.data()));
        }
        frs->CloseAttribute(&a);
    }
    if (int r = frs->OpenAttribute(FORM_RESIDENT, AT_VOLUME_INFORMATION, 0, nullptr, -1, 0, &a)) {
        ntchkTrace("F000302");
        return Log(r, KX_SEV_ERROR);
    }
    u32 length = 0;
    const u8* v = a->GetResidentAttrData(&length);
    // The version bytes at 8 and 9 and the flag word at 10 need 12 bytes. A shorter value leaves
    // version and lastFull as they were.
    if (v && length >= 12) {
        version = v[8];
        lastFull = version > 2 ? 11 : 10;
        dprintf("                       NTFS Version: %d.%-2d\n", v[8], v[9]);
        dprintf("                       NTFS Flags: 0x%02X\n", kxGetLe16(v + 10));
    }
    if (int r = frs->CloseAttribute(&a)) {
        ntchkTrace("F000303");
        result = Log(r, KX_SEV_ERROR);
    }
    return result;
}

int NtfsCheck::CheckAttrDef(NTFS_FRS* frs) {
    dprintf("%s:      Checking attribute definition table size\n", kCheck);
    NTFS_ATTRIBUTE* a = nullptr;
    if (int r = frs->OpenAttribute(FORM_NONRESIDENT, AT_DATA, 0, nullptr, -1, 0, &a)) {
        ntchkTrace("F000401");
        return Log(r, KX_SEV_ERROR);
    }
    int result = KX_OK;
    // Only a lower limit is set, so a longer table passes.
    if (a->GetDataSize() < 2240) {
        ntchkTrace("F000402", a->GetDataSize());
        result = Log(1629, KX_SEV_ERROR, 4, AT_DATA);
    }
    if (int r = frs->CloseAttribute(&a)) {
        ntchkTrace("F000403");
        if (!result) result = Log(r, KX_SEV_ERROR);
    }
    return result;
}

// Serves the root directory and, on versions above 2, record 11. The tests are the same but for
// the file name test, and the lambda picks the trace tag that fits the record.
int NtfsCheck::CheckRootIndex(u32 n, NTFS_FRS* frs) {
    const bool root = n == 5;
    dprintf(root ? "%s:     Checking root index structure\n" : "%s:     Checking extended index structure\n", kCheck);
    auto tag = [root](const char* r5, const char* r11) { ntchkTrace(root ? r5 : r11); };
    int result = KX_OK;
    bool flagOk = (kxGetLe16(frs->Image() + FRS_FLAGS) & FRS_DIRECTORY) != 0;
    // The root must carry the directory attribute in its own $FILE_NAME as well. If that name
    // cannot be opened, the header flag alone decides and the failure is not logged here.
    if (flagOk && root) {
        NTFS_ATTRIBUTE* fn = nullptr;
        if (frs->OpenAttribute(FORM_RESIDENT, AT_FILE_NAME, 0, nullptr, -1, 0, &fn) == KX_OK) {
            u32 length = 0;
            const u8* v = fn->GetResidentAttrData(&length);
            flagOk = v && length >= FN_ATTRIBUTES + 4 && (kxGetLe32(v + FN_ATTRIBUTES) & FILE_ATTR_DIRECTORY);
            frs->CloseAttribute(&fn);
        }
    }
    if (!flagOk) {
        tag("F000501", "F001101");
        if ((result = Log(1623, KX_SEV_ERROR, n, AT_FILE_NAME))) return result;
    }
    NTFS_ATTRIBUTE* ir = nullptr;
    if (int r = frs->OpenAttribute(FORM_RESIDENT, AT_INDEX_ROOT, 4, u"$I30", -1, 0, &ir)) {
        tag("F000502", "F001102");
        return Log(r, KX_SEV_ERROR);
    }
    u32 length = 0;
    const u8* v = ir->GetResidentAttrData(&length);
    if (!v || length < 32) {
        tag("F000503", "F001103");
        result = Log(1624, KX_SEV_ERROR, n, AT_INDEX_ROOT);
    } else {
        const u32 blockBytes = kxGetLe32(v + IR_BYTES_PER_BUFFER);
        // Collation 1 means ordering by file name. IabPos turns a block's VCN into a byte
        // position, so the position for the cluster count of one block is the block size in bytes,
        // which the root must agree with.
        if (kxGetLe32(v + IR_COLLATION) != 1 || blockBytes != ir->IabPos(v[IR_CLUSTERS_PER_BUFFER])) {
            tag("F000505", "F001105");
            result = Log(1624, KX_SEV_ERROR, n, AT_INDEX_ROOT);
        }
        const u8* h = v + IR_HEADER;
        // Offsets count from the node header, so a first entry at 16 follows it directly. The root
        // node has to be full: its used and allocated sizes must be equal.
        if (!result && (kxGetLe32(h + IH_FIRST) != 16 || kxGetLe32(h + IH_IN_USE) != kxGetLe32(h + IH_ALLOCATED))) {
            tag("F000506", "F001107");
            result = Log(1624, KX_SEV_ERROR, n, AT_INDEX_ROOT);
        }
    }
    if (int r = frs->CloseAttribute(&ir)) {
        tag("F000507", "F001106");
        if (!result) result = Log(r, KX_SEV_ERROR);
    }
    return result;
}

// Builds the two cluster maps and counts the used clusters. If the size is wrong or the first run
// cannot be found, no maps are made here, and Pass5 does nothing when workBitmap is null.
int NtfsCheck::CheckBitmapFile(NTFS_FRS* frs) {
    dprintf("%s:     Checking size of volume bitmap\n", kCheck);
    NTFS_ATTRIBUTE* a = nullptr;
    if (int r = frs->OpenAttribute(FORM_NONRESIDENT, AT_DATA, 0, nullptr, -1, 0, &a)) {
        ntchkTrace("F000601");
        int l = Log(r, KX_SEV_CRITICAL);
        return l ? l : r;
    }
    const u64 bits64 = a->GetDataSize() * 8;
    // The expected size is the cluster count after rounding, so the file can hold bits past the
    // last cluster; Pass5 wants those set.
    const u32 expected = ntfsRound64(static_cast<u32>(vol->totalClusters));
    int result = KX_OK;
    bool make = true;
    if (bits64 != expected) {
        ntchkTrace("F000602", bits64, expected);
        result = Log(1631, bits64 < expected ? KX_SEV_CRITICAL : KX_SEV_ERROR, 6, AT_DATA);
        make = false;
    } else {
        u32 lcn = 0, left = 0, runLcn = 0, runLength = 0;
        RUN_TAG* node = nullptr;
        if (int r = a->GetRun(0, &lcn, &left, &runLcn, &runLength, &node)) {
            ntchkTrace("F000603");
            result = Log(r, KX_SEV_CRITICAL);
            make = false;
        } else {
            // The size of the whole bitmap in clusters is set against its first run. A longer run
            // cannot be right and always stops the check. A shorter one means that the bitmap lies
            // in pieces, which is only a warning: 256 clusters needed and a first run of 200 gives
            // that warning.
            const u32 needed = vol->SizeInClusts(bits64 / 8);
            if (needed < runLength) {
                ntchkTrace("F000604");
                frs->CloseAttribute(&a);
                int l = Log(1531, KX_SEV_CRITICAL);
                return l ? l : KX_ERR_CANCELLED;
            }
            dprintf("%s:     Checking contiguousness of volume bitmap\n", kCheck);
            if (needed != runLength) {
                ntchkTrace("F000605");
                result = Log(1632, KX_SEV_WARNING, 6, AT_DATA);
            }
        }
    }
    if (make && !result) {
        dprintf("%s:     Counting used clusters in volume bitmap\n", kCheck);
        const u32 bits = static_cast<u32>(bits64);
        // Both maps start from the same bytes but must be separate objects, because the ownership
        // passes change workBitmap as records claim their clusters and hand diskBitmap along
        // beside it.
        if (int r = ReadMap(a, bits, &diskBitmap)) {
            delete diskBitmap;
            diskBitmap = nullptr;
            ntchkTrace("F000606");
            result = Log(r, KX_SEV_CRITICAL);
        } else if ((r = ReadMap(a, bits, &workBitmap))) {
            delete workBitmap;
            workBitmap = nullptr;
            ntchkTrace("F000607");
            result = Log(r, KX_SEV_CRITICAL);
        }
        const u32 clusters = static_cast<u32>(vol->totalClusters);
        // Bits past the last cluster are left out of the count, and the test for zero keeps
        // clusters - 1 from wrapping.
        if (diskBitmap && clusters) usedClusters = diskBitmap->GetSetCount(0, clusters - 1, clusters);
    }
    if (int r = frs->CloseAttribute(&a)) {
        ntchkTrace("F000608");
        if (!result) result = Log(r, KX_SEV_ERROR);
    }
    return result;
}

int NtfsCheck::CheckBootFile(NTFS_FRS* frs) {
    dprintf("%s:     Checking position of primary Boot record\n", kCheck);
    NTFS_ATTRIBUTE* a = nullptr;
    if (int r = frs->OpenAttribute(FORM_NONRESIDENT, AT_DATA, 0, nullptr, -1, 0, &a)) {
        ntchkTrace("F000701");
        return Log(r, KX_SEV_ERROR);
    }
    int result = KX_OK;
    u32 lcn = 0, left = 0, runLcn = 0, runLength = 0;
    RUN_TAG* node = nullptr;
    // The boot sector is the first of the volume, so VCN 0 of this file must map to LCN 0.
    if (int r = a->GetRun(0, &lcn, &left, &runLcn, &runLength, &node)) {
        ntchkTrace("F000702");
        result = Log(r, KX_SEV_ERROR);
    } else if (lcn != 0) {
        ntchkTrace("F000703", lcn);
        result = Log(1614, KX_SEV_ERROR, 7, AT_DATA);
    }
    if (!result) {
        dprintf("%s:     Checking size of primary Boot record\n", kCheck);
        if (a->GetDataSize() < 512) {
            ntchkTrace("F000704", a->GetDataSize());
            result = Log(1622, KX_SEV_WARNING, 7, AT_DATA);
        }
        const u8* b = vol->boot;
        dprintf("                       Boot Signature: %02X %02X %02X\n", b[0], b[1], b[2]);
        // The OEM name fills 8 bytes without a terminator; the precision in the format stops the
        // print there.
        dprintf("                       Boot OEM Name:  [%.8s]\n", reinterpret_cast<const char*>(b + 3));
    }
    if (int r = frs->CloseAttribute(&a)) {
        ntchkTrace("F000709");
        if (!result) result = Log(r, KX_SEV_ERROR);
    }
    return result;
}

// The file has two data streams: an unnamed one that should be resident and empty, and $Bad, which
// holds the bad clusters. Trouble with the first is a warning, and the second is still looked at
// if Log returns 0.
int NtfsCheck::CheckBadClusFile(NTFS_FRS* frs) {
    dprintf("%s:     Checking size of Bad Cluster file\n", kCheck);
    int result = KX_OK;
    NTFS_ATTRIBUTE* a = nullptr;
    if (int r = frs->OpenAttribute(FORM_RESIDENT, AT_DATA, 0, nullptr, -1, 0, &a)) {
        ntchkTrace("F000801");
        if ((result = Log(r, KX_SEV_WARNING))) return result;
    } else {
        if (a->GetDataSize() != 0) {
            ntchkTrace("F000802", a->GetDataSize());
            result = Log(1645, KX_SEV_WARNING, 8, AT_DATA);
        }
        frs->CloseAttribute(&a);
        if (result) return result;
    }
    // Opening and closing is the whole test here: a nonresident stream of this name must exist.
    // Its clusters are counted by Pass3, into badClusters.
    if (int r = frs->OpenAttribute(FORM_NONRESIDENT, AT_DATA, 4, u"$Bad", -1, 0, &a)) {
        ntchkTrace("F000803");
        return Log(r, KX_SEV_ERROR);
    }
    if (int r = frs->CloseAttribute(&a)) {
        ntchkTrace("F000805");
        return Log(r, KX_SEV_ERROR);
    }
    return KX_OK;
}

int NtfsCheck::CheckUpcase(NTFS_FRS* frs) {
    dprintf("%s:     Checking size of Upper Case table\n", kCheck);
    NTFS_ATTRIBUTE* a = nullptr;
    if (int r = frs->OpenAttribute(FORM_NONRESIDENT, AT_DATA, 0, nullptr, -1, 0, &a)) {
        ntchkTrace("F001001");
        return Log(r, KX_SEV_WARNING);
    }
    int result = KX_OK;
    // The table has a 16-bit entry for each of 65536 characters: 65536 * 2 = 131072 bytes.
    if (a->GetDataSize() != 131072) {
        ntchkTrace("F001002");
        result = Log(1626, KX_SEV_WARNING, 10, AT_DATA);
    }
    if (!result) {
        dprintf("%s:     Checking contents of Upper Case table\n", kCheck);
        // This point is also reached with a wrong size if Log returned 0. A short table then
        // leaves zeros at the end, which count as differences wherever the reference is not zero;
        // a long one is read only up to 131072 bytes.
        std::vector<u8> table(131072, 0);
        u32 readable = a->GetDataSize() < table.size() ? static_cast<u32>(a->GetDataSize()) : 131072u;
        if (int r = a->ReadData(0, table.data(), readable)) {
            ntchkTrace("F001003");
            result = Log(r, KX_SEV_WARNING);
        } else {
            // Each entry is compared with three reference tables in one go. The table is accepted
            // if exactly one of them shows no difference, and only then does the variable only
            // name the format. No match, or more than one, gives the finding 1627.
            u32 differ[3] = {0, 0, 0};
            for (u32 c = 0; c < 65536; ++c) {
                u32 entry = kxGetLe16(table.data() + 2 * c);
                for (int v = 0; v < 3; ++v)
                    if (entry != ntfsUpcaseChar(c, v)) ++differ[v];
            }
            int only = -1, matches = 0;
            for (int v = 0; v < 3; ++v)
                if (!differ[v]) only = v, ++matches;
            static const char* const kinds[] = {"NT 3.x", "NT 4.x", "NT 5.x"};
            if (matches == 1) {
                dprintf("%s:       Upcase table has %s format.\n", kCheck, kinds[only]);
            } else {
                ntchkTrace("F001004");
                result = Log(1627, KX_SEV_WARNING, 10, AT_DATA);
            }
        }
    }
    if (int r = frs->CloseAttribute(&a)) {
        ntchkTrace("F001005");
        if (!result) result = Log(r, KX_SEV_ERROR);
    }
    return result;
}
