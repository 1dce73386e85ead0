/*
 * Supplies the frame that the wizards are built on: a fixed window with a picture, a panel holding
 * one page at a time, and the Hints, Back, Next and Cancel buttons. A derived wizard adds pages,
 * shows one with ShowPage and then picks the button state for it with one of the Set...Buttons
 * methods. Button clicks come back to it through NextClick and BackClick, where the current page's
 * Tag tells which step is being left. The wizard owns its pages, whichever of them is in the
 * panel, and deletes them in its destructor.
 */
#include "uiwizards/basewizard.h"

#include <QLayout>
#include <QPainter>
#include <QResizeEvent>
#include <cstdio>

#include "uiforms/uiservices.h"

namespace {

constexpr int kHelpCommand = 0;  // the context help of the page shown, as the dialogs ask it

// The size is given in pixels, not points, so the text keeps its proportion to the fixed pixel
// positions used throughout the wizards.
QFont Arial(int pixels, bool bold = false) {
    QFont f("Arial");
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

}  // namespace

// Converts 512-byte sectors to megabytes with one decimal, 2048 sectors to the megabyte: 3072
// gives "1.5" and 204800 gives "100.0". The rounding makes this a text for display, and an exact
// sector count can't be recovered from it.
QString WizardMegabytes(u64 sectors) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(sectors) / 2048.0);
    return QString::fromLatin1(text);
}

TfrmBaseWizardPage::TfrmBaseWizardPage(QWidget* owner) : TlngForm(owner) {
    setObjectName("TfrmBaseWizardPage");
    resize(373, 264);
    setFont(Arial(11));
    imgTexture = new TTileImage(this);
    imgTexture->setObjectName("imgTexture");
    // Keeps the texture below its sibling labels, which would otherwise be covered once it is
    // stretched over the whole page.
    imgTexture->lower();
    lblPageHeader = AddText("lblPageHeader", "Page header", 16, 8, 340, 22);
    lblPageHeader->setFont(Arial(16, true));
    lblPageHeader->setWordWrap(false);
    lblContinue = AddText("lblContinue", "Click Next to continue.", 16, 240, 340, 20);
    lblContinue->setFont(Arial(12, true));
}

// The label is a child of the page, so Qt deletes it with the page. Its background is translucent
// to let the texture show through.
TIntlLabel* TfrmBaseWizardPage::AddText(const char* name, const QString& text, int x, int y, int w, int h) {
    auto* label = new TIntlLabel(text, this);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setGeometry(x, y, w, h);
    return label;
}

// The texture is in no layout, so it has to be resized by hand whenever the panel gives the page a
// new size.
void TfrmBaseWizardPage::resizeEvent(QResizeEvent* e) {
    imgTexture->setGeometry(0, 0, e->size().width(), e->size().height());
    TlngForm::resizeEvent(e);
}

