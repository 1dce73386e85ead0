// The two swap formats of the "linux" machine as the window offers them: the
// old one can be changed in every way, today's only formatted or deleted,
// since the engine refuses every other change of it.
#include "dialogs_fixture.h"
#include "uilogic/partcaps.h"
#include "uiwidgets/comboint.h"

namespace {

using formstest::DialogTest;

constexpr u32 OLD_SWAP = 289233, NEW_SWAP = 337428;

class SwapFormats : public DialogTest {
protected:
    VPartition* At(u32 start) {
        return Find(1, [start](VPartition* p) { return !p->IsFree() && p->Start() == start; });
    }
};

TEST_F(SwapFormats, TodaysFormatIsOfferedOnlyWhatTheEngineDoesWithIt) {
    Make("linux");
    Open();
    struct Row {
        u32 start;
        bool changes;
    };
    for (const Row& r : {Row{OLD_SWAP, true}, Row{NEW_SWAP, false}}) {
        SCOPED_TRACE(r.start);
        Select(At(r.start));
        for (const char* a : {"mnuMoveResize", "mnuCopy"}) EXPECT_EQ(window->Action(a)->isEnabled(), r.changes) << a;
        for (const char* a : {"mnuFormat", "mnuDelete", "mnuInfo"}) EXPECT_TRUE(window->Action(a)->isEnabled()) << a;
    }

    // Formatted (in the old format, the one this program writes), it may be
    // changed like the other.
    driver.onModal = [](QDialog& d) {
        if (d.objectName() == "TdlgFormatConf") {
            d.findChild<QLineEdit*>("edtEnterCurLabel")->setText("LINUX SWAP");
            d.findChild<QPushButton*>("btnContinue")->click();
        } else if (d.objectName() == "TdlgFormat") {
            auto* type = d.findChild<TComboBoxInt*>("cbxPartType");
            const int swap = type->findData(12);
            EXPECT_GE(swap, 0);
            type->setCurrentIndex(swap);
            emit type->activated(swap);
            d.findChild<QPushButton*>("btnOK")->click();
        } else {
            ADD_FAILURE() << "unexpected dialog " << d.objectName().toStdString();
        }
        return d.result();
    };
    Select(At(NEW_SWAP));
    driver.answers = {MsgAnswer::yes};
    window->Action("mnuFormat")->trigger();
    ASSERT_EQ(window->barStatus1->text().toStdString(), "1 operation pending") << LastBox();
    driver.boxes.clear();
    driver.answers = {MsgAnswer::yes};
    window->Action("mnuApplyChanges")->trigger();
    ASSERT_EQ(window->barStatus1->text().toStdString(), "0 operations pending") << LastBox();
    const auto sig = Sector(1, NEW_SWAP + 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sig[502]), 10), "SWAP-SPACE");
    Select(At(NEW_SWAP));
    EXPECT_TRUE(window->Action("mnuMoveResize")->isEnabled());
    EXPECT_TRUE(window->Action("mnuCopy")->isEnabled());
}

}  // namespace
