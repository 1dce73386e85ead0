// Files, memory and time on the native interface; file contents checked with mtools.
#include <cstring>
#include <string>

#include "bootexec/ntfiles.h"
#include "bootexec_fixture.h"
#include "core/kxfile.h"
#include "core/kxmem.h"
#include "core/kxtime.h"

namespace {

using namespace bootexectest;

class NativeFiles : public BootTest {
protected:
    void SetUp() override {
        BootTest::SetUp();
        make("fat");
        c_ = at(image(0), 63);
    }
    std::string mtype(const std::string& path) {
        auto r = testsupport::run({"mtype", "-i", c_, path});
        return r.status == 0 ? r.out : "(missing)";
    }
    std::string c_;
};

TEST_F(NativeFiles, StreamModes) {
    // "w+" makes a missing file and opens it for writing only.
    KXSTREAM* w = kxFileOpen("C:\\WINNT\\LOG.TXT", "w+");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(kxFileWrite(w, "first\r\n", 7), 7u);
    char buf[16];
    EXPECT_EQ(kxFileRead(w, buf, sizeof buf), 0u);
    EXPECT_TRUE(kxStreamError(w));
    EXPECT_EQ(kxFileClose(w), 0);
    EXPECT_EQ(mtype("::/WINNT/LOG.TXT"), "first\r\n");

    // An existing file is cut by "w+".
    w = kxFileOpen("c:\\winnt\\log.txt", "w+");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(kxFileWrite(w, "x", 1), 1u);
    EXPECT_EQ(kxFileClose(w), 0);
    EXPECT_EQ(mtype("::/WINNT/LOG.TXT"), "x");

    // "a" appends; "rb" reads, to the end of the file.
    KXSTREAM* a = kxFileOpen("C:\\WINNT\\LOG.TXT", "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(kxFileWrite(a, "yz", 2), 2u);
    kxFileClose(a);
    KXSTREAM* r = kxFileOpen("C:\\WINNT\\LOG.TXT", "rb");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kxFileRead(r, buf, sizeof buf), 3u);
    EXPECT_EQ(std::string(buf, 3), "xyz");
    EXPECT_EQ(kxFileRead(r, buf, sizeof buf), 0u);
    EXPECT_TRUE(kxStreamEof(r));
    EXPECT_FALSE(kxStreamError(r));
    EXPECT_EQ(kxStreamSeek(r, -2, KXS_SEEK_END), 0);
    EXPECT_EQ(kxStreamTell(r), 1);
    kxFileClose(r);

    // A scratch file ("d") is written and read, and goes when it is closed.
    KXSTREAM* d = kxFileOpen("C:\\SCRATCH.TMP", "d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(kxFileWrite(d, "tmp", 3), 3u);
    EXPECT_EQ(kxStreamSeek(d, 0, KXS_SEEK_SET), 0);
    EXPECT_EQ(kxFileRead(d, buf, sizeof buf), 3u);
    kxFileClose(d);
    EXPECT_EQ(mtype("::/SCRATCH.TMP"), "(missing)");

    EXPECT_EQ(kxFileOpen("C:\\NONE.TXT", "rb"), nullptr);
    nt::HANDLE h = nullptr;
    EXPECT_EQ(KX_OpenFile(&h, "1:\\X", nt::GENERIC_READ, nt::FILE_OPEN), 1);
    EXPECT_EQ(KX_OpenFile(&h, "Q:\\X", nt::GENERIC_READ, nt::FILE_OPEN), 302);
    EXPECT_EQ(kxFileOpen("1:\\X", "rb"), nullptr);
}

TEST_F(NativeFiles, HostFileClass) {
    FILE_BASE* f = kxFileOpen("C:\\DATA.BIN", KXF_MODE_CREATE, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(dynamic_cast<WINNTBOOT_FILE*>(f), nullptr);
    u32 put = 0;
    EXPECT_EQ(kxFileWrite(f, "0123456789", 10, &put), 0);
    EXPECT_EQ(put, 10u);
    EXPECT_EQ(kxFileSeek(f, 0, KXF_SEEK_END), 0);
    u64 pos = 0;
    EXPECT_EQ(kxFileTell(f, &pos), 0);
    EXPECT_EQ(pos, 10u);
    EXPECT_EQ(kxFileSeek(f, -4, KXF_SEEK_CURRENT), 0);
    char buf[16] = {};
    u32 got = 0;
    EXPECT_EQ(kxFileRead(f, buf, sizeof buf, &got), 0);  // a short read at the end is no error
    EXPECT_EQ(std::string(buf, got), "6789");
    EXPECT_EQ(kxFileRead(f, buf, sizeof buf, &got), 304);  // at the end it is
    EXPECT_EQ(kxFileSeek(f, 0, 0), 4);
    EXPECT_EQ(kxFileSeek(f, -100, KXF_SEEK_START), 308);
    EXPECT_EQ(kxFileClose(f), 0);
    EXPECT_EQ(mtype("::/DATA.BIN"), "0123456789");

    FILE_BASE* ro = kxFileOpen("C:\\DATA.BIN", KXF_MODE_READ, nullptr, nullptr);
    ASSERT_NE(ro, nullptr);
    EXPECT_EQ(kxFileWrite(ro, "x", 1, &put), 4);
    u64 size = 0;
    EXPECT_EQ(kxFileSize(ro, &size), 0);
    EXPECT_EQ(size, 10u);
    kxFileClose(ro);
    EXPECT_EQ(kxFileOpen("C:\\DATA.BIN", KXF_MODE_READ | KXF_MODE_TEXT, nullptr, nullptr), nullptr);
    EXPECT_EQ(kxFileOpen("C:\\DATA.BIN", KXF_MODE_CREATE_NEW, nullptr, nullptr), nullptr);
    EXPECT_EQ(kxFileOpen("C:\\MISSING.BIN", KXF_MODE_READWRITE, nullptr, nullptr), nullptr);
    EXPECT_EQ(kxFileTell(nullptr, &pos), 4);
}

TEST(NativeMemory, HeapBlocks) {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(kxGetMemory(0, &p), 3u);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(kxGetMemory(64, &p), 0u);
    EXPECT_EQ(CheckPtr(p), 0);
    void* copy = p;
    EXPECT_EQ(kxFreeMemory(&p), 0u);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(kxFreeMemory(&p), 0u);  // a second free finds it null
    EXPECT_EQ(CheckPtr(copy), 6);
    int local = 0;
    void* foreign = &local;
    EXPECT_EQ(kxFreeMemory(&foreign), 0u);  // never freed, not cleared
    EXPECT_EQ(foreign, &local);
    u32 phys = QueryCorePhys(), avail = kxQueryCoreAvail();
    EXPECT_GT(phys, 0u);
    EXPECT_LE(avail, phys);
    // The host's free memory moves between two reads on a busy machine: the
    // rule is checked on figures that hold still.
    for (u32 free : {0u, 3u, 4096u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(free);
        const KX_MEMORY_FIGURES f{0xFFFFFFFFu, free, free};
        kxSetMemoryFigures(&f);
        EXPECT_EQ(kxQueryCoreOpt(), free - free / 4);
    }
    kxSetMemoryFigures(nullptr);
}

// A zeroed block is a heap block like any other, zero where a freed one of
// the same size was written.
TEST(NativeMemory, ZeroedHeapBlocks) {
    for (u32 size : {64u, 2u * 1024 * 1024}) {
        SCOPED_TRACE(size);
        u8* dirty = nullptr;
        ASSERT_EQ(kxGetMemory(size, &dirty), 0u);
        for (u32 i = 0; i < size; ++i) dirty[i] = 0x5A;
        kxFreeMemory(&dirty);
        u8* p = nullptr;
        ASSERT_EQ(kxGetZeroedMemory(size, &p), 0u);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(CheckPtr(p), 0);
        u32 nonZero = 0;
        for (u32 i = 0; i < size; ++i) nonZero += p[i] != 0;
        EXPECT_EQ(nonZero, 0u);
        EXPECT_EQ(kxFreeMemory(&p), 0u);
        EXPECT_EQ(p, nullptr);
    }
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(kxGetZeroedMemory(0, &p), 3u);
    EXPECT_EQ(p, nullptr);
}

TEST_F(NativeFiles, TimeFromTheMachineClock) {
    KX_DATE d{};
    KX_TIME t{};
    setenv("TZ", "UTC", 1);
    kxDateGet(&d);
    kxTimeGet(&t);
    EXPECT_EQ(d.year, 1999);
    EXPECT_EQ(d.month, 6);
    EXPECT_EQ(d.day, 1);
    EXPECT_EQ(d.dayOfWeek, 2);
    EXPECT_EQ(t.hour, 12);
    u64 now = ntfsGetCurrentTime();
    EXPECT_GE(now, 125727120000000000ull);  // 1999-06-01 12:00 UTC
    u32 seconds = 0;
    EXPECT_EQ(kxTime(&seconds), seconds);
    EXPECT_GE(seconds, 928238400u);
    unsetenv("TZ");
}

}  // namespace