TfrmBaseWizard::TfrmBaseWizard(QWidget* owner) : TlngForm(owner) {
    setObjectName("TfrmBaseWizard");
    setFixedSize(532, 355);
    setFont(Arial(11));
    bmpTextureMain = new TTileImage(this);
    bmpTextureMain->setObjectName("bmpTextureMain");
    bmpTextureMain->setGeometry(0, 0, 532, 355);
    Shape1 = new QFrame(this);
    Shape1->setObjectName("Shape1");
    Shape1->setFrameShape(QFrame::Box);
    Shape1->setGeometry(8, 12, 136, 265);
    imgMain = new QLabel(Shape1);
    imgMain->setObjectName("imgMain");
    // One pixel is left free on each side, so that the picture doesn't paint over the box drawn by
    // the 136 by 265 frame.
    imgMain->setGeometry(1, 1, 134, 263);
    pnlFormBase = new TFormPanel(this);
    pnlFormBase->setObjectName("pnlFormBase");
    pnlFormBase->setGeometry(149, 12, 372, 265);
    QPalette pal = pnlFormBase->palette();
    // VCL colours are ordered blue, green, red: 16248301 is 0xF7EDED, which makes blue F7 and the
    // other two ED.
    pal.setColor(QPalette::Window, QColor(0xED, 0xED, 0xF7));  // 16248301 as the VCL gives it
    pnlFormBase->setPalette(pal);
    pnlFormBase->setAutoFillBackground(true);
    Bevel1 = new QFrame(this);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(8, 292, 516, 2);
    auto button = [this](const char* name, const char* text, int x) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setGeometry(x, 308, 81, 25);
        return b;
    };
    btnHint = button("btnHint", "&Hints", 8);
    btnBack = button("btnBack", "< &Back", 262);
    btnNext = button("btnNext", "&Next >", 343);
    btnCancel = button("btnCancel", "&Cancel", 443);
    btnNext->setDefault(true);
    connect(btnNext, &QPushButton::clicked, this, [this] { NextClick(); });
    connect(btnBack, &QPushButton::clicked, this, [this] { BackClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
    // helpContext is read at the time of the click, so the button opens the help of whichever page
    // ShowPage set last.
    connect(btnHint, &QPushButton::clicked, this, [this] { Services().Help("ax.hlp", kHelpCommand, helpContext); });
}

TfrmBaseWizard::~TfrmBaseWizard() {
    // The panel lets go of its page first, so that it isn't left holding a form which the loops
    // below delete.
    pnlFormBase->ClearForm();
    // A page may be shown inside another (the analyze wizard's
    // recommendations): each is taken out before any is deleted.
    for (TfrmBaseWizardPage* p : pages_) p->setParent(nullptr);
    for (TfrmBaseWizardPage* p : pages_) delete p;
}

void TfrmBaseWizard::SetPicture(const QString& title) {
    // The pixmap has exactly the size of imgMain, so it is shown without scaling or cropping.
    QPixmap picture(134, 263);
    picture.fill(QColor(0, 0, 128));
    QPainter painter(&picture);
    painter.setPen(Qt::white);
    painter.setFont(Arial(16, true));
    painter.drawText(picture.rect().adjusted(8, 8, -8, -8), Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap, title);
    imgMain->setPixmap(picture);
}

// Sets all four buttons and the Next caption together, so nothing of the previous page's state can
// linger, such as a "&Finish" caption after going back.
void TfrmBaseWizard::Preset(bool back, bool next, bool cancel, bool hint, const QString& nextCaption) {
    btnBack->setEnabled(back);
    btnNext->setEnabled(next);
    btnCancel->setEnabled(cancel);
    btnHint->setEnabled(hint);
    btnNext->setText(nextCaption);
}

void TfrmBaseWizard::SetFirstPageButtons() { Preset(false, true, true, true, "&Next >"); }
void TfrmBaseWizard::SetMiddlePageButtons() { Preset(true, true, true, true, "&Next >"); }
void TfrmBaseWizard::SetFinishButtons() { Preset(true, true, true, true, "&Finish"); }
void TfrmBaseWizard::SetExitButtons() { Preset(true, true, false, true, "E&xit"); }
void TfrmBaseWizard::SetBusyButtons() { Preset(false, false, true, false, "&Next >"); }

TfrmBaseWizardPage* TfrmBaseWizard::CurrentPage() const {
    return static_cast<TfrmBaseWizardPage*>(pnlFormBase->CurrentForm());
}

// Puts the page in the panel and takes over its help context. A context of 0 means the page has
// none, and the previous one stays in force.
void TfrmBaseWizard::ShowPage(TfrmBaseWizardPage* page) {
    pnlFormBase->SetNewForm(page);
    // The page takes the panel now, not once the old page's place is freed.
    if (QLayout* l = pnlFormBase->layout()) l->activate();
    const int context = HelpContextOf(page->Tag);
    if (context) helpContext = context;
}

// Swaps a page for a new one in the same step. The new page inherits the Tag, so the switches on
// it keep working, and takes the old slot in pages_, so the destructor deletes it. The old page is
// taken out of the panel before it is deleted. Callers that hold their own pointer to it must
// update that pointer, as TfrmCreate does with pgConfirm.
void TfrmBaseWizard::ReplacePage(TfrmBaseWizardPage* old, TfrmBaseWizardPage* page) {
    page->Tag = old->Tag;
    for (TfrmBaseWizardPage*& p : pages_)
        if (p == old) p = page;
    if (pnlFormBase->CurrentForm() == old) pnlFormBase->ClearForm();
    delete old;
}
