/*
 * Starts another program and waits for its end, and shows the about box and the credits. The
 * waiting form launches the program from its own constructor, then polls the process with a timer
 * and closes with mrOK once there is an exit code. A failed launch is reported and the form closed
 * without waiting. The about box takes its wording from string resources and opens the support
 * address through the shell.
 */
#include "uiforms/dlglaunch.h"

#include <QApplication>
#include <QStyle>

#include "engine/enapi.h"
#include "model/textformat.h"
#include "uiforms/dlgcommon.h"
#include "uiforms/resources.h"
#include "uiforms/uiservices.h"
#include "uiwidgets/columnlist.h"
#include "win32/modules.h"
#include "win32/process.h"
#include "win32/system.h"

namespace {

constexpr int kLaunchError = 583;
constexpr int kBuildCaption = 3, kBuildText = 9, kSupportAddress = 10, kProduct = 19, kAbout = 20,
              kSupportText = 21, kSupportCaption = 22, kVersion = 26, kNotice = 27, kNoFunction = 8,
              kNoFunctionCaption = 29, kNoLibrary = 7, kNoLibraryCaption = 30;

}  // namespace

// Both strings are cut to 259 characters without notice, so a longer command line is started in
// its shortened form.
TdlgLaunchWait::TdlgLaunchWait(QWidget* owner, const std::string& programName, const std::string& commandLine)
    : TlngForm(owner), commandLine_(commandLine.substr(0, 259)), programName_(programName.substr(0, 259)) {
    setObjectName("TdlgLaunchWait");
    // Naming the hints one by one leaves the title bar without a close button, so the user isn't
    // offered a way to dismiss the form while the program runs.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setCursor(Qt::WaitCursor);
    LaunchIcon = new QLabel(this);
    LaunchIcon->setObjectName("LaunchIcon");
    LaunchIcon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    LaunchIcon->resize(32, 32);
    LaunchIcon->setAlignment(Qt::AlignCenter);
    // The %s stays in the label until the launch has succeeded; FormCreate then puts the program
    // name in its place.
    LaunchLabel = new QLabel("Waiting for %s to close. . .", this);
    LaunchLabel->setObjectName("LaunchLabel");
    Timer1 = new QTimer(this);
    Timer1->setInterval(250);
    connect(Timer1, &QTimer::timeout, this, [this] { OnTimer(); });
    // Comes last because FormCreate rewrites the label and starts the timer, which must both exist
    // by then.
    FormCreate(owner);
}

TdlgLaunchWait::~TdlgLaunchWait() {
    // The handles are given back and the program's end collected.
    if (thread_) CloseHandle(thread_);
    if (process_) CloseHandle(process_);
}

// The form covers its owner exactly and takes over its title. Without an owner it keeps its own
// size and title.
void TdlgLaunchWait::FormCreate(QWidget* owner) {
    if (owner) {
        setWindowTitle(owner->windowTitle());
        setGeometry(owner->geometry());
    }
    PROCESS_INFORMATION pi{};
    if (StartCommandLine(commandLine_, &pi)) {
        launched_ = true;
        // From here the form owns both handles, and the destructor closes them. After a failed
        // launch they stay unset and are skipped there.
        process_ = pi.hProcess;
        thread_ = pi.hThread;
        const std::string format = FromAnsiText(LaunchLabel->text());
        LaunchLabel->setText(AnsiText(kxFormatText(format.c_str(), {programName_.c_str()})));
        // The label was sized for the unformatted text; without this the longer name could be cut
        // off and the centring in paintEvent would be wrong.
        LaunchLabel->adjustSize();
        Timer1->start();
        return;
    }
    // Read before anything else is called, since hiding the form or showing a message could
    // replace the error number.
    const unsigned long error = GetLastError();
    hide();
    const std::string format = GetString(kLaunchError);
    Services().MessageBox("", kxFormatText(format.c_str(), {error}), MsgButtons::ok, MsgIcon::none);
    // Still inside the constructor at this point, so the form is asked to close later instead of
    // being given a modal result.
    PostClose();
}

// Runs every 250 ms, so the end of the program is noticed up to a quarter of a second late. If the
// exit code can't be read, the next tick tries again.
void TdlgLaunchWait::OnTimer() {
    DWORD code = STILL_ACTIVE;
    if (!process_ || !GetExitCodeProcess(process_, &code)) return;
    if (code == STILL_ACTIVE) return;
    exitCode_ = code;
    // Stopped before the result is set, so no further tick can set it again while the form closes.
    Timer1->stop();
    SetModalResult(mrOK);
}

// The positions are worked out at each paint, so they follow the form's size. In a form 200 high,
// a label of 16 gets top 92 and the icon of 32 gets 92 - 32 - 8 = 52.
void TdlgLaunchWait::paintEvent(QPaintEvent* e) {
    if (!launched_) {
        hide();
        return;
    }
    const int labelTop = (height() - LaunchLabel->height()) / 2;
    LaunchLabel->move((width() - LaunchLabel->width()) / 2, labelTop);
    // In a low form the icon stops at the top edge instead of moving out of sight, and may then
    // overlap the label.
    LaunchIcon->move((width() - LaunchIcon->width()) / 2, std::max(0, labelTop - LaunchIcon->height() - 8));
    TlngForm::paintEvent(e);
}

