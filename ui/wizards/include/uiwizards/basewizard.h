// The frame every wizard shows its pages in, one at a time, with Back and
// Next, and the page form they all derive from. A page's Tag is its index
// in the wizard's order; the wizard's Back and Next switch on the Tag of
// the page shown.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <vector>

#include "core/kxtypes.h"
#include "uiforms/lngform.h"
#include "uiwidgets/hosts.h"
#include "uiwidgets/images.h"

class TfrmBaseWizardPage : public TlngForm {
    Q_OBJECT
public:
    explicit TfrmBaseWizardPage(QWidget* owner = nullptr);

    // A transparent word-wrapped text of the page at (x, y).
    TIntlLabel* AddText(const char* name, const QString& text, int x, int y, int w, int h);

    TTileImage* imgTexture;
    TIntlLabel* lblPageHeader;
    TIntlLabel* lblContinue;
    int Tag = 0;

protected:
    void resizeEvent(QResizeEvent* e) override;
};

class TfrmBaseWizard : public TlngForm {
    Q_OBJECT
public:
    explicit TfrmBaseWizard(QWidget* owner);
    ~TfrmBaseWizard() override;

    void SetFirstPageButtons();
    void SetMiddlePageButtons();
    void SetFinishButtons();
    void SetExitButtons();
    void SetBusyButtons();

    TfrmBaseWizardPage* CurrentPage() const;
    // Puts the page into the frame and takes its help context.
    void ShowPage(TfrmBaseWizardPage* page);
    // Takes the page; its Tag becomes its index.
    template <class Page>
    Page* AddPage(Page* page) {
        page->Tag = static_cast<int>(pages_.size());
        pages_.push_back(page);
        return page;
    }
    // A page re-created on entry keeps its Tag and its place.
    void ReplacePage(TfrmBaseWizardPage* old, TfrmBaseWizardPage* page);

    TTileImage* bmpTextureMain;
    QFrame* Bevel1;
    QFrame* Shape1;
    QLabel* imgMain;
    TFormPanel* pnlFormBase;
    QPushButton* btnHint;
    QPushButton* btnBack;
    QPushButton* btnNext;
    QPushButton* btnCancel;

protected:
    virtual void NextClick() = 0;
    virtual void BackClick() = 0;
    virtual int HelpContextOf(int tag) const = 0;
    // The wizard's own picture at the left.
    void SetPicture(const QString& title);

private:
    void Preset(bool back, bool next, bool cancel, bool hint, const QString& nextCaption);
    std::vector<TfrmBaseWizardPage*> pages_;
};

// The wizards' own texts and figures.
QString WizardMegabytes(u64 sectors);
