// A size the dialogs show can be typed back: each size the arrows step
// through, typed as it was shown, gives that same size, not the cylinder
// after it.
#include <vector>

#include "dialogs_fixture.h"
#include "uiforms/dlgcreate.h"
#include "uiforms/dlgmoveresize.h"

namespace {

using formstest::DialogTest;

struct Shown {
    QString text;
    u32 sectors;
};

class TypedSizes : public DialogTest {
protected:
    // Every size from the smallest up, as the arrows give them.
    template <class Dialog, class Read>
    std::vector<Shown> Stepped(Dialog& d, TExitEdit* edit, TUpDown* arrows, Read sectors) {
        std::vector<Shown> out;
        for (int i = 0; i < 40; ++i) d.spnSizeClick(-1);
        for (int i = 0; i < 40; ++i) {
            if (out.empty() || out.back().sectors != sectors()) out.push_back({edit->text(), sectors()});
            arrows->btnUp->click();
        }
        return out;
    }
    template <class Exit, class Read>
    void TypeEach(const std::vector<Shown>& sizes, TExitEdit* edit, Exit exit, Read sectors) {
        ASSERT_GE(sizes.size(), 3u);
        // Typed from the largest down and from the smallest up, so that each
        // typed value is a change.
        for (bool down : {true, false})
            for (std::size_t k = 0; k < sizes.size(); ++k) {
                const Shown& s = sizes[down ? sizes.size() - 1 - k : k];
                edit->setText(s.text);
                exit();
                EXPECT_EQ(edit->text().toStdString(), s.text.toStdString());
                EXPECT_EQ(sectors(), s.sectors) << s.text.toStdString();
            }
    }
};

TEST_F(TypedSizes, ResizeDialog) {
    Make("handover");
    Open();
    Select(ByLabel(0, "DATA16"));
    TdlgMoveResizeFAT d(window.get());
    ASSERT_EQ(d.ErrorCode(), 0u);
    d.show();
    CI_RESIZE* cmd = d.Command();
    auto sectors = [cmd] { return cmd->sizeSectors; };
    const auto sizes = Stepped(d, d.edtNewSize, d.spnSize, sectors);
    TypeEach(sizes, d.edtNewSize, [&] { d.edtNewSizeExit(); }, sectors);
}

TEST_F(TypedSizes, CreateDialog) {
    Make("handover");
    Open();
    Select(FreeAt(0, 12 * 16065));
    TdlgCreatePart d(window.get());
    ASSERT_EQ(d.ErrorCode(), 0u);
    d.show();
    CI_CREATE* cmd = d.Command();
    auto sectors = [cmd] { return cmd->sizeSectors; };
    const auto sizes = Stepped(d, d.edtSize, d.spnSize, sectors);
    TypeEach(sizes, d.edtSize, [&] { d.edtSizeExit(); }, sectors);
}

}  // namespace
