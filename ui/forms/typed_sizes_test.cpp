// A size the dialogs show can be typed back: each size the arrows step
// through, typed as it was shown, gives that same size, not the cylinder
// after it.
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

}  // namespace
