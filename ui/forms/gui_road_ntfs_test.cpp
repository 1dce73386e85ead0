// The windowed program's grow of the NTFS C: with the preference to test
// for bad sectors on: queued for the restart, run by the real ardboot under
// `ntsim boot`, and judged by ntfs-3g's tools. The batch's own preferences
// are all the boot-time run has to go by.
#include <QCheckBox>
#include <regex>

#include "dialogs_fixture.h"
#include "handover_boot.h"
#include "ntfstools.h"
#include "uiforms/dlgmoveresize.h"
#include "uiforms/dlgprefs.h"

namespace {

constexpr u32 CYL = 16065;
constexpr u32 C_START = 63, C_COUNT = 4 * CYL - 63, C_GROWN = 5 * CYL - 63;

class NtfsGuiRoad : public formstest::DialogTest {
protected:
    std::filesystem::path CutOut(u32 count) {
        const auto v = tmp_.path() / "c.img";
        testsupport::write_file(v, testsupport::read_bytes(Image(0), u64{C_START} * 512, std::size_t{count} * 512));
        return v;
    }
    // The bad sectors $Bad maps, as ntfsresize counts them.
    u64 BadSectors(const std::filesystem::path& v) {
        auto r = testsupport::run({testsupport::sbin("ntfsresize"), "--info", "--bad-sectors", "-f", v.string()});
        std::smatch m;
        if (!std::regex_search(r.out, m, std::regex("([0-9]+) bad sector"))) return 0;
        return std::stoull(m[1]);
    }
};

// A sector of the free cylinder behind C: cannot be read. The grow tests the
// added part, as the preferences ask, and its cluster lands in $Bad; every
// file of C: is as it was.
TEST_F(NtfsGuiRoad, AGrowOfCAtTheRestartTestsTheAddedSectorsAsThePreferencesAsk) {
    if (!handover::kArdboot) GTEST_SKIP() << "the boot-time program (target ardboot) is not built";
    Make("ntfs");
    SetIni("clock", "1999-06-01 12:00:00 x200");
    auto v = CutOut(C_COUNT);
    ASSERT_EQ(BadSectors(v), 0u);
    const auto files = testsupport::ntfs_tree(v.string());
    ASSERT_GT(files.size(), 3u);
    const u32 spc = Sector(0, C_START)[13];
    ASSERT_GT(spc, 0u);
    // On a cluster of the grown volume, well inside the added cylinder.
    const u32 bad = C_START + (C_COUNT + 4000) / spc * spc;
    Open();

    // The preferences as the dialog shows them: disk 1 is not skipped.
    driver.onModal = [](QDialog& q) {
        auto* d = dynamic_cast<TdlgPrefs*>(&q);
        EXPECT_NE(d, nullptr);
        if (!d) return int{mrCancel};
        EXPECT_GE(d->cklbxSkipBS->count(), 1);
        EXPECT_FALSE(d->cklbxSkipBS->IsChecked(0));
        d->btnOk->click();
        return d->result();
    };
    window->Action("mnuModifyPrefs")->trigger();
    ASSERT_NE(gVEngine->GetPreferences(), nullptr);
    ASSERT_EQ(gVEngine->GetPreferences()->GetCheckForBadSects(0), 1);

    // C: grown to the end of the free cylinder.
    driver.onModal = [](QDialog& q) {
        auto* d = dynamic_cast<TdlgMoveResize*>(&q);
        EXPECT_NE(d, nullptr);
        if (!d) return int{mrCancel};
        const QString text = QString::number(d->Command()->GetMaxSizeMB(), 'f', 1);
        d->edtNewSize->setText(text);
        emit d->edtNewSize->textEdited(text);
        d->btnOK->click();
        return d->result();
    };
    Select(ByLabel(0, "SYSTEM"));
    window->Action("mnuMoveResize")->trigger();
    ASSERT_EQ(gVEngine->Builder()->GetOperationCount(), 1u) << LastBox();
    EXPECT_EQ(ByLabel(0, "SYSTEM")->Size(), C_GROWN);

    ApplyForTheRestart();
    if (HasFatalFailure()) return;
    window.reset();
    CloseLibrary();

    AddToIni("\n[faults]\ndisk0.read." + std::to_string(bad) + " = 23\n");
    auto boot = handover::Boot(dir_, tmp_.path(), "@600000 enter", true);
    EXPECT_EQ(boot.status, 0) << boot.out;
    EXPECT_NE(boot.out.find("All operations completed."), std::string::npos) << boot.out;

    EXPECT_EQ(entest::SfdiskEntry(Image(0), C_START).size, C_GROWN);
    v = CutOut(C_GROWN);
    for (const std::vector<std::string>& tool :
         {std::vector<std::string>{testsupport::sbin("ntfsresize"), "--check", "-f", v.string()},
          std::vector<std::string>{testsupport::sbin("ntfsfix"), "-n", v.string()}}) {
        auto r = testsupport::run(tool);
        EXPECT_EQ(r.status, 0) << tool[0] << ": " << r.out;
    }
    EXPECT_EQ(BadSectors(v), spc);
    const auto now = testsupport::ntfs_tree(v.string());
    for (const auto& [path, data] : files) {
        // The hives change with every start.
        if (path.find("/CONFIG/system") != std::string::npos) continue;
        auto it = now.find(path);
        EXPECT_TRUE(it != now.end() && it->second == data) << path;
    }
}

}  // namespace
