/*
 * Checks disk handles through the public Win32 calls against the image files behind them. The
 * fixture supplies the machine, its two disks and the faults; each test opens its own handles,
 * seeks, transfers, and compares the returned values, the last error and the image's bytes. The
 * last test reads the power log to see which flushes reached the disk.
 */
#include "win32_fixture.h"

namespace {

using namespace win32test;

class DiskIo : public Win32Machine {};

// Writes through the handle and reads the image file directly, so the two ways to the same bytes
// check each other.
TEST_F(DiskIo, ReadAndWriteMatchTheImage) {
    HANDLE h = open_disk(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<std::uint8_t> out(4 * 512);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 13 + 1);
    ASSERT_TRUE(seek(h, 1000 * 512));
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, out.data(), 4 * 512, &done, nullptr));
    EXPECT_EQ(done, 4u * 512);
    EXPECT_EQ(testsupport::read_bytes(disk0_, 1000 * 512, 4 * 512), out);

    // The position moved on; FILE_CURRENT and FILE_END count from it and the end.
    LARGE_INTEGER back, pos;
    // The write left the position at sector 1004; four sectors back is 1000 again, so the read
    // returns what was just written.
    back.QuadPart = -4 * 512;
    ASSERT_TRUE(SetFilePointerEx(h, back, &pos, FILE_CURRENT));
    EXPECT_EQ(pos.QuadPart, 1000 * 512);
    std::vector<std::uint8_t> in(4 * 512);
    ASSERT_TRUE(ReadFile(h, in.data(), 4 * 512, &done, nullptr));
    EXPECT_EQ(in, out);

    // One sector before the end is the last sector, which must still be readable in full.
    back.QuadPart = -512;
    ASSERT_TRUE(SetFilePointerEx(h, back, &pos, FILE_END));
    EXPECT_EQ(pos.QuadPart, static_cast<LONGLONG>((kDisk0Sectors - 1) * 512));
    ASSERT_TRUE(ReadFile(h, in.data(), 512, &done, nullptr));
    EXPECT_EQ(done, 512u);
    ASSERT_TRUE(seek(h, 0));
    ASSERT_TRUE(ReadFile(h, in.data(), 512, &done, nullptr));
    // Bytes 510 and 511 of sector 0 hold the boot signature 55 AA.
    EXPECT_EQ(in[510], 0x55);
    EXPECT_EQ(in[511], 0xAA);
    CloseHandle(h);
}

