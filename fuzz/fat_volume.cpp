// A FAT volume read the way every operation reads it before it changes
// anything: boot sector and FAT (Init), the label, the root, the whole
// directory tree, the files of the root read to their ends through their
// chains, the extended-attribute file, the used-sector map and the layout
// limits. The input is the volume's sectors (support/sectors.h). Nothing of
// this may write.
#include "fat_disk.h"

#include "fat/fat_dir.h"
#include "fat/fat_dir_walk.h"
#include "fat/fat_move.h"
#include "core/limits.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

#include <string>
#include <vector>

namespace {

// Enough to reach into every structure without reading megabytes per input.
constexpr std::size_t kFilesRead = 8;
constexpr u32 kBytesRead = 64 * 1024;

class RootFiles : public FAT_WALK_VISITOR {
public:
    std::vector<std::string> names;
    int Entry(FAT_DIRENTRY* e, bool* descend) override {
        if (e->IsLfn() || !e->InUse() || (e->attr & (FAT_ATTR_DIR | FAT_ATTR_LABEL)) || names.size() >= kFilesRead)
            return 0;
        std::string name = "\\";
        for (int i = 0; i < 8 && e->name[i] != ' '; ++i) name += static_cast<char>(e->name[i]);
        if (e->name[8] != ' ') name += '.';
        for (int i = 8; i < 11 && e->name[i] != ' '; ++i) name += static_cast<char>(e->name[i]);
        // Only the root's entries have these paths; the tree below is walked all the same.
        if (depth_ == 0) names.push_back(name);
        return 0;
    }
    int Sector(u32 cluster, u32, u8*) override {
        depth_ = cluster == root_ ? 0 : 1;
        return 0;
    }
    u32 root_ = 0;

private:
    int depth_ = 0;
};

void ReadFiles(FAT_VOLUME& v, const std::vector<std::string>& names) {
    std::vector<std::uint8_t> buf(kBytesRead);
    for (const std::string& name : names) {
        FAT_FILE* f = nullptr;
        if (v.OpenFile(name.c_str(), &f, FAT_ATTR_HIDDEN | FAT_ATTR_SYSTEM) == KX_OK && f) {
            u32 size = f->entry.GetSize();
            v.Read(f, buf.data(), size < kBytesRead ? size : kBytesRead);
        }
        delete f;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::EngineDisk& e = fuzz::EngineDisk::start(fuzz::kFatCylinders);
    fuzz::FatDisk d = fuzz::lay_fat_disk(e, {data, size});
    if (d.pi) {
        FAT_VOLUME v(d.pi);
        if (v.Init() == KX_OK) {
            char label[16] = {};
            v.GetVolLabel(label);
            u32 rootEntries = 0;
            v.CountRootEntries(&rootEntries);
            RootFiles files;
            files.root_ = v.vars ? v.vars->rootClust : 0;
            FatWalkTree(&v, &files);
            ReadFiles(v, files.names);
            if (v.OpenEA() == KX_OK) {
                std::uint8_t ea[512];
                for (u32 handle = 1; handle < 4; ++handle) v.GetEA(handle, ea, sizeof ea);
            }
            int stac = 0;
            v.IsStacHost(&stac);
            STATE_MAP* map = nullptr;
            v.GenerateBitmap(&map, FAT_MAP_FILES);
            FAT_LIMITS limits;
            v.GetGeometryLimits(&limits, 1);
        }
    }
    e.require_writes_within(0, 0);
    e.reset();
    return 0;
}
