// ext2 shrinks of a 1 GiB and a 4 GiB volume, half full with files whose
// blocks and inodes lie in the later half, through the engine's ext2Resize
// beside resize2fs on a copy of the same partition; then the engine's check
// of the shrunk volume beside e2fsck -fn. Every step starts from data synced
// to the host disk. The ratios are ours over theirs: below 1 is faster.
#include <cstdio>
#include <string>

#include "bench_support.h"
#include "core/kxerrormgr.h"
#include "core/kxhandle.h"
#include "ext2/ext2.h"
#include "ext2tools.h"

namespace {

using namespace bench;

constexpr std::uint64_t FILE_BYTES = 8 * MiB;
// What Linux had beside NT 4.0, in the block size mke2fs takes for such sizes.
const std::vector<std::string> kOptions = {"-r", "1", "-I", "128", "-O", "none,sparse_super,filetype", "-b", "4096"};

std::string Device(const Machine& m) { return testsupport::ext2_device(m.Image(), PART_START); }

// A filler over the lower 45 %, the files over the next half with inode
// numbers past the first groups, the filler removed again.
void Fill(const Machine& m, std::uint64_t bytes) {
    const fs::path host = m.Folder() / "file.bin";
    std::vector<std::uint8_t> data(FILE_BYTES);
    std::uint32_t x = 99;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    testsupport::write_file(host, data);
    const std::uint64_t filler = bytes * 45 / 100 / FILE_BYTES, files = bytes / 2 / FILE_BYTES;
    std::string cmds = "mkdir fill\ncd fill\n";
    for (std::uint64_t i = 0; i < filler; ++i) cmds += "write " + host.string() + " f" + std::to_string(i) + "\n";
    // Inodes of the first 60 % of the groups taken for the time of the fill.
    const std::uint64_t inodes = bytes / 16384 * 6 / 10;
    cmds += "cd /\nseti <20> " + std::to_string(inodes) + "\nmkdir data\ncd data\n";
    for (std::uint64_t i = 0; i < files; ++i) {
        if (i % 16 == 0) cmds += "cd /data\nmkdir d" + std::to_string(i) + "\ncd d" + std::to_string(i) + "\n";
        cmds += "write " + host.string() + " g" + std::to_string(i) + "\n";
    }
    cmds += "cd /\nfreei <20> " + std::to_string(inodes) + "\n";
    for (std::uint64_t i = 0; i < filler; ++i) cmds += "rm /fill/f" + std::to_string(i) + "\n";
    auto r = testsupport::debugfs(Device(m), cmds, m.Folder(), true);
    if (r.status != 0) Fail("debugfs: " + r.out);
    auto check = testsupport::e2fsck(Device(m));
    if (check.status != 0) Fail("the filled volume is not clean: " + check.out);
}

struct Result {
    double ours = 0, theirs = 0, check = 0, e2fsck = 0;
};

Result Run(std::uint64_t bytes) {
    Machine m;
    m.MakeExt2(bytes, kOptions);
    Fill(m, bytes);
    const std::uint64_t newSectors = (m.PartSectors() * 6 / 10) / 8 * 8;
    Result res;

    // resize2fs on a copy of the partition.
    const fs::path peer = m.Folder() / "peer.img";
    auto cp = testsupport::run({"dd", "if=" + m.Image().string(), "of=" + peer.string(), "bs=1M", "conv=sparse",
                                "iflag=skip_bytes,count_bytes", "skip=" + std::to_string(PART_START * 512),
                                "count=" + std::to_string(m.PartSectors() * 512), "status=none"});
    if (cp.status != 0) Fail("dd: " + cp.out);
    SyncImage(peer);
    {
        Stopwatch clock;
        auto r = testsupport::run(
            {testsupport::sbin("resize2fs"), "-f", peer.string(), std::to_string(newSectors / 2) + "K"});
        res.theirs = clock.Seconds();
        if (r.status != 0) Fail("resize2fs: " + r.out);
    }
    fs::remove(peer);

    SyncImage(m.Image());
    partition_info_tag* pi = m.Open();
    u32 handle = 0;
    if (kxLogOpen(pi, &handle) != KX_OK || kxLogLock(handle) != KX_OK) Fail("cannot lock the partition");
    {
        Stopwatch clock;
        KXRESULT r = ext2Resize(pi, static_cast<u32>(newSectors), 0);
        res.ours = clock.Seconds();
        if (r != KX_OK) Fail("ext2Resize: " + std::to_string(r));
    }
    kxLogUnlock(handle, 0);
    kxLogClose(handle);
    SyncImage(m.Image());
    {
        G_pErrorList->SetupErrorList(100, 30, KX_SEV_ERROR);
        Stopwatch clock;
        KXRESULT r = ext2Check(pi, nullptr);
        res.check = clock.Seconds();
        if (r != KX_OK || G_pErrorList->GetErrorCount() != 0) Fail("ext2Check: " + std::to_string(r));
    }
    m.Close();
    {
        Stopwatch clock;
        auto r = testsupport::e2fsck(Device(m));
        res.e2fsck = clock.Seconds();
        if (r.status != 0) Fail("the shrunk volume is not clean: " + r.out);
    }
    return res;
}

}  // namespace

int main() {
    std::printf("ext2 shrink to 60 %% of a volume half full in its later half, and the check after it\n");
    for (std::uint64_t gib : {1, 4}) {
        const Result r = Run(gib * 1024 * MiB);
        std::printf("  %llu GiB: ext2Resize %7.2f s, resize2fs %7.2f s, ratio %.2f\n",
                    static_cast<unsigned long long>(gib), r.ours, r.theirs, r.theirs > 0 ? r.ours / r.theirs : 0);
        std::printf("  %llu GiB: ext2Check  %7.2f s, e2fsck -fn %6.2f s, ratio %.2f\n",
                    static_cast<unsigned long long>(gib), r.check, r.e2fsck, r.e2fsck > 0 ? r.check / r.e2fsck : 0);
    }
    return 0;
}
