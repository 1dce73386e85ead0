// The cluster-size comparison opened from the main window: the sizes it
// offers and the reasons for the others, a new size chosen and applied at
// once, the volume then read back by fsck.fat and mtools.
#include <regex>

#include "dialog_driver.h"
#include "uiforms/dlgclust.h"

namespace {

class ClustDialogTest : public opdialogs::DialogTest {
protected:
    struct Row {
        bool enabled;
        std::string used, notes;
    };
    struct Seen {
        std::vector<Row> rows;
        std::vector<int> offered;
        std::string current, newSize;
    };
    // The dialog as it opens for the partition; then act.
    Seen Run(VPartition* p, const std::string& picture, const std::function<void(TdlgClustAnalysis&)>& act) {
        Select(p);
        Seen seen;
        driver.On("TdlgClustAnalysis", {[&](QDialog& dlg) {
            auto& d = dynamic_cast<TdlgClustAnalysis&>(dlg);
            for (int i = 0; i < CLUSTER_ROWS; ++i)
                seen.rows.push_back({d.bars[i]->isEnabled(), d.usedParts[i]->text().toStdString(),
                                     d.notesLabels[i]->text().toStdString()});
            for (int i = 0; i < d.cbxClustSize->count(); ++i) seen.offered.push_back(d.cbxClustSize->GetVal(i));
            seen.current = d.lblCurClustSizeVal->text().toStdString();
            opdialogs::Screenshot(d, picture);
            act(d);
            seen.newSize = d.lblNewPartSizeVal->text().toStdString();
            return true;
        }});
        window->Action("mnuClustAnalyzer")->trigger();
        return seen;
    }
    static void Choose(TdlgClustAnalysis& d, int bytes) {
        for (int i = 0; i < d.cbxClustSize->count(); ++i)
            if (d.cbxClustSize->GetVal(i) == bytes) {
                d.cbxClustSize->setCurrentIndex(i);
                emit d.cbxClustSize->activated(i);
                return;
            }
        ADD_FAILURE() << bytes << " is not offered";
    }
    static int ClusterBytes(const std::string& fsck) {
        std::smatch m;
        return std::regex_search(fsck, m, std::regex(R"((\d+) bytes per cluster)")) ? std::stoi(m[1]) : 0;
    }
};

// The used share falls as the clusters grow; every size that may be chosen
// is offered and has its bar lit; 64 KB waits for its preference.
TEST_F(ClustDialogTest, ANewClusterSizeIsChosenAndAppliedAtOnce) {
    Make("mixed");
    Open();
    VPartition* data = Labelled("DATA");
    ASSERT_NE(data, nullptr);
    const int disk = data->Drive()->diskNumber;
    const u32 start = data->Start(), size = data->Size();
    const auto sums = Sums(disk, start);
    ASSERT_FALSE(sums.empty());
    const int before = ClusterBytes(FsckCopy(disk, start, size, true).out);
    ASSERT_EQ(before, 512);

    Seen seen = Run(data, "dialog-cluster", [](TdlgClustAnalysis& d) {
        Choose(d, 2048);
        d.btnOK->click();
    });
    EXPECT_EQ(driver.results, std::vector<int>{mrOK});
    EXPECT_EQ(seen.current, "512");
    EXPECT_EQ(seen.offered, (std::vector<int>{512, 1024, 2048, 4096, 8192, 16384, 32768}));
    ASSERT_EQ(seen.rows.size(), 8u);
    int last = 101;
    for (std::size_t i = 0; i < seen.rows.size(); ++i) {
        SCOPED_TRACE(512 << i);
        const int used = std::stoi(seen.rows[i].used);
        EXPECT_LE(used, last);
        last = used;
        EXPECT_EQ(seen.rows[i].enabled, i < 7);
    }
    EXPECT_EQ(seen.rows[7].notes, "Not Enabled");
    for (auto& b : driver.boxes) ADD_FAILURE() << b.caption << ": " << b.text;
    EXPECT_EQ(window->barStatus1->text(), "1 operation pending");

    ApplyAtOnce();
    for (auto& b : driver.boxes) ADD_FAILURE() << b.caption << ": " << b.text;
    const entest::SfPart entry = entest::SfdiskEntry(Image(disk), start);
    EXPECT_EQ(entry.start, start);
    auto fsck = FsckCopy(disk, start, static_cast<u32>(entry.size), true);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    EXPECT_EQ(ClusterBytes(fsck.out), 2048);
    EXPECT_EQ(Sums(disk, start), sums);
}

// Refusals: sizes the volume cannot take are not offered, and each says
// why; OK on the size it has is refused with its message, and nothing is
// queued or written.
TEST_F(ClustDialogTest, SizesOutsideTheLimitsAreNotOffered) {
    Make("mixed");
    Open();
    VPartition* big = Labelled("BIGDATA");
    ASSERT_NE(big, nullptr);
    const std::string digest = testsupport::run({"sha256sum", Image(0).string()}).out;
    Seen seen = Run(big, "dialog-cluster-fat32", [](TdlgClustAnalysis& d) { d.btnOK->click(); });
    EXPECT_EQ(seen.offered, std::vector<int>{512});
    ASSERT_EQ(seen.rows.size(), 8u);
    EXPECT_TRUE(seen.rows[0].enabled);
    for (std::size_t i = 1; i < 7; ++i) {
        EXPECT_FALSE(seen.rows[i].enabled) << i;
        EXPECT_EQ(seen.rows[i].notes, "Too much waste") << i;
    }
    EXPECT_EQ(seen.rows[7].notes, "Not Enabled");
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.boxes[0].text, "Error #952\nValue entered is the same as the current value. No change made.");
    EXPECT_EQ(window->barStatus1->text(), "0 operations pending");
    window.reset();
    EXPECT_EQ(testsupport::run({"sha256sum", Image(0).string()}).out, digest);
}

}  // namespace
