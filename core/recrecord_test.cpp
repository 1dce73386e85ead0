// The recovery record's search of track 0: a sector that cannot be read is
// passed over, and nothing else with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/recrecord.h"
#include "enginemachine.h"

namespace {

using enginetest::EngineMachine;

// Runs the record functions against a simulated disk whose read faults are changed between cases
// by rewriting machine.ini.
class RecoveryRecords : public EngineMachine {
protected:
    // The machine.ini as it was, with `faults` (or none) after it.
    void with_faults(const std::string& faults) {
        auto ini = testsupport::read_file(dir_.path() / "m/machine.ini");
        std::string text(ini.begin(), ini.end());
        // Everything from the section header on is cut, so faults of the previous case do not pile
        // up. This relies on the section being the last in the file.
        if (auto at = text.find("\n[faults]"); at != std::string::npos) text.erase(at);
        testsupport::write_file(dir_.path() / "m/machine.ini", {text.begin(), text.end()});
        if (disk_.handle && disk_.handle != INVALID_HANDLE_VALUE) CloseHandle(disk_.handle);
        add_to_ini(faults.empty() ? "" : "[faults]\n" + faults + "\n");
    }
};

TEST_F(RecoveryRecords, UnreadableSectorsOfTrackZeroArePassedOver) {
    constexpr u32 RECORD_AT = 40, TABLE_SECTOR = 7;
    struct Case {
        const char* fault;
        u32 found;      // where kxNextRecord finds the record; 0: nowhere
        // With sector 40 unreadable the record goes unseen, so its own partition gets the highest
        // empty sector, 62, as a new one would.
        u32 reused;     // kxRecordSector for the record's partition
        // The sector holding the record is not all zero, so it is not offered here. With 50 to 62
        // unreadable the highest empty sector left is 49.
        u32 room;       // kxRecordSector for another partition
    } cases[] = {
        {"", RECORD_AT, RECORD_AT, 62},
        {"disk0.read.20 = 23", RECORD_AT, RECORD_AT, 62},
        {"disk0.read.50-62 = 23", RECORD_AT, RECORD_AT, 49},
        {"disk0.read.40 = 23", 0, 62, 62},
        {"disk0.read.1-39 = 23", RECORD_AT, RECORD_AT, 62},
    };
    // Leaves every sector after the first one of the track empty, so that the highest is the
    // expected choice.
    for (u32 s = 1; s < 63; ++s) put_sector(s, std::vector<std::uint8_t>(512, 0));
    RECOVERY_RECORD rec{};
    rec.kind = RECREC_RENUMBER;
    rec.tableSector = TABLE_SECTOR;
    rec.tableIndex = 1;
    // Written once, before any fault is set; the searches below only read, so it serves all the
    // cases. kxWriteRecord fills in the magic, version and sum that make it valid.
    ASSERT_EQ(kxWriteRecord(&disk_, RECORD_AT, &rec), KX_OK);
    partition_info_tag mine{}, other{};
    mine.tableSector = TABLE_SECTOR;
    mine.tableIndex = 1;
    // Differs from the first partition in the index alone, so a match on the table sector by
    // itself would show up as a wrong reuse.
    other.tableSector = TABLE_SECTOR;
    other.tableIndex = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        with_faults(c.fault);
        RECOVERY_RECORD got{};
        u32 at = 0;
        if (c.found) {
            ASSERT_EQ(kxNextRecord(&disk_, 1, &at, &got), KX_OK);
            EXPECT_EQ(at, c.found);
            EXPECT_EQ(got.tableSector, TABLE_SECTOR);
            EXPECT_NE(kxNextRecord(&disk_, at + 1, &at, &got), KX_OK) << "one record only";
        } else {
            EXPECT_NE(kxNextRecord(&disk_, 1, &at, &got), KX_OK) << "found at " << at;
        }
        u32 sector = 0;
        ASSERT_EQ(kxRecordSector(&disk_, &mine, &sector), KX_OK);
        EXPECT_EQ(sector, c.reused);
        ASSERT_EQ(kxRecordSector(&disk_, &other, &sector), KX_OK);
        EXPECT_EQ(sector, c.room);
    }
}

}  // namespace