TAboutBox::TAboutBox(QWidget* owner) : TlngForm(owner) {
    setObjectName("TAboutBox");
    setFixedSize(340, 230);
    auto* picture = new QLabel(this);
    picture->setObjectName("imgAXBmp");
    picture->setPixmap(ResourceBitmap("IDB_AX_LOGO"));
    picture->setGeometry(12, 12, 64, 64);
    // Lies exactly over the first picture, so it has to stay hidden for that one to be seen.
    auto* hidden = new QLabel(this);
    hidden->setObjectName("imgVLBmp");
    hidden->setPixmap(ResourceBitmap("IDB_VL_LOGO"));
    hidden->setGeometry(12, 12, 64, 64);
    hidden->setVisible(false);
    ProductName = PlaceLabel(this, "ProductName", "", {90, 14, 236, 20});
    QFont big = ProductName->font();
    big.setBold(true);
    big.setPixelSize(16);
    ProductName->setFont(big);
    Version = PlaceLabel(this, "Version", "", {90, 40, 100, 16});
    VersionNum = PlaceButton(this, "VersionNum", "Current Build", {190, 37, 100, 22});
    // A flat button looks like plain text next to the version but can still be clicked for the
    // build details.
    VersionNum->setFlat(true);
    Warning = PlaceLabel(this, "Warning", "", {12, 90, 316, 80});
    Warning->setWordWrap(true);
    Warning->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    OKButton = PlaceButton(this, "OKButton", "OK", {160, 190, 75, 25});
    OKButton->setDefault(true);
    Button1 = PlaceButton(this, "Button1", "&Tech Support", {245, 190, 85, 25});
    Version->setText(Text(kVersion));
    hidden->hide();
    setWindowTitle(Text(kAbout));
    ProductName->setText(Text(kProduct));
    Warning->setText(Text(kNotice));
    connect(OKButton, &QPushButton::clicked, this, [this] { SetModalResult(mrOK); });
    connect(VersionNum, &QPushButton::clicked, this, [this] { VersionNumClick(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

// Leaves without a message if the program's own path can't be read.
void TAboutBox::VersionNumClick() {
    char path[260] = {};
    if (GetModuleFileNameA(nullptr, path, sizeof path) == 0) return;
    char build[64] = {};
    GetRcsKeywordValue("$Revision: 78 $", build);
    // The program's own file time is not kept on the simulated volumes: the
    // date is the build's, from the compiler.
    static const char* const months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const std::string date = __DATE__, time = __TIME__;
    // The names are three letters each, so the position divided by 3 gives the month: "Mar" is
    // found at 6, and 6 / 3 + 1 = 3.
    const int month = static_cast<int>(std::string(months).find(date.substr(0, 3)) / 3) + 1;
    // __DATE__ has the fixed form "Mmm dd yyyy" and pads a day below 10 with a blank; stoi skips
    // that blank, so " 5" gives 5.
    const int day = std::stoi(date.substr(4, 2)), year = std::stoi(date.substr(7, 4));
    const int hour = std::stoi(time.substr(0, 2)), minute = std::stoi(time.substr(3, 2));
    const std::string format = GetString(kBuildText);
    // The arguments go in as path, build, month, day, year, hour, minute. The resource text has to
    // use its placeholders in the same order and with matching types.
    Services().MessageBox(GetString(kBuildCaption),
                          kxFormatText(format.c_str(), {path, build, month, day, year, hour, minute}), MsgButtons::ok,
                          MsgIcon::information);
}

// Nothing is loaded unless the user answers OK. A missing library and a missing function each have
// their own message.
void TAboutBox::Button1Click() {
    if (Services().MessageBox(GetString(kSupportCaption), GetString(kSupportText), MsgButtons::okCancel,
                              MsgIcon::information) != MsgAnswer::ok)
        return;
    HMODULE shell = LoadLibraryA("SHELL32.DLL");
    if (!shell) {
        Services().MessageBox(GetString(kNoLibraryCaption), GetString(kNoLibrary), MsgButtons::ok, MsgIcon::none);
        return;
    }
    // GetProcAddress returns an untyped function pointer; the cast has to match the real
    // signature, or the call below would pass its arguments wrongly.
    auto open = reinterpret_cast<ShellExecuteAFn>(GetProcAddress(shell, "ShellExecuteA"));
    if (!open) {
        Services().MessageBox(GetString(kNoFunctionCaption), GetString(kNoFunction), MsgButtons::ok, MsgIcon::none);
    } else {
        const std::string address = GetString(kSupportAddress);
        open(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
    // Reached whether or not the function was found, so each successful load is paired with one
    // release. The function pointer can't be used after this.
    FreeLibrary(shell);
}

// The credit lines are joined into one text, each ended by a line break, and set in a single call.
// With no lines the box is simply empty.
TdlgCredits::TdlgCredits(QWidget* owner) : TlngForm(owner) {
    setObjectName("TdlgCredits");
    setWindowTitle("Credits");
    setFixedSize(360, 320);
    PlaceLabel(this, "Label1", "The following muscle was used to create this product:", {12, 10, 336, 16});
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setGeometry(12, 32, 336, 240);
    Memo1->setReadOnly(true);
    QString text;
    for (int i = 0; i < CreditLineCount(); ++i) text += QString(CreditLine(i)) + "\n";
    Memo1->setPlainText(text);
    btnClose = PlaceButton(this, "btnClose", "&Close", {143, 284, 75, 25});
    btnClose->setDefault(true);
    // Closing reports mrCancel, as there is nothing to confirm here.
    connect(btnClose, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
}
