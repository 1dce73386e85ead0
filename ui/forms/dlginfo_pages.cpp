// The controls of the information dialog's pages.
#include <QFrame>

#include "uiforms/dialogparts.h"
#include "uiforms/dlginfo.h"

namespace {

// Vertical step between table rows, in pixels. Labels are 16 high, which leaves a gap of 4.
constexpr int kRow = 20;

QLabel* Label(QWidget* page, const char* name, const QString& text, int x, int y, int w, bool right = false) {
    return PlainLabel(page, name, text, QRect(x, y, w, 16), right);
}

// Starts empty. The object name is the key by which FillPages finds the label and sets its text.
QLabel* Value(QWidget* page, const char* name, int x, int y, int w, bool right = false) {
    return Label(page, name, QString(), x, y, w, right);
}

void Divider(QWidget* page, int y) {
    auto* d = new QFrame(page);
    d->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    d->setGeometry(8, y, 395, 2);
}

// The square is 12 pixels high and its label 16, so a shift of (16 - 12) / 2 = 2 centres it on the
// row. Callers pass the y of the row itself.
TLegendPanel* Legend(QWidget* page, const char* name, const QColor& c, int x, int y) {
    auto* p = new TLegendPanel(page);
    p->setObjectName(name);
    p->Color = c;
    p->setGeometry(x, y + 2, 12, 12);
    return p;
}

// A figure of the analysis: its bytes at the left, its text beside them.
struct AnalysisLine {
    // One of text and caption is null in each line: a set text names a label to be filled later,
    // and a null text makes caption the fixed wording.
    const char* value;
    const char* text;
    const char* caption;  // fixed text when the line has no text label
};

// Numbers are right-aligned and end at x = 8 + 112 = 120; the wording starts at 128. The arrays
// aren't terminated, so n must equal the number of entries.
void AnalysisLines(QWidget* page, int y, const AnalysisLine* lines, int n) {
    for (int i = 0; i < n; ++i, y += kRow) {
        Value(page, lines[i].value, 8, y, 112, true);
        // A fixed caption gets an empty object name, as no later step has to find it.
        if (lines[i].text)
            Value(page, lines[i].text, 128, y, 280);
        else
            Label(page, "", lines[i].caption, 128, y, 280);
    }
}

}  // namespace

// Rows start at 28 and go down by kRow: Used at 28, Free at 48, Bad at 68. The loop then reaches
// 88 for Total, which puts the divider at 90 and the Total row at 96.
void TdlgInfo::BuildDiskUsage() {
    QWidget* p = tabDiskUsage;
    Label(p, "lblUsageBytes", "Bytes", 120, 8, 120, true);
    Label(p, "lblUsageMB", "MB", 244, 8, 80, true);
    Label(p, "lblUsagePerc", "%", 328, 8, 40, true);
    const struct {
        const char* row;
        const char* caption;
    } rows[] = {{"Used", "Used space:"}, {"Free", "Free space:"}, {"Bad", "Bad space:"}, {"Total", "Total space:"}};
    int y = 28;
    for (const auto& r : rows) {
        // The comparison goes through std::string because row is a plain pointer; comparing it
        // with the literal directly would compare addresses.
        if (std::string(r.row) == "Total") {
            Divider(p, y + 2);
            y += 8;
        }
        // Names are put together from the row: "Used" gives lblUsageUsedVal, lblUsageUsedValMB and
        // lblUsageUsedPercVal. Renaming a row therefore changes the keys that FillPages looks up.
        const std::string base = std::string("lblUsage") + r.row;
        Label(p, ("lbl" + std::string(r.row) + "Space").c_str(), r.caption, 28, y, 90);
        Value(p, (base + "Val").c_str(), 120, y, 120, true);
        Value(p, (base + "ValMB").c_str(), 244, y, 80, true);
        Value(p, (base + "PercVal").c_str(), 328, y, 40, true);
        y += kRow;
    }
    // The total is 100 by definition and is set once here. The search starts at the dialog and
    // finds the label because the page was already added to the tab control; the pointer isn't
    // checked, since the loop above has just made that label.
    findChild<QLabel*>("lblUsageTotalPercVal")->setText("100");
    // These positions repeat the loop's start and step, 28, 48 and 68. If the rows move, the
    // squares have to move with them.
    lpnUsageUsed = Legend(p, "lpnUsageUsed", QColor(0, 0, 255), 10, 28);
    lpnUsageFree = Legend(p, "lpnUsageFree", QColor(255, 0, 255), 10, 28 + kRow);
    lpnUsageBad = Legend(p, "lpnUsageBad", QColor(255, 255, 255), 10, 28 + 2 * kRow);
    pctUsagePie = new TPieChart(p);
    pctUsagePie->setObjectName("pctUsagePie");
    pctUsagePie->setGeometry(60, 124, 290, 180);
    // Slices 0 and 2 get the colours of the Used and Bad squares. Slice 1 is left with the chart's
    // own colour.
    pctUsagePie->SetColor(0, pieBlue);
    pctUsagePie->SetColor(2, pieWhite);
}

