// Reading and writing back the index of an EA file along its own chain, so
// that a size field that disagrees with the chain does not matter.
#include "fat_ea_image.h"

#include "core/kxdebug.h"
#include "core/kxle.h"
#include "fat/fat_types.h"
#include "fat/fat_vars.h"

// Meant for one call on a fresh object, since the chain is appended to and `file` is overwritten.
// The destructor frees the file even when a later step fails.
int EA_INDEX_IMAGE::Load(const char* name) {
    if (!vol || !vol->vars || !name) return KX_ERR_BAD_ARGUMENT;
    if (int r = vol->OpenFile(name, &file, 0)) return r;
    const u32 limit = vol->vars->clusters;
    for (u32 c = vol->GetStartClust(&file->entry); vol->IsDataClust(c); c = vol->NextChainClust(c)) {
        // A chain without a loop cannot hold more clusters than the volume has.
        if (chain.size() >= limit) return FAT_ERR_BAD_CLUSTER;  // the chain loops
        chain.push_back(c);
    }
    const u32 bps = vol->BytesPerSector();
    if (chain.empty() || bps < EA_FILE_HEADER_BYTES) return FAT_ERR_BAD_CLUSTER;
    std::vector<u8> sector(bps);
    if (int r = vol->ReadSects(FileSector(0), 1, sector.data())) return r;
    for (u32 i = 0; i < EA_FILE_HEADER_BYTES; ++i) raw[i] = sector[i];
    for (u32 g = 0; g < EA_FILE_GROUPS; ++g) bases[g] = kxGetLe16(raw + EA_FILE_BASES_OFFSET + 2 * g);
    // Base 0 doubles as the number of index clusters; zero would also make the subtraction below
    // wrap.
    if (bases[0] == 0) {
        dprintf("Invalid EA header (no index clusters)\r\n");
        return FAT_ERR_EA_CORRUPT;
    }
    if (bases[0] > chain.size()) return FAT_ERR_BAD_CLUSTER;
    // Every index sector but the header holds one group per 256 bytes. Two index clusters of one
    // 512-byte sector give (2 - 1) * 2 = 2 groups.
    const u64 n = (u64{bases[0]} * vol->sectsPerClust - 1) * (bps / 256);
    if (n > EA_FILE_GROUPS) {
        dprintf("Too many pages allocated in the EA file\r\n");
        return FAT_ERR_EA_CORRUPT;
    }
    groups = static_cast<u32>(n);
    table.assign(groups * EA_FILE_PER_GROUP, EA_FREE_HANDLE);
    const u32 perSector = bps / 2;
    // Sector 0 is the header, so table sector k fills the entries from (k - 1) * perSector.
    for (u32 k = 1; k * perSector <= table.size(); ++k) {
        if (int r = vol->ReadSects(FileSector(k), 1, sector.data())) return r;
        for (u32 i = 0; i < perSector; ++i) table[(k - 1) * perSector + i] = kxGetLe16(sector.data() + 2 * i);
    }
    return KX_OK;
}

u32 EA_INDEX_IMAGE::Index(u32 h) const {
    // A group whose base is unused holds no set, whatever its entries say.
    if (h >= table.size() || table[h] == EA_FREE_HANDLE || bases[h / EA_FILE_PER_GROUP] == EA_FREE_HANDLE)
        return EA_NO_INDEX;
    // A base of 2 and an entry of 3 mean chain position 5.
    return bases[h / EA_FILE_PER_GROUP] + table[h];
}

int EA_INDEX_IMAGE::Allocated(u32 h, u32* out) const {
    const u32 at = Index(h);
    // An unused end marker leaves the last set running to the chain's end.
    u32 end = bases[EA_FILE_GROUPS - 1] == EA_FREE_HANDLE ? static_cast<u32>(chain.size()) : bases[EA_FILE_GROUPS - 1];
    // The next used handle may be in a later group, so the scan runs through the whole table. Sets
    // at 2 and 5 give the first one 3 clusters.
    for (u32 next = h + 1; next < table.size(); ++next)
        if (Index(next) != EA_NO_INDEX) {
            end = Index(next);
            break;
        }
    // A free handle is refused too. Equal positions pass and give zero clusters.
    if (at == EA_NO_INDEX || end < at) {
        dprintf("Invalid EA header (values decreased)\r\n");
        return FAT_ERR_EA_CORRUPT;
    }
    *out = end - at;
    return KX_OK;
}

u32 EA_INDEX_IMAGE::FileSector(u32 k) const {
    const u32 spc = vol->sectsPerClust;
    // With 4 sectors a cluster, sector 5 is sector 1 of the second cluster in the chain.
    if (!spc || k / spc >= chain.size()) return 0;
    return vol->vars->ClustToSect(chain[k / spc]) + k % spc;
}

u32 EA_INDEX_IMAGE::ClustSector(u32 p) const { return p < chain.size() ? vol->vars->ClustToSect(chain[p]) : 0; }

// Every value is checked before the first write, so an index that does not fit leaves the disk as
// it was. The free marker itself passes.
int EA_INDEX_IMAGE::Store() {
    for (u32 g = 0; g < EA_FILE_GROUPS; ++g)
        if (bases[g] > EA_FREE_HANDLE) return FAT_ERR_TOO_MANY_CLUSTERS;
    for (u32 v : table)
        if (v > EA_FREE_HANDLE) return FAT_ERR_TOO_MANY_CLUSTERS;
    const u32 bps = vol->BytesPerSector();
    std::vector<u8> sector(bps);
    // Read first so that bytes beyond the header survive when the sector is larger than it.
    if (int r = vol->ReadSects(FileSector(0), 1, sector.data())) return r;
    // Only the bases change in `raw`; the other header bytes go back as Load found them.
    for (u32 g = 0; g < EA_FILE_GROUPS; ++g) kxPutLe16(raw + EA_FILE_BASES_OFFSET + 2 * g, static_cast<u16>(bases[g]));
    for (u32 i = 0; i < EA_FILE_HEADER_BYTES; ++i) sector[i] = raw[i];
    if (int r = vol->WriteSects(FileSector(0), 1, sector.data())) return r;
    const u32 perSector = bps / 2;
    for (u32 k = 1; k * perSector <= table.size(); ++k) {
        const u32 at = FileSector(k);
        if (!at) return FAT_ERR_BAD_CLUSTER;
        for (u32 i = 0; i < perSector; ++i)
            kxPutLe16(sector.data() + 2 * i, static_cast<u16>(table[(k - 1) * perSector + i]));
        if (int r = vol->WriteSects(at, 1, sector.data())) return r;
    }
    return KX_OK;
}

// Needs a successful Load, as it uses `file`. It changes only the recorded size, so callers adjust
// the chain themselves: 10 clusters of 2048 bytes record 20480.
int EA_INDEX_IMAGE::UpdateSize(u32 clusters) {
    file->entry.SetSize(static_cast<u32>(u64{clusters} * vol->bytesPerClust));
    return vol->FileUpdateDirEntry(file);
}
