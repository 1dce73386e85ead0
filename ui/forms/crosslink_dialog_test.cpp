// The cross-linked files question as the windowed program asks it: a logged
// finding whose items carry file names beside their record numbers, shown
// one line per item, and the line the user keeps handed back to the fix.
#include "core/kxerrormgr.h"
#include "dialog_driver.h"
#include "uiforms/dlgerrfix.h"

namespace {

// A cross-link finding with the items of the case; it records the fix asked.
struct CrossLink : KXERROR {
    CrossLink() : KXERROR(UI_CODE_CROSS_LINKED, KX_SEV_ERROR, 1, 1, 0, KXLIST_NO_LIMIT) {}
    void Item(const char16_t* name, u32 value) {
        if (!name) {
            AddArgument(value);
            return;
        }
        auto* item = new KXLISTSTRZULONG;
        ASSERT_EQ(item->Init(name, value), 0);
        AddArgument(item);
    }
    int Fix(KXERRFIX& fix) override {
        option = fix.option;
        for (u32 i = 0; i < fix.values.GetSize(); ++i) values.push_back(kxListItemValue(fix.values[i]));
        fixed = 1;
        return 0;
    }
    u32 option = 0;
    std::vector<u32> values;
};

class CrossLinkDialogTest : public opdialogs::DialogTest {};

TEST_F(CrossLinkDialogTest, LinesNameTheFilesAndTheKeptOneIsFixed) {
    Make("ntfs");
    Open();
    struct Case {
        const char* name;
        std::vector<std::pair<const char16_t*, u32>> items;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"names from the finding",
         {{u"report.doc", 41}, {u"Überblick.txt", 57}, {u"", 63}},
         {"File: report.doc, FRS #41", "File: Überblick.txt, FRS #57", "File: , FRS #63"}},
        {"an item without a name", {{u"a.bin", 30}, {nullptr, 31}}, {"File: a.bin, FRS #30", "FRS #31"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        bool saveAllChecked = false;
        int selected = -1;
        driver.On("TdlgErrCrssLnk", {[&](QDialog& dlg) {
            auto& d = dynamic_cast<TdlgErrCrssLnk&>(dlg);
            for (int i = 0; i < d.lbxFiles->count(); ++i) lines.push_back(d.lbxFiles->GetStr(i));
            saveAllChecked = d.rbtnSaveAll->isChecked();
            selected = d.lbxFiles->currentRow();
            d.lbxFiles->setCurrentRow(1);
            d.rbtnSaveOne->setChecked(true);
            d.btnOK->click();
            return true;
        }});
        auto* e = new CrossLink;
        for (const auto& [name, value] : c.items) e->Item(name, value);
        CrossLink* kept = e;
        KXERROR* logged = e;
        KXERRORMGR mgr;
        mgr.LogError(&logged, nullptr);
        EXPECT_EQ(lines, c.lines);
        EXPECT_TRUE(saveAllChecked);
        EXPECT_EQ(selected, 0);
        EXPECT_EQ(kept->option, static_cast<u32>(UI_FIX_CROSSLINK_KEEP_ONE));
        EXPECT_EQ(kept->values, std::vector<u32>{c.items[1].second});
    }
    for (auto& b : driver.boxes) ADD_FAILURE() << b.caption << ": " << b.text;
}

}  // namespace