// Same scheme as the usage table, without percentages: Data at 54, Wasted at 74, the divider at 96
// and Total at 102. The last row ends at 118, above the bar at 130.
void TdlgInfo::BuildClusterWaste() {
    QWidget* p = tabClusterWaste;
    Label(p, "lblCurClustSize", "Current cluster size:", 8, 8, 130);
    Value(p, "lblCurClustSizeVal", 140, 8, 120);
    Label(p, "lblClustBytes", "Bytes", 120, 34, 120, true);
    Label(p, "lblClustMB", "MB", 244, 34, 80, true);
    const struct {
        const char* row;
        const char* caption;
    } rows[] = {{"Data", "Data:"}, {"Waste", "Wasted:"}, {"Total", "Total:"}};
    int y = 54;
    for (const auto& r : rows) {
        if (std::string(r.row) == "Total") {
            Divider(p, y + 2);
            y += 8;
        }
        const std::string base = std::string("lblClust") + r.row;
        Label(p, (base + "Caption").c_str(), r.caption, 28, y, 90);
        Value(p, (base + "Val").c_str(), 120, y, 120, true);
        Value(p, (base + "ValMB").c_str(), 244, y, 80, true);
        y += kRow;
    }
    // The returned pointers aren't kept. The page is the parent and deletes the squares with
    // itself.
    Legend(p, "lpnClustData", QColor(0, 0, 255), 10, 54);
    Legend(p, "lpnClustWaste", QColor(0, 255, 255), 10, 54 + kRow);
    pnlBarArea = new TBarPanel(p, 0, true);
    pnlBarArea->setObjectName("pnlBarArea");
    pnlBarArea->setGeometry(8, 130, 395, 24);
    // Both halves belong to the bar panel; the dialog keeps plain pointers to them so that
    // FillPages can set their text and colour.
    pnlDataPerc = pnlBarArea->fill;
    pnlDataPerc->setObjectName("pnlDataPerc");
    pnlWastedPerc = pnlBarArea->right;
    pnlWastedPerc->setObjectName("pnlWastedPerc");
    // Starting colours, which FillPages replaces when the page is filled for a command.
    pnlDataPerc->SetColor(QColor(255, 255, 255));
    pnlWastedPerc->SetColor(QColor(0, 255, 255));
    mmoClustMsg = new QPlainTextEdit(p);
    mmoClustMsg->setObjectName("mmoClustMsg");
    mmoClustMsg->setReadOnly(true);
    mmoClustMsg->setFrameStyle(QFrame::NoFrame);
    // The text wraps in the box: nothing to scroll sideways.
    mmoClustMsg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mmoClustMsg->setGeometry(8, 166, 395, 80);
    QPalette pal = mmoClustMsg->palette();
    // The box takes the dialog's window colour as its background, so the message looks like text
    // on the page and not like an input field.
    pal.setColor(QPalette::Base, palette().color(QPalette::Window));
    mmoClustMsg->setPalette(pal);
}

// y is moved on inside the Label call, so the Value calls after it land on the same row. Keep that
// order: a Value placed before its Label would end up one row too high. The rows fall at 10, 34,
// 58, 82 and 106, with the divider at 132 and the geometry row at 140.
void TdlgInfo::BuildPartInfo() {
    QWidget* p = tabPartInfo;
    int y = 10;
    Label(p, "lblPartType", "Partition type:", 8, y, 140);
    Value(p, "lblPartTypeVal", 150, y, 255);
    Label(p, "lblSerialNum", "Serial number:", 8, y += 24, 140);
    Value(p, "lblSerialNumVal", 150, y, 255);
    Label(p, "lblFPS", "First physical sector:", 8, y += 24, 140);
    // The sector number is right-aligned and ends at 230, so numbers of different length line up;
    // its second form starts at 240.
    Value(p, "lblFPSVal", 150, y, 80, true);
    Value(p, "lblFPSCHSVal", 240, y, 170);
    Label(p, "lblLPS", "Last physical sector:", 8, y += 24, 140);
    Value(p, "lblLPSVal", 150, y, 80, true);
    Value(p, "lblLPSCHSVal", 240, y, 170);
    Label(p, "lblTPS", "Total physical sectors:", 8, y += 24, 140);
    Value(p, "lblTPSVal", 150, y, 80, true);
    Value(p, "lblTPSMBVal", 240, y, 170);
    Divider(p, y += 26);
    Label(p, "lblPhyGeometry", "Physical geometry:", 8, y += 8, 140);
    Value(p, "lblPhyGeometryCHSVal", 150, y, 255);
}

