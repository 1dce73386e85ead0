// The check run from the main window in its own dialog: a clean volume and
// one damaged by a byte patch, their findings as rows, and the volume read
// back by fsck.fat and mtools afterwards.
#include <fstream>

#include "dialog_driver.h"
#include "uiforms/dlgchkprog.h"

namespace {

using opdialogs::DialogDriver;

u16 Le16(const std::vector<std::uint8_t>& b, std::size_t at) { return static_cast<u16>(b[at] | b[at + 1] << 8); }

// The FAT12 volume TOOLS of the mixed machine: its fourth cylinder.
constexpr u32 start = 3 * 16065, count = 16065;

class CheckDialogTest : public opdialogs::DialogTest {
protected:
    // Cluster 100 of a FAT12 volume marked used in every FAT copy while no
    // file owns it: a lost cluster, as fsck.fat reports it.
    void LoseACluster(int disk, u32 start) {
        auto boot = Sector(disk, start);
        const u32 fatStart = start + Le16(boot, 14);
        auto fat = Sector(disk, fatStart);
        fat[150] = 0xFF;
        fat[151] = static_cast<std::uint8_t>(fat[151] | 0x0F);
        std::fstream f(Image(disk), std::ios::in | std::ios::out | std::ios::binary);
        for (u32 copy = 0; copy < boot[16]; ++copy) {
            f.seekp(static_cast<std::streamoff>((fatStart + copy * Le16(boot, 22)) * u64{512}));
            f.write(reinterpret_cast<const char*>(fat.data()), 512);
        }
    }
    // The rows of the check's dialog once it has finished, its buttons then,
    // and its picture; the dialog is closed with Close.
    struct Seen {
        std::vector<std::string> rows;
        std::string close;
        bool fixEnabled = true;
    };
    Seen RunCheck(const std::string& picture) {
        Seen seen;
        driver.On("TdlgChkProg", {[&](QDialog& dlg) {
            auto& d = dynamic_cast<TdlgChkProg&>(dlg);
            if (!d.Ended()) return false;
            EXPECT_TRUE(d.Finished());
            for (int i = 0; i < d.lbxErrs->count(); ++i) seen.rows.push_back(d.lbxErrs->GetStr(i));
            seen.close = d.btnCancel->text().toStdString();
            seen.fixEnabled = d.btnFix->isEnabled();
            opdialogs::Screenshot(d, picture);
            d.btnCancel->click();
            return true;
        }});
        window->Action("mnuCheck")->trigger();
        EXPECT_EQ(driver.shown, std::vector<std::string>{"TdlgChkProg"});
        return seen;
    }
    std::string Digest(int disk) { return testsupport::run({"sha256sum", Image(disk).string()}).out; }
};

TEST_F(CheckDialogTest, CleanAndDamagedVolumesListTheirFindingsAndWriteNothing) {
    struct Case {
        const char* name;
        bool damage;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"clean", false, {"Info|||Check Complete, 0 Errors Found"}},
        {"lost cluster", true, {"Error||2005|One or more lost clusters are present", "Info|||Check Complete"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make("mixed");
        if (c.damage) LoseACluster(0, start);
        const auto sums = Sums(0, start);
        ASSERT_FALSE(sums.empty());
        ASSERT_EQ(FsckCopy(0, start, count).status != 0, c.damage);
        Open();
        VPartition* tools = Labelled("TOOLS");
        ASSERT_NE(tools, nullptr);
        ASSERT_EQ(tools->Start(), start);
        ASSERT_EQ(tools->Size(), count);
        Select(tools);
        const std::string before = Digest(0);
        driver.shown.clear();
        Seen seen = RunCheck(c.damage ? "dialog-check-findings" : "dialog-check-clean");
        EXPECT_EQ(seen.rows, c.rows);
        EXPECT_EQ(seen.close, "&Close");
        EXPECT_FALSE(seen.fixEnabled) << "nothing waits for a fix";
        for (auto& b : driver.boxes) ADD_FAILURE() << b.caption << ": " << b.text;
        EXPECT_EQ(window->barStatus1->text(), "0 operations pending");
        window.reset();
        EXPECT_EQ(Digest(0), before);
        EXPECT_EQ(Sums(0, start), sums);
        EXPECT_EQ(FsckCopy(0, start, count).status != 0, c.damage);
    }
}

}  // namespace
