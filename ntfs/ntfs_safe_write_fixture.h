// A volume of a few files for the engine's NTFS file writes, and the
// checks of what it holds afterwards by ntfs-3g's tools.
#pragma once

#include <map>
#include <string>

#include "core/kxfile.h"
#include "ntfs/kxntfs_file.h"
#include "ntfs_fixture.h"

namespace ntfstest {

class SafeWriteDisk : public NtfsDisk {
public:
    std::map<std::string, Bytes> files{{"small.ini", Pattern(300, 1)},    // resident
                                       {"mark.kxb", Pattern(9000, 2)},    // in clusters
                                       {"other.bin", Pattern(40000, 3)}};

    partition_info_tag* Prepared() {
        partition_info_tag* pi = Formatted(16065 * 2 - 63, "SAFE");
        if (!pi) return nullptr;
        kxCloseAllHandles();
        Extract();
        for (const auto& [name, data] : files) ToolOk({"ntfscp", "-f", part.string(), HostFile(name, data).string(), name});
        PutBack();
        return ReopenWith("");
    }

    std::uint8_t Type() { return testsupport::read_bytes(img, 0x1BE + 4, 1)[0]; }

    // `data` written at `at` of the root's `file` by the engine's file layer.
    static int EngineWrite(partition_info_tag* pi, const std::string& file, u32 at, const Bytes& data) {
        KXNTFS_FILE f;
        if (int r = f.Init(("\\" + file).c_str(), KXF_MODE_READWRITE, pi, nullptr)) return r;
        if (int r = f.Open()) return r;
        u32 put = 0;
        int r = f.Seek(at, KXF_SEEK_START);
        if (r == KX_OK) r = f.Write(data.data(), static_cast<u32>(data.size()), &put);
        const int closed = f.Close();
        return r ? r : closed;
    }

    // Every file through ntfs-3g, the volume clean by ntfsfix.
    void VolumeHolds(const std::map<std::string, Bytes>& expect) {
        kxCloseAllHandles();
        Extract();
        ToolOk({"ntfsfix", "-n", part.string()});
        for (const auto& [name, data] : expect) {
            const std::string cat = ToolOk({"ntfscat", "-f", part.string(), name});
            EXPECT_TRUE(Bytes(cat.begin(), cat.end()) == data) << name;
        }
    }
};

}  // namespace ntfstest