// The upper rows stand 22 apart, at 10, 32, 54 and 76. The divider follows at 102 and the analysis
// lines at 110, 130, 150 and 170.
void TdlgInfo::BuildFatInfo() {
    QWidget* p = tabFATInfo;
    int y = 10;
    Label(p, "lblFATSPF", "Sectors per FAT:", 8, y, 150);
    Value(p, "lblFATSPFValStr", 160, y, 245);
    Label(p, "lblFATRDC", "Root directory capacity:", 8, y += 22, 150);
    Value(p, "lblFATRDCValStr", 160, y, 245);
    Label(p, "lblFATFFS", "First FAT sector:", 8, y += 22, 150);
    Value(p, "lblFATFFSVal", 160, y, 245);
    Label(p, "lblFATFDS", "First data sector:", 8, y += 22, 150);
    Value(p, "lblFATFDSVal", 160, y, 245);
    Divider(p, y += 26);
    // The value and text labels start empty; FillPages fills them by these names, so a line
    // without figures stays blank on the page.
    static const AnalysisLine lines[] = {{"lblFATBIFVal", "lblFATBIFValStr", nullptr},
                                         {"lblFATBIDVal", "lblFATBIDValStr", nullptr},
                                         {"lblFATBIOEAVal", "lblFATBIOEAValStr", nullptr},
                                         {"lblFATBIVFATVal", "lblFATBIVFATValStr", nullptr}};
    // The count is written by hand: a new array entry doesn't show until this number is raised,
    // and a number that is too high reads past the array.
    AnalysisLines(p, y + 8, lines, 4);
}

// The upper part has the same spacing as the FAT page. The six analysis lines run from 110 to 210.
void TdlgInfo::BuildHpfsInfo() {
    QWidget* p = tabHPFSInfo;
    int y = 10;
    Label(p, "lblHPFSPartStatus", "Partition status:", 8, y, 150);
    Value(p, "lblHPFSPartStatusValStr", 160, y, 245);
    Label(p, "lblHPFSDBS", "Directory band sectors:", 8, y += 22, 150);
    Value(p, "lblHPFSDBSValStr", 160, y, 245);
    Label(p, "lblHPFSFDB", "Free directory blocks:", 8, y += 22, 150);
    Value(p, "lblHPFSFDBValStr", 160, y, 245);
    Label(p, "lblHPFSHFU", "Hot fixes used:", 8, y += 22, 150);
    Value(p, "lblHPFSHFUValStr", 160, y, 245);
    Divider(p, y += 26);
    // The second and the last line have a null text, so their wording is fixed here and only the
    // byte count is filled in later.
    static const AnalysisLine lines[] = {{"lblHPFSBIFVal", "lblHPFSBIFValStr", nullptr},
                                         {"lblHPFSBUFSVal", nullptr, "bytes unused in file sectors"},
                                         {"lblHPFSBIDVal", "lblHPFSBIDValStr", nullptr},
                                         {"lblHPFSFnodeVal", "lblHPFSFnodeValStr", nullptr},
                                         {"lblHPFSBRSVal", "lblHPFSBRSValStr", nullptr},
                                         {"lblHPFSBEAVal", nullptr, "bytes in extended attributes"}};
    AnalysisLines(p, y + 8, lines, 6);
}

// One row more than on the FAT page: the fifth lies at 98, which moves the divider to 124 and the
// analysis lines to 132, 152, 172 and 192.
void TdlgInfo::BuildNtfsInfo() {
    QWidget* p = tabNTFSInfo;
    int y = 10;
    Label(p, "lblNTFSVer", "NTFS version:", 8, y, 150);
    Value(p, "lblNTFSVerVal", 160, y, 245);
    Label(p, "lblNTFSBPS", "Bytes per sector:", 8, y += 22, 150);
    Value(p, "lblNTFSBPSValStr", 160, y, 245);
    Label(p, "lblNTFSClustSize", "Cluster size:", 8, y += 22, 150);
    Value(p, "lblNTFSClustSizeVal", 160, y, 245);
    Label(p, "lblNTFSMFT", "First MFT cluster:", 8, y += 22, 150);
    Value(p, "lblNTFSMFTVal", 160, y, 245);
    Label(p, "lblNTFSFRS", "File record size:", 8, y += 22, 150);
    Value(p, "lblNTFSFRSVal", 160, y, 245);
    Divider(p, y += 26);
    // The second line takes its wording from the caption; the other three get theirs from
    // FillPages.
    static const AnalysisLine lines[] = {{"lblNTFSBIFVal", "lblNTFSBIFValStr", nullptr},
                                         {"lblNTFSBUFCVal", nullptr, "bytes unused in file clusters"},
                                         {"lblNTFSBIIVal", "lblNTFSBIIValStr", nullptr},
                                         {"lblNTFSBRSVal", "lblNTFSBRSValStr", nullptr}};
    AnalysisLines(p, y + 8, lines, 4);
}