// Each row breaks one rule, and neither the buffer nor the image may change. The rows that start
// at the last sector ask for two, so one of them would be valid on its own; it must not be moved
// either.
TEST_F(DiskIo, RefusedTransfersMoveNothing) {
    HANDLE h = open_disk(0);
    // Opened with no access, so it can stand beside the first handle without a sharing conflict.
    HANDLE query = open_disk(0, 0, FILE_SHARE_READ | FILE_SHARE_WRITE);
    std::vector<std::uint8_t> buf(2 * 512, 0xAB);
    // The last two sectors, which include the one the write past the end starts in.
    auto before = testsupport::read_bytes(disk0_, (kDisk0Sectors - 2) * 512, 2 * 512);
    struct Case {
        const char* what;
        HANDLE h;
        bool write;
        std::uint64_t at;
        DWORD bytes;
        DWORD error;
    } cases[] = {
        {"read past the end", h, false, (kDisk0Sectors - 1) * 512, 1024, ERROR_SECTOR_NOT_FOUND},
        {"write past the end", h, true, (kDisk0Sectors - 1) * 512, 1024, ERROR_SECTOR_NOT_FOUND},
        {"read at the end", h, false, kDisk0Sectors * 512, 512, ERROR_SECTOR_NOT_FOUND},
        {"far beyond", h, false, 1ull << 50, 512, ERROR_SECTOR_NOT_FOUND},
        {"part of a sector", h, false, 0, 100, ERROR_INVALID_PARAMETER},
        {"unaligned position", h, true, 3, 512, ERROR_INVALID_PARAMETER},
        {"query-only read", query, false, 0, 512, ERROR_ACCESS_DENIED},
        {"query-only write", query, true, 0, 512, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        // The seek succeeds for every row, even past the end or off a sector boundary: the refusal
        // must come from the transfer.
        ASSERT_TRUE(seek(c.h, c.at));
        // A value no row expects, so that a count left unset shows.
        DWORD done = 77;
        BOOL ok = c.write ? WriteFile(c.h, buf.data(), c.bytes, &done, nullptr)
                          : ReadFile(c.h, buf.data(), c.bytes, &done, nullptr);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        EXPECT_EQ(done, 0u) << c.what;
    }
    EXPECT_EQ(buf, std::vector<std::uint8_t>(2 * 512, 0xAB));
    EXPECT_EQ(testsupport::read_bytes(disk0_, (kDisk0Sectors - 2) * 512, 2 * 512), before);
    LARGE_INTEGER d;
    // One byte before the start gives position -1.
    d.QuadPart = -1;
    EXPECT_FALSE(SetFilePointerEx(h, d, nullptr, FILE_BEGIN));
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    CloseHandle(h);
    CloseHandle(query);
}

// The open does not look at write protection; it is the write that reports it, and reading through
// the same handle still works.
TEST_F(DiskIo, ReadOnlyImageOpensForWritingButRefusesWrites) {
    HANDLE h = open_disk(1);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto before = testsupport::read_bytes(disk1_, 0, 512);
    std::vector<std::uint8_t> buf(512, 0);
    DWORD done = 5;
    EXPECT_FALSE(WriteFile(h, buf.data(), 512, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(testsupport::read_bytes(disk1_, 0, 512), before);
    ASSERT_TRUE(ReadFile(h, buf.data(), 512, &done, nullptr));
    EXPECT_EQ(buf, before);
    CloseHandle(h);
}

// Rows are relative to kFaulty, where the fixture's faults begin. Some fail the whole transfer,
// others cut it short, and a short one is a success with a smaller count, even when that count is
// 0.
TEST_F(DiskIo, FaultMapCodesComeBackThroughGetLastError) {
    HANDLE h = open_disk(0);
    struct Case {
        bool write;
        std::uint64_t sector;
        DWORD sectors;
        BOOL ok;
        DWORD error, done;
    } cases[] = {
        {false, kFaulty, 1, FALSE, ERROR_CRC, 0},
        {false, kFaulty - 4, 8, FALSE, ERROR_CRC, 0},          // a run over the bad sector fails whole
        {true, kFaulty, 4, FALSE, ERROR_WRITE_FAULT, 0},       // write fault at kFaulty + 1
        {true, kFaulty + 2, 4, TRUE, ERROR_SUCCESS, 4 * 512},  // read faults leave writes alone
        {false, kFaulty + 9, 1, FALSE, ERROR_GEN_FAILURE, 0},
        {false, kFaulty + 16, 8, TRUE, ERROR_SUCCESS, 4 * 512},  // short: stops before kFaulty + 20
        {false, kFaulty + 20, 2, TRUE, ERROR_SUCCESS, 0},        // short at the first sector
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(seek(h, c.sector * 512));
        std::vector<std::uint8_t> buf(c.sectors * 512);
        // A stale code, so the rows that expect ERROR_SUCCESS show that a successful transfer sets
        // it too.
        SetLastError(12345);
        DWORD done = 99;
        BOOL ok = c.write ? WriteFile(h, buf.data(), c.sectors * 512, &done, nullptr)
                          : ReadFile(h, buf.data(), c.sectors * 512, &done, nullptr);
        EXPECT_EQ(ok, c.ok) << c.sector;
        EXPECT_EQ(GetLastError(), c.error) << c.sector;
        EXPECT_EQ(done, c.done) << c.sector;
    }
    // A short transfer moves the position by what was done.
    ASSERT_TRUE(seek(h, (kFaulty + 16) * 512));
    std::vector<std::uint8_t> buf(8 * 512);
    DWORD done = 0;
    ASSERT_TRUE(ReadFile(h, buf.data(), 8 * 512, &done, nullptr));
    LARGE_INTEGER zero, pos;
    // Moving by 0 from the current position reads it without changing it.
    zero.QuadPart = 0;
    ASSERT_TRUE(SetFilePointerEx(h, zero, &pos, FILE_CURRENT));
    EXPECT_EQ(pos.QuadPart, static_cast<LONGLONG>((kFaulty + 20) * 512));
    CloseHandle(h);
}

}  // namespace

namespace {

using namespace win32test;

class DiskFlush : public Win32Machine {};

// Three flushes are tried and only the first may pass: the second handle has no write access, and
// the third value is not an open handle.
TEST_F(DiskFlush, ADiskHandleFlushesItsDiskAndAQueryHandleMayNot) {
    // Turns on the power log, which the end of the test reads.
    write_ini("[power]\nlog = 1\n");
    HANDLE h = open_disk(0);
    HANDLE query = open_disk(0, 0, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_FALSE(FlushFileBuffers(query));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(FlushFileBuffers(reinterpret_cast<HANDLE>(0x7777)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(query);
    CloseHandle(h);
    auto log = testsupport::read_file(dir_.path() / "state" / "power.log");
    // Exactly one line: the refused flushes must leave no trace, nor may closing the handles add
    // one.
    EXPECT_EQ(std::string(log.begin(), log.end()), "flush disk0\n");
}

}  // namespace
