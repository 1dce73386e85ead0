// Run lists from mapping pairs: the input replaces the pairs of the $DATA
// attribute of the base's fragmented file, and the engine decodes them as
// it opens the attribute, finds runs and reads through them. Two things
// must hold: the runs the engine encodes back into the header decode to the
// same runs, and the clusters two run lists share (NTFS_RUNLIST's `&`, which
// finds cross-links) are those a plain interval intersection gives.
// Nothing of this may write.
#include "ntfs_disk.h"

#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using Runs = std::vector<std::pair<u32, u32>>;  // lcn (or a marker), length
using Spans = std::vector<std::pair<u64, u64>>;  // first, last cluster

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "ntfs_runlist: %s\n", what);
    std::abort();
}

Runs Copy(const RUN_TAG* r) {
    Runs out;
    for (; r; r = r->next) out.emplace_back(r->lcn, r->length);
    return out;
}

RUN_TAG* List(Runs::const_iterator from, Runs::const_iterator to) {
    RUN_TAG* head = nullptr;
    for (auto it = from; it != to; ++it) InsertRun(&head, nullptr, it->first, it->second, RUN_POS_END);
    return head;
}

// The clusters of runs that hold clusters, merged.
Spans Merge(Spans s) {
    std::sort(s.begin(), s.end());
    Spans out;
    for (const auto& [a, b] : s)
        if (!out.empty() && a <= out.back().second + 1) out.back().second = std::max(out.back().second, b);
        else out.emplace_back(a, b);
    return out;
}
Spans Clusters(Runs::const_iterator from, Runs::const_iterator to) {
    Spans s;
    for (auto it = from; it != to; ++it)
        if (it->first < NTFS_SLCN_SPARSE && it->second) s.emplace_back(it->first, u64{it->first} + it->second - 1);
    return Merge(s);
}
Spans Intersect(const Spans& a, const Spans& b) {
    Spans out;
    for (const auto& x : a)
        for (const auto& y : b)
            if (std::max(x.first, y.first) <= std::min(x.second, y.second))
                out.emplace_back(std::max(x.first, y.first), std::min(x.second, y.second));
    return Merge(out);
}

void CheckShared(const Runs& runs) {
    if (runs.empty()) return;
    const auto half = runs.begin() + static_cast<std::ptrdiff_t>(runs.size() / 2);
    NTFS_RUNLIST a, b;
    RUN_TAG* first = List(runs.begin(), half == runs.begin() ? runs.end() : half);
    RUN_TAG* second = List(half, runs.end());
    if (first) a.Init(first);
    if (second) b.Init(second);
    ntfsDestroyList(&first);
    ntfsDestroyList(&second);
    RUN_TAG* shared = a & b;
    const Spans got = Merge([&] {
        Spans s;
        for (RUN_TAG* r = shared; r; r = r->next) s.emplace_back(r->lcn, u64{r->lcn} + r->length - 1);
        return s;
    }());
    ntfsDestroyList(&shared);
    const Spans want = Intersect(Clusters(runs.begin(), half == runs.begin() ? runs.end() : half),
                                 Clusters(half, runs.end()));
    if (got != want) fail("the clusters two run lists share are not their intersection");
}

// The record image of the fragmented file, without its update sequence,
// and where its $DATA pairs lie in it.
std::vector<u8> Template(fuzz::EngineDisk& e, const fuzz::NtfsBase& base, u32* pairs, u32* end) {
    std::vector<u8> rec(base.frsSize);
    const auto& at = base.recordSectors[base.fragmentedRecord];
    for (std::size_t k = 0; k < at.size(); ++k) e.image().read(fuzz::kNtfsStart + at[k], 1, rec.data() + k * SECTOR_SIZE);
    ntfsRemoveSeq(rec.data(), FRS_USA, static_cast<u32>(at.size()));
    for (u32 h = kxGetLe16(rec.data() + FRS_FIRST_ATTR); h + AH_NONRESIDENT_SIZE < rec.size();) {
        const u32 length = kxGetLe32(rec.data() + h + AH_LENGTH);
        if (kxGetLe32(rec.data() + h) == AT_DATA && rec[h + AH_NONRESIDENT]) {
            *pairs = h + kxGetLe16(rec.data() + h + AH_PAIRS_OFFSET);
            *end = h + length;
            return rec;
        }
        if (length == 0) break;
        h += length;
    }
    fail("the base's fragmented file has no $DATA in clusters");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::NtfsBase* base = nullptr;
    fuzz::EngineDisk& e = fuzz::start_ntfs(&base);
    partition_info_tag* pi = fuzz::read_ntfs_disk(e);
    if (!pi) fail("the base has no partition record");
    static u32 pairs = 0, end = 0;
    static const std::vector<u8> tmpl = Template(e, *base, &pairs, &end);
    std::vector<u8> rec = tmpl;
    std::memset(rec.data() + pairs, 0, end - pairs);
    std::memcpy(rec.data() + pairs, data, std::min<std::size_t>(size, end - pairs));
    fuzz::put_record(e, *base, base->fragmentedRecord, rec);
    {
        NTFS_VOLUME v(pi);
        NTFS_FRS* frs = nullptr;
        NTFS_ATTRIBUTE* a = nullptr;
        if (v.Init(0, 0, 0) == KX_OK &&
            v.OpenFrsAndAttribute(base->fragmentedRecord, AT_DATA, 0, nullptr, &frs, &a) == KX_OK) {
            std::vector<u8> buf(16 * 1024);
            a->ReadData(0, buf.data(), static_cast<u32>(std::min<u64>(a->GetDataSize(), buf.size())));
            NTFS_RUN_INFO info{};
            for (u64 vcn : {u64{0}, u64{1}, u64{7}, u64{1000}}) a->FindRun(vcn, &info);
            const Runs runs = Copy(a->runs);
            a->SetAttrRunsDirty();
            // Encoded into the header in memory only: the record is not
            // written (a header in an extension record would be).
            if (!(a->flags & (NA_OWNED_HEADER | NA_EXTENSION)) && a->CommitRunList() == KX_OK) {
                if (a->BuildRunList() != KX_OK) fail("the runs the engine encoded do not decode");
                if (Copy(a->runs) != runs) fail("the runs the engine encoded decode to other runs");
            }
            CheckShared(runs);
            v.CloseFrsAndAttribute(&frs, &a);
        }
    }
    e.require_writes_within(0, 0);
    e.reset();
    return 0;
}
