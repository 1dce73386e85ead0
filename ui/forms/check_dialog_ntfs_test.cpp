// The check of an NTFS volume run from the main window: a cluster of the
// bitmap marked used that no file owns is offered as lost clusters, fixed
// through the dialog's Fix and the lost-cluster choice, and afterwards
// ntfs-3g's tools and the check itself find the volume sound.
// The engine's NTFS headers come before Qt's, whose `slots` is a macro.
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_check.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"
// clang-format off
#include "dialog_driver.h"
// clang-format on
#include "uiforms/dlgchkprog.h"
#include "uiforms/dlgerrfix.h"
#include "uiforms/dlgprefs.h"

namespace {

// The demo machine's NTFS primary on its second disk.
constexpr u32 kNtfsStart = 20 * 16065, kNtfsCount = 4 * 16065;

class NtfsCheckDialogTest : public opdialogs::DialogTest {
protected:
    // A free cluster of the volume marked used in $Bitmap: the image byte and bit.
    std::pair<u64, u32> MarkAFreeCluster(partition_info_tag* pi) {
        NTFS_VOLUME v(pi);
        EXPECT_EQ(v.Init(0, 0, 0), 0);
        const u32 c = v.volumeBitmap->GetNextClear(static_cast<u32>(v.totalClusters / 2));
        NTFS_FRS* frs = nullptr;
        NTFS_ATTRIBUTE* data = nullptr;
        EXPECT_EQ(v.OpenFrsAndAttribute(FRS_BITMAP, AT_DATA, 0, nullptr, &frs, &data), 0);
        const u64 byte = u64{kNtfsStart} * 512 + u64{data->runs->lcn} * v.bytesPerCluster + c / 8;
        v.CloseFrsAndAttribute(&frs, &data);
        auto b = testsupport::read_bytes(Image(1), byte, 1);
        b[0] = static_cast<std::uint8_t>(b[0] | (1u << (c % 8)));
        testsupport::write_bytes(Image(1), byte, b);
        return {byte, c % 8};
    }
    std::string Ntfs3g() {
        const auto part = tmp_.path() / "ntfs.img";
        testsupport::write_file(part, testsupport::read_bytes(Image(1), u64{kNtfsStart} * 512,
                                                              std::size_t{kNtfsCount} * 512));
        auto r = testsupport::run({testsupport::sbin("ntfsresize"), "--info", "-f", part.string()});
        return r.status == 0 ? "" : r.out;
    }
};

TEST_F(NtfsCheckDialogTest, LostClustersAreFreedThroughFix) {
    Make("demo");
    Open();
    VPartition* ntfs = Labelled("NTFSDATA");
    ASSERT_NE(ntfs, nullptr);
    ASSERT_EQ(ntfs->Start(), kNtfsStart);
    const auto [byte, bit] = MarkAFreeCluster(ntfs->pi);
    Select(ntfs);

    std::vector<std::string> rows;
    driver.On("TdlgErrLstClust", {[](QDialog& dlg) {
        auto& d = dynamic_cast<TdlgErrLstClust&>(dlg);
        d.rbtnDelete->setChecked(true);
        d.btnOK->click();
        return true;
    }});
    driver.On("TdlgChkProg", {[&](QDialog& dlg) {
        auto& d = dynamic_cast<TdlgChkProg&>(dlg);
        if (d.btnFix->isEnabled()) {
            d.btnFix->click();
            return false;
        }
        if (!d.Ended()) return false;
        for (int i = 0; i < d.lbxErrs->count(); ++i) rows.push_back(d.lbxErrs->GetStr(i));
        d.btnCancel->click();
        return true;
    }});
    window->Action("mnuCheck")->trigger();
    EXPECT_EQ(driver.shown, (std::vector<std::string>{"TdlgChkProg", "TdlgErrLstClust"}));
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(rows[0].find("1609"), std::string::npos) << rows[0];
    for (auto& b : driver.boxes) ADD_FAILURE() << b.caption << ": " << b.text;
    window.reset();
    EXPECT_EQ(testsupport::read_bytes(Image(1), byte, 1)[0] & (1u << bit), 0u) << "the cluster is free again";
    EXPECT_EQ(Ntfs3g(), "");
}

// The same finding on a disk marked read-only in the preferences: listed,
// offered no repair, and the disk keeps every byte.
TEST_F(NtfsCheckDialogTest, OnADiskMarkedReadOnlyLostClustersAreOnlyListed) {
    Make("demo");
    Open();
    VPartition* ntfs = Labelled("NTFSDATA");
    ASSERT_NE(ntfs, nullptr);
    MarkAFreeCluster(ntfs->pi);
    driver.On("TdlgPrefs", {[](QDialog& dlg) {
        auto& d = dynamic_cast<TdlgPrefs&>(dlg);
        const QRect line = d.cklbxReadOnly->visualItemRect(d.cklbxReadOnly->item(1));
        QTest::mouseClick(d.cklbxReadOnly->viewport(), Qt::LeftButton, {}, line.topLeft() + d.cklbxReadOnly->CheckBoxRect.center());
        d.btnOk->click();
        return true;
    }});
    window->Action("mnuModifyPrefs")->trigger();
    ASSERT_NE(gVEngine->GetDrive(1)->IsReadOnly(), 0);
    const auto before = testsupport::read_file(Image(1));
    Select(Labelled("NTFSDATA"));

    std::vector<std::string> rows;
    bool fixOffered = false;
    driver.On("TdlgChkProg", {[&](QDialog& dlg) {
        auto& d = dynamic_cast<TdlgChkProg&>(dlg);
        // An offered repair waits for the user, who skips it.
        if (d.btnFix->isEnabled()) {
            fixOffered = true;
            d.btnCancel->click();
            return false;
        }
        if (!d.Ended()) return false;
        for (int i = 0; i < d.lbxErrs->count(); ++i) rows.push_back(d.lbxErrs->GetStr(i));
        d.btnCancel->click();
        return true;
    }});
    window->Action("mnuCheck")->trigger();
    EXPECT_FALSE(fixOffered);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].rfind("Error||1609|", 0), 0u) << rows[0];
    window.reset();
    EXPECT_TRUE(testsupport::read_file(Image(1)) == before);
}

}  // namespace
