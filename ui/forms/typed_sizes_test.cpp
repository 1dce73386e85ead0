// A size the dialogs show can be typed back: each size the arrows step
// through, typed as it was shown, gives that same size, not the cylinder
// after it; each free space likewise, not the cylinder before it.
#include <vector>

#include "dialogs_fixture.h"
#include "uiforms/dlgcreate.h"
#include "uiforms/dlgmoveresize.h"

namespace {

using formstest::DialogTest;

constexpr u32 CYL = 16065;

struct Shown {
    QString text;
    u32 sectors;
};

class TypedSizes : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        Make("handover");
        Open();
    }
    // Every size from the smallest up, as the arrows give them; then each
    // typed as it was shown, from the largest down and from the smallest
    // up, so that each typed value is a change.
    template <class Dialog>
    void StepThenType(Dialog& d, TExitEdit* edit, TUpDown* arrows, void (Dialog::*exit)()) {
        ASSERT_EQ(d.ErrorCode(), 0u);
        d.show();
        auto sectors = [&d] { return d.Command()->sizeSectors; };
        std::vector<Shown> sizes;
        for (int i = 0; i < 40; ++i) d.spnSizeClick(-1);
        for (int i = 0; i < 40; ++i) {
            if (sizes.empty() || sizes.back().sectors != sectors()) sizes.push_back({edit->text(), sectors()});
            arrows->btnUp->click();
        }
        ASSERT_GE(sizes.size(), 3u);
        for (bool down : {true, false})
            for (std::size_t k = 0; k < sizes.size(); ++k) {
                const Shown& s = sizes[down ? sizes.size() - 1 - k : k];
                edit->setText(s.text);
                (d.*exit)();
                EXPECT_EQ(edit->text().toStdString(), s.text.toStdString());
                EXPECT_EQ(sectors(), s.sectors) << s.text.toStdString();
            }
    }
};

TEST_F(TypedSizes, ResizeDialog) {
    Select(ByLabel(0, "DATA16"));
    TdlgMoveResizeFAT d(window.get());
    StepThenType<TdlgMoveResize>(d, d.edtNewSize, d.spnSize, &TdlgMoveResize::edtNewSizeExit);
}

TEST_F(TypedSizes, CreateDialog) {
    Select(FreeAt(0, 12 * CYL));
    TdlgCreatePart d(window.get());
    StepThenType(d, d.edtSize, d.spnSize, &TdlgCreatePart::edtSizeExit);
}

// A free space before or after the partition typed as the dialog showed it
// gives that same free space, not the cylinder below it.
TEST_F(TypedSizes, FreeSpaceBeforeAndAfter) {
    Select(ByLabel(0, "DATA16"));
    TdlgMoveResizeFAT d(window.get());
    ASSERT_EQ(d.ErrorCode(), 0u);
    d.show();
    struct Free {
        QString before, after;
        u32 beforeSectors, afterSectors;
    };
    auto now = [&d] {
        return Free{d.edtFreeSpaceBef->text(), d.edtFreeSpaceAf->text(), d.Command()->freeBefore,
                    d.Command()->freeAfter};
    };
    // The places the arrows move the partition to, its size kept.
    std::vector<Free> places;
    for (int i = 0; i < 40; ++i) d.spnFreeSpaceBefClick(-1);
    for (int i = 0; i < 40; ++i) {
        if (places.empty() || places.back().beforeSectors != now().beforeSectors) places.push_back(now());
        d.spnFreeSpaceBefClick(1);
    }
    ASSERT_GE(places.size(), 3u);
    struct Field {
        TExitEdit* edit;
        void (TdlgMoveResize::*exit)();
        QString Free::*text;
        u32 Free::*sectors;
    };
    for (const Field& f : {Field{d.edtFreeSpaceBef, &TdlgMoveResize::edtFreeSpaceBefExit, &Free::before,
                                 &Free::beforeSectors},
                           Field{d.edtFreeSpaceAf, &TdlgMoveResize::edtFreeSpaceAfExit, &Free::after,
                                 &Free::afterSectors}})
        for (bool down : {true, false})
            for (std::size_t k = 0; k < places.size(); ++k) {
                const Free& p = places[down ? places.size() - 1 - k : k];
                SCOPED_TRACE((p.*f.text).toStdString());
                f.edit->setText(p.*f.text);
                (d.*f.exit)();
                EXPECT_EQ(f.edit->text().toStdString(), (p.*f.text).toStdString());
                EXPECT_EQ(now().*f.sectors, p.*f.sectors);
            }
}

// A size past what any disk holds (beyond 2 TiB, or no finite number at all)
// gives the largest value the arrows reach, at once.
TEST_F(TypedSizes, ValuesPastAnyDiskGiveTheLargest) {
    const char* const kHuge[] = {"99999999", "2097153", "1e30", "inf"};
    Select(FreeAt(0, 12 * CYL));
    {
        TdlgCreatePart d(window.get());
        ASSERT_EQ(d.ErrorCode(), 0u);
        d.show();
        for (int i = 0; i < 40; ++i) d.spnSize->btnUp->click();
        const u32 largest = d.Command()->sizeSectors;
        for (int i = 0; i < 40; ++i) d.spnSizeClick(-1);
        for (const char* text : kHuge) {
            SCOPED_TRACE(text);
            d.edtSize->setText(text);
            d.edtSizeExit();
            EXPECT_EQ(d.Command()->sizeSectors, largest);
            d.spnSizeClick(-1);
        }
    }
    Select(ByLabel(0, "DATA16"));
    TdlgMoveResizeFAT d(window.get());
    ASSERT_EQ(d.ErrorCode(), 0u);
    d.show();
    struct Field {
        TExitEdit* edit;
        void (TdlgMoveResize::*exit)();
        void (TdlgMoveResize::*step)(int);
        u32 (*value)(TdlgMoveResize&);
    };
    const Field fields[] = {
        {d.edtNewSize, &TdlgMoveResize::edtNewSizeExit, &TdlgMoveResize::spnSizeClick,
         [](TdlgMoveResize& r) { return r.Command()->sizeSectors; }},
        {d.edtFreeSpaceBef, &TdlgMoveResize::edtFreeSpaceBefExit, &TdlgMoveResize::spnFreeSpaceBefClick,
         [](TdlgMoveResize& r) { return r.Command()->freeBefore; }},
        {d.edtFreeSpaceAf, &TdlgMoveResize::edtFreeSpaceAfExit, &TdlgMoveResize::spnFreeSpaceAfClick,
         [](TdlgMoveResize& r) { return r.Command()->freeAfter; }},
    };
    for (const Field& f : fields) {
        for (int i = 0; i < 40; ++i) (d.*f.step)(1);
        const u32 largest = f.value(d);
        for (const char* text : kHuge) {
            SCOPED_TRACE(text);
            for (int i = 0; i < 40; ++i) (d.*f.step)(-1);
            f.edit->setText(text);
            (d.*f.exit)();
            EXPECT_EQ(f.value(d), largest);
        }
        for (int i = 0; i < 40; ++i) (d.*f.step)(-1);
    }
}

}  // namespace
