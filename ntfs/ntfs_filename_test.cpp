// A file record's name as ANSI text, through the partition's mounted
// volume or one of its own.
#include "core/kxmem.h"
#include "ntfs/ntfs_estimate.h"
#include "ntfs_fixture.h"

namespace ntfstest {
namespace {

class FileName : public NtfsDisk {};

TEST_F(FileName, IsTheRecordsNameInAnsiText) {
    partition_info_tag* pi = Formatted(16002, "NAMES");
    ASSERT_NE(pi, nullptr);
    NTFS_VOLUME* v = Volume(pi);
    const std::string accented = "caf\xE9 \x80.txt", longest(255, 'n');
    u32 a = 0, l = 0, parent = 0;
    ASSERT_EQ(v->NtfsCreateFile(accented.c_str(), 0x20, &a, &parent), KX_OK);
    ASSERT_EQ(v->NtfsCreateFile(longest.c_str(), 0x20, &l, &parent), KX_OK);

    struct Case {
        u32 record;
        std::string name;
        bool mounted;
    };
    for (const Case& c : {Case{a, accented, false}, Case{l, longest, false}, Case{a, accented, true}}) {
        SCOPED_TRACE(c.name.substr(0, 10));
        pi->volume = c.mounted ? v : nullptr;
        char* name = nullptr;
        ASSERT_EQ(ntfsGetFileName(pi, c.record, &name), KX_OK);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name), c.name);
        kxFreeMemory(&name);
    }
    pi->volume = nullptr;

    // Not an NTFS partition: refused, the name left as it was.
    partition_info_tag fat = *pi;
    fat.fsKind = FS_FAT;
    char marker = 'x';
    char* name = &marker;
    EXPECT_EQ(ntfsGetFileName(&fat, a, &name), KX_ERR_BAD_ARGUMENT);
    EXPECT_EQ(name, &marker);
}

}  // namespace
}  // namespace ntfstest
