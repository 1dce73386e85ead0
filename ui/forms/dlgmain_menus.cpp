/*
 * Builds the menu bar and the list's context menu, and enters each item in actions_ under its
 * name, where the toolbar and the button panel find it through Action. A chosen item calls either
 * a handler of the window or OpenRegistered with the key of a dialog. The operations are laid out
 * by one lambda that runs twice, for the Operations menu and for the popup, so both offer the same
 * items under different names. BuildMenus has to run before any action is looked up.
 */
#include <QMenuBar>

#include "uiforms/dlgmain.h"

// The menu owns the new action and the map holds only a pointer to it. Names must be unique: a
// second item with the same name would take the first one's place in the map while both stayed in
// their menus. With an empty handler nothing is connected.
QAction* TdlgMain::AddAction(QMenu* menu, const std::string& name, const QString& caption,
                             std::function<void()> handler) {
    auto* a = menu->addAction(caption);
    a->setObjectName(QString::fromStdString(name));
    if (handler) connect(a, &QAction::triggered, this, handler);
    actions_[name] = a;
    return a;
}

// An unknown name gives null. Names are plain strings, so the compiler does not notice when an
// item is renamed here but not where it is looked up.
QAction* TdlgMain::Action(const char* name) const {
    auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

void TdlgMain::BuildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("mnuMainMenu");
    QMenu* general = bar->addMenu("&General");
    general->setObjectName("mnuGeneral");
    AddAction(general, "mnuApplyChanges", "&Apply Changes", [this] { mnuApplyChangesClick(); })
        ->setShortcut(QKeySequence("Ctrl+A"));
    AddAction(general, "mnuDiscardChanges", "&Discard Changes", [this] { mnuDiscardChangesClick(); })
        ->setShortcut(QKeySequence("Ctrl+D"));
    general->addSeparator();
    AddAction(general, "mnuModifyPrefs", "&Preferences...", [this] { mnuModifyPrefsClick(); });
    // Shares its handler with mnuCreateRescueDisk in the Tools menu but needs a name of its own,
    // as both are kept in actions_.
    AddAction(general, "mnuCrtRescueDisk", "&Create Rescue Diskettes",
              [this] { mnuCreateRescueDiskClick(); })
        ->setVisible(false);
    general->addSeparator();
    AddAction(general, "mnuExit", "E&xit", [this] { mnuExitClick(); });

    // Both menus start empty. Their items stand for disks and partitions in index order, so item 2
    // of Partitions selects partition 2.
    mnuDrives = bar->addMenu("&Drives");
    mnuDrives->setObjectName("mnuDrives");
    mnuPartitions = bar->addMenu("&Partitions");
    mnuPartitions->setObjectName("mnuPartitions");

    // The Operations menu and its popup twin, whose items end in "Pup".
    auto operations = [this](QMenu* m, const QString& suffix, QMenu*& convert, QMenu*& advanced) {
        // Gives "mnuCopy" for the menu bar and "mnuCopyPup" for the popup, so the second run does
        // not replace the first run's entries in actions_. The handlers capture only this, because
        // name and suffix no longer exist when an item is chosen.
        auto name = [&](const char* n) { return std::string(n) + suffix.toStdString(); };
        AddAction(m, name("mnuMoveResize"), "&Resize / Move...", [this] { mnuMoveResizeClick(); });
        // The key has no suffix, so both menus open the same dialog. A key without a registered
        // dialog brings up an error box.
        AddAction(m, name("mnuCreate"), "Crea&te...", [this] { OpenRegistered("mnuCreateClick"); });
        AddAction(m, name("mnuDelete"), "&Delete...", [this] { mnuDeleteClick(); });
        AddAction(m, name("mnuLabel"), "&Label...", [this] { OpenRegistered("mnuLabelClick"); });
        AddAction(m, name("mnuFormat"), "&Format...", [this] { mnuFormatClick(); });
        AddAction(m, name("mnuCopy"), "Cop&y...", [this] { OpenRegistered("mnuCopyClick"); });
        AddAction(m, name("mnuCheck"), "&Check...", [this] { mnuCheckClick(); });
        AddAction(m, name("mnuInfo"), "&Info...", [this] { mnuInfoClick(); });
        AddAction(m, name("mnuScanDisk"), "", [this] { mnuScanDiskClick(); });
        m->addSeparator();
        // convert and advanced refer to the caller's members, so each run leaves its submenus in
        // its own pair.
        convert = m->addMenu("Con&vert");
        convert->setObjectName(QString::fromStdString(name("mnuConvert")));
        // Stays out of sight until eventFilter shows the Operations menu's item after a press with
        // Shift and Control held.
        AddAction(convert, name("mnuConvertFATtoMuscle"), "Convert FAT to Muscle",
                  [this] { OpenRegistered("mnuConvertFATtoMuscleClick", false, false); })
            ->setVisible(false);
        // The argument is the type to convert to. 13 is what GetFSType returns for FAT32.
        AddAction(convert, name("mnuCvtToFAT32"), "Convert FAT to FAT&32", [this] { mnuConvertClick(13); });
        AddAction(convert, name("mnuCvtToHPFS"), "Convert FAT to &HPFS", [this] { mnuConvertClick(7); });
        AddAction(convert, name("mnuCvtToNTFS"), "Convert FAT to &NTFS", [this] { mnuCvtToNTFSClick(); });
        AddAction(convert, name("mnuCvtToFAT"), "Convert FAT32 to &FAT", [this] { mnuConvertClick(1); });
        advanced = m->addMenu(suffix.isEmpty() ? "&Advanced" : "&Advanced\u00A0");
        advanced->setObjectName(QString::fromStdString(name("mnuAdvanced")));
        AddAction(advanced, name("mnuChgDrvLetter"), "&Change Drive Letter...",
                  [this] { OpenRegistered("mnuChgDrvLetterClick"); });
        AddAction(advanced, name("mnuBadSectRetest"), "&Bad Sector Retest...",
                  [this] { OpenRegistered("mnuBadSectRetestClick"); });
        // One item serves both directions. hideIsUnhide_ is read when the item is chosen, not when
        // the menu is built, so it must fit the selected partition by then.
        AddAction(advanced, name("mnuHidePart"), suffix.isEmpty() ? "&Hide Partition" : "&Hide Partiiton...", [this] {
            if (hideIsUnhide_)
                mnuUnhidePartClick();
            else
                mnuHidePartClick();
        });
        AddAction(advanced, name("mnuResizeRoot"), "Resize R&oot...", [this] { mnuResizeRootClick(); });
        AddAction(advanced, name("mnuSetActive"), "&Set Active...", [this] { mnuSetActiveClick(); });
        // These two names do not follow the suffix rule, so adding "Pup" to mnuClustAnalyzer does
        // not find the popup's item.
        AddAction(advanced, suffix.isEmpty() ? "mnuClustAnalyzer" : "mnuResizeClustersPup", "&Resize Clusters...",
                  [this] { OpenRegistered("mnuClustAnalyzerClick"); });
    };
    QMenu* ops = bar->addMenu("&Operations");
    ops->setObjectName("mnuOperations");
    operations(ops, "", mnuConvert, mnuAdvanced);

    mnuTools = bar->addMenu("&Tools");
    mnuTools->setObjectName("mnuTools");
    AddAction(mnuTools, "mnuCorvex", "&Corvex", [this] { mnuCorvexClick(); });
    AddAction(mnuTools, "mnuFennick", "&Fennick", [this] { mnuFennickClick(); });
    AddAction(mnuTools, "mnuLMBRConf", "&Lumbrel Configuration",
              [this] { mnuLMBRConfClick(); });
    AddAction(mnuTools, "mnuIBMBMConf", "&IBM Boot Manager Configuration",
              [this] { OpenRegistered("mnuIBMBMConfClick"); });
    AddAction(mnuTools, "mnuCreateRescueDisk", "&Create Rescue Diskettes", [this] { mnuCreateRescueDiskClick(); });

    mnuWizards = bar->addMenu("&Wizards");
    mnuWizards->setObjectName("mnuWizards");
    // BuildBottom looks up the five wizard items by these names for its hidden buttons.
    AddAction(mnuWizards, "mnuWizCreate", "&Create new partition", [this] { OpenRegistered("mnuWizCreateClick"); });
    AddAction(mnuWizards, "mnuWizRebalance", "&Redistribute free space",
              [this] { OpenRegistered("mnuWizRebalanceClick"); });
    AddAction(mnuWizards, "mnuWizPrepare", "&Prepare for new operating system",
              [this] { OpenRegistered("mnuWizPrepareClick"); });
    AddAction(mnuWizards, "mnuWizAnalyze", "&Analyze and recommend", [this] { OpenRegistered("mnuWizAnalyzeClick"); });
    AddAction(mnuWizards, "mnuWizReclaim", "Reclaim &wasted space", [this] { OpenRegistered("mnuWizReclaimClick"); });

    QMenu* help = bar->addMenu("&Help");
    help->setObjectName("mnuHelp");
    AddAction(help, "mnuContents", "&Contents", [this] { mnuContentsClick(); });
    AddAction(help, "mnuIndex", "&Index", [this] { mnuIndexClick(); });
    // No handler is passed, so a click would have no effect, and the item is hidden.
    AddAction(help, "mnuLanguage", "&Language", nullptr)->setVisible(false);
    help->addSeparator();
    AddAction(help, "mnuAbout", "&About", [this] { mnuAboutClick(); });

    // The popup hangs on the window and not on the menu bar. The list's context menu request opens
    // it.
    mnuPartPopup = new QMenu(this);
    mnuPartPopup->setObjectName("mnuPartPopup");
    operations(mnuPartPopup, "Pup", mnuConvertPup, mnuAdvancedPup);
}
