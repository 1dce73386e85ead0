// The NTFS hand-over tests' machine: operations on an NTFS volume in use
// queued by the builder, so that they wait for the restart, and the real
// ardboot run by `ntsim boot`; ntfs-3g's tools read the volumes afterwards.
#pragma once

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/batch_builder.h"
#include "engine/enapi.h"
#include "entest.h"
#include "entest_model.h"
#include "handover_boot.h"
#include "handover_queue.h"
#include "ntfstools.h"
#include "recording_bridge.h"

namespace ntfshandover {

using handover::kArdboot;

using Tree = std::map<std::string, std::vector<std::uint8_t>>;

class NtfsHandover : public handover::QueueTest {
protected:
    // The volume at start cut out of the disk into the scratch folder.
    std::filesystem::path CutOut(u32 start, u32 count) {
        const auto v = tmp_.path() / "ntfs.img";
        testsupport::write_file(v, testsupport::read_bytes(Image(0), u64{start} * 512, std::size_t{count} * 512));
        return v;
    }
    // Every file of the volume at start, which ntfsfix -n finds sound.
    Tree Files(u32 start, u32 count) {
        const auto v = CutOut(start, count);
        auto fix = testsupport::run({testsupport::sbin("ntfsfix"), "-n", v.string()});
        EXPECT_EQ(fix.status, 0) << fix.out;
        Tree tree = testsupport::ntfs_tree(v.string());
        std::filesystem::remove(v);
        return tree;
    }
    // Operations on the NTFS volumes at the starts given, queued by the
    // builder while the volumes are in use, so that they wait for the
    // restart; `add` is called once with the model's partitions.
    template <typename Add>
    void QueueMany(const std::vector<u32>& starts, Add add) {
        QueueForBoot([&](KXBatchMgrBuild& builder, Parts& parts) {
            std::vector<VPartitionView*> found;
            for (u32 start : starts) {
                VPartitionView* ntfs = entest::ModelPartAt(parts, 0, start);
                ASSERT_TRUE(ntfs) << start;
                ASSERT_EQ(ntfs->pi->fsKind, FS_NTFS);
                found.push_back(ntfs);
            }
            add(builder, found);
        });
    }
    // One operation on the NTFS volume at start.
    template <typename Add>
    void Queue(u32 start, Add add) {
        QueueMany({start}, [&](KXBatchMgrBuild& builder, const std::vector<VPartitionView*>& found) {
            UNIQUE_PARTITION_ID id{};
            EXPECT_EQ(builder.GetUniqueID(found[0], &id), 0) << "the volume is in use";
            ASSERT_EQ(add(builder, found[0], id), 1);
        });
    }
    // The restart: ardboot runs the batch file and shows the operations.
    std::string Boot(const std::vector<std::string>& shown) {
        auto boot = handover::Boot(dir_, tmp_.path());
        EXPECT_EQ(boot.status, 0) << boot.out;
        for (const std::string& s : shown) EXPECT_NE(boot.out.find(s), std::string::npos) << s << "\n" << boot.out;
        return boot.out;
    }
    void Boot(const std::string& operation) { Boot({operation, std::string("All operations completed.")}); }
    std::string Sfdisk() const { return testsupport::run({testsupport::sbin("sfdisk"), "-d", Image(0).string()}).out; }
    // sfdisk lists an NTFS partition at each start, of `count` sectors.
    void ExpectNtfsEntries(const std::vector<u32>& starts, u32 count) const {
        const std::string table = Sfdisk();
        for (u32 start : starts)
            EXPECT_TRUE(std::regex_search(table, std::regex("start=\\s*" + std::to_string(start) + ", size=\\s*" +
                                                            std::to_string(count) + ", type=7\\b")))
                << start << "\n" << table;
    }
};

}  // namespace ntfshandover
