/*
 * Edits how screenshots are handled after capture: move to a folder, rename by a template,
 * reformat with an extension, present, and open with an application, all kept in the standard user
 * defaults. viewDidLoad finds the widgets by object name, binds the checkboxes to their keys, tags
 * the pop-up items and wires their activation. updateUI rebuilds every text, each pop-up's item 0,
 * the preview and the Reset Counter button from the defaults; the observers added in
 * viewWillAppear and removed in viewDidDisappear rerun it on outside changes. A pop-up's other
 * items and the Customize button open sheets whose completion handlers write the defaults, put the
 * pop-up back on item 0 and refresh. The template editor is a token field whose delegate is this
 * pane, converting between the colon-separated stored template and the field's elements.
 */
#include "app/preferences/OVTWAdvancedPreferencesViewController.h"

#include "platform/gui/SettingsBinding.h"
#include "app/preferences/PreferencesWidgets.h"
#include "app/renaming/PathNames.h"
#include "app/tokens/TokenItemArchive.h"
#include "core/AppUserDefaults.h"
#include "core/DefaultPreferenceValues.h"
#include "core/FileNameTemplate.h"
#include "core/Processor.h"
#include "platform/apps/Bundle.h"
#include "platform/apps/DesktopEntry.h"
#include "platform/base/Log.h"
#include "platform/files/StandardFolders.h"
#include "platform/gui/ApplicationChooser.h"
#include "platform/gui/InterfaceLoader.h"
#include "platform/gui/MenuActionRouter.h"
#include "platform/gui/Sheet.h"
#include "platform/gui/TokenField.h"
#include "platform/i18n/Calendar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStringTokenizer>
#include <QStyle>

namespace {

// The fields the calendar splits the current time into for the preview name, year down to second.
constexpr quint64 PreviewUnits = CalendarUnitYear | CalendarUnitMonth | CalendarUnitDay | CalendarUnitHour
                                 | CalendarUnitMinute | CalendarUnitSecond;  // 252
// Dynamic property on a token's menu once its actions are connected, so menuForRepresentedObject
// connects each menu a single time however often the field asks for it.
const char* const MenuHookedProperty = "ovTokenMenuHooked";

// The literal is read as UTF-8, so English texts with characters such as "…" keep them before
// localization.
QString tr_(const char* english)
{
    return OVLocalizedString(QString::fromUtf8(english));
}

// Redraws the icon at 16 by 16 so every pop-up item gets an image of the same size; a null icon
// has no pixmap and passes through as it is.
QIcon icon16(const QIcon& icon)
{
    return icon.isNull() ? icon : QIcon(icon.pixmap(16, 16));
}

// The tag viewDidLoad stored as the item's data; 0 with no pop-up, and also for an item without
// data, since toInt of an empty QVariant is 0.
int tagOf(const QComboBox* popup, int index)
{
    return popup ? popup->itemData(index).toInt() : 0;
}

// The sheet's part of that class and object name; null without a sheet.
template <typename T>
T* childOf(const QDialog* sheet, const char* name)
{
    // findChild searches all descendants, so the widget may sit anywhere in the sheet's layout.
    return sheet ? sheet->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

}  // namespace

OVTWAdvancedPreferencesViewController::OVTWAdvancedPreferencesViewController(QObject* parent)
    : PreferencesPane(QStringLiteral("OVTWAdvancedPreferencesViewController"), parent),
      m_defaults(UserDefaults::standardUserDefaults())
{
    registerPreferencesWidgetClasses();
    // The button stands for the application's Reset Counter command; until the application
    // answers for it, the pane does what the command does.
    m_resetCounter = [this] {
        // sendAction reports whether something handled the command; only when nothing did does the
        // pane zero the counter itself and write it out.
        if (MenuActionRouter::shared().sendAction(QStringLiteral("resetAutoRenameCounter:")))
            return;
        // Zero makes isResetCounterEnabled false; the observer on autoRenameCount then refreshes
        // the button through updateUI.
        m_defaults.setInteger(0, DefaultsKey::autoRenameCount);
        m_defaults.synchronize();
    };
}

OVTWAdvancedPreferencesViewController::~OVTWAdvancedPreferencesViewController()
{
    // The sheet belongs to the window and may outlive the pane: its fields stop asking it.
    if (m_nameSheet)
        for (TokenField* field : m_nameSheet->findChildren<TokenField*>())
            if (field->delegate() == this)
                field->setDelegate(nullptr);
    // Observers still registered when the pane goes while shown are removed here; their callbacks
    // hold only a QPointer, so one that still arrives does nothing.
    for (auto id : m_observers)
        m_defaults.removeObserver(id);
}

QString OVTWAdvancedPreferencesViewController::toolbarItemLabel() const
{
    return tr_("Advanced");
}

QIcon OVTWAdvancedPreferencesViewController::toolbarItemImage() const
{
    QIcon icon = QIcon::fromTheme(QStringLiteral("preferences-other"));
    // The theme's icon when the desktop theme has one, else a style icon, so the toolbar item is
    // never without an image.
    return icon.isNull() ? QApplication::style()->standardIcon(QStyle::SP_FileDialogDetailedView) : icon;
}

QStringList OVTWAdvancedPreferencesViewController::standardUserDefaultsKeyPathsToObserve()
{
    // Every setting the pane shows, so that a change made elsewhere (a reset, the agent, a
    // hand-edited file) shows at once and no control offers a value that is gone.
    return {DefaultsKey::autoRename, DefaultsKey::autoRenameFormat, DefaultsKey::autoRenameCount,
            DefaultsKey::autoReformat, DefaultsKey::autoReformatExtension, DefaultsKey::autoMoveFolder,
            DefaultsKey::openWith, DefaultsKey::openWithBundleIdentifier};
}

// Returning false reports a failed load; every required outlet and every pop-up count is checked
// before anything is wired.
bool OVTWAdvancedPreferencesViewController::viewDidLoad(Error*)
{
    m_instructions = outlet<QLabel>("instructionsLabel");
    m_move = outlet<QAbstractButton>("moveCheckbox");
    m_where = outlet<QComboBox>("wherePopupButton");
    m_rename = outlet<QAbstractButton>("renameCheckbox");
    m_customize = outlet<QPushButton>("customizeNameButton");
    m_reformat = outlet<QAbstractButton>("reformatCheckbox");
    m_extension = outlet<QComboBox>("extensionPopupButton");
    m_preview = outlet<QLabel>("previewFileNameLabel");
    m_present = outlet<QAbstractButton>("presentCheckbox");
    m_presentLabel = outlet<QLabel>("presentLabel");
    m_openWithBox = outlet<QAbstractButton>("openWithCheckbox");
    m_openWith = outlet<QComboBox>("openWithPopupButton");
    // These five are used without null checks by updateUI and the actions, so their absence stops
    // the load; the other outlets are optional and checked at each use.
    if (!m_where || !m_extension || !m_openWith || !m_preview || !m_customize)
        return false;

    // The checkboxes stay in step through their bindings; updateUI only sets their texts.
    SettingsBinding::bindCheckBox(m_move, m_defaults, DefaultsKey::autoMove);
    SettingsBinding::bindCheckBox(m_rename, m_defaults, DefaultsKey::autoRename);
    SettingsBinding::bindCheckBox(m_reformat, m_defaults, DefaultsKey::autoReformat);
    SettingsBinding::bindCheckBox(m_present, m_defaults, DefaultsKey::showTallywickWindow);
    SettingsBinding::bindCheckBox(m_openWithBox, m_defaults, DefaultsKey::openWith);

    // The file gives the items in tag order; titles other than item 0's are shown localized.
    const std::pair<QComboBox*, QList<int>> popups[] = {
        {m_where, {WhereCurrentTag, WhereChooseTag, WhereRefreshTag}},
        {m_extension, {ExtensionCurrentTag, ExtensionTypeTag}},
        {m_openWith, {OpenWithCurrentTag, OpenWithChooseTag}}};
    // The tags are given by position, so a pop-up whose item count differs from its tag list would
    // give wrong tags to its items; the load stops instead. For example m_where must have exactly
    // 3 items.
    for (const auto& [popup, tags] : popups) {
        if (popup->count() != tags.size()) {
            OVLogError("The pop-up “%@” has %@ items instead of %@.", popup->objectName(), qlonglong(popup->count()),
                       qlonglong(tags.size()));
            return false;
        }
        for (int i = 0; i < popup->count(); ++i) {
            // Stored as the item's data, where tagOf reads it back.
            popup->setItemData(i, tags[i]);
            // Item 0's text is replaced by updateUI with the current value, so its title from the
            // file is not localized here.
            if (i > 0)
                popup->setItemText(i, OVLocalizedString(popup->itemText(i)));
        }
    }
    // Item 0's title from the file, taken before updateUI overwrites it, is what the item goes
    // back to when no application name can be found.
    m_openWithUntitled = m_openWith->itemText(0);
    // activated is emitted only for a choice by the user, not for setCurrentIndex, so the actions'
    // own resets to item 0 do not start them again.
    connect(m_where, &QComboBox::activated, this, [this] { whereAction(); });
    connect(m_extension, &QComboBox::activated, this, [this] { extensionAction(); });
    connect(m_openWith, &QComboBox::activated, this, [this] { openWithAction(); });
    connect(m_customize, &QPushButton::clicked, this, [this] { customizeNameAction(); });
    updateUI();
    // Activating the layout sizes the view for the texts updateUI has just set, before the view is
    // shown.
    if (QLayout* layout = view()->layout())
        layout->activate();
    return true;
}

void OVTWAdvancedPreferencesViewController::viewWillAppear()
{
    if (isObservingKVO())
        return;
    // The callbacks hold a guarded pointer: a change reported after the pane is gone does nothing,
    // and the second check covers a pane that goes before a queued call runs. AutoConnection
    // queues the refresh onto the pane's thread when the change arrives from another thread.
    QPointer<OVTWAdvancedPreferencesViewController> self(this);
    for (const QString& key : standardUserDefaultsKeyPathsToObserve())
        m_observers.push_back(m_defaults.addObserver(key, [self](const QString&, const QVariant&, const QVariant&) {
            if (self)
                QMetaObject::invokeMethod(self.data(), [self] { if (self) self->updateUI(); }, Qt::AutoConnection);
        }));
    // What changed while the pane was hidden.
    updateUI();
}

void OVTWAdvancedPreferencesViewController::viewDidDisappear()
{
    for (auto id : m_observers)
        m_defaults.removeObserver(id);
    // Cleared so that the destructor and the next viewWillAppear do not remove the same ids again;
    // the updateUI in viewWillAppear shows what changed meanwhile.
    m_observers.clear();
}

QWidget* OVTWAdvancedPreferencesViewController::paneWindow() const
{
    // view() is not const, hence the cast; null before the view has loaded.
    return isViewLoaded() ? const_cast<OVTWAdvancedPreferencesViewController*>(this)->view()->window() : nullptr;
}

// Not const: an empty stored extension is replaced by "png" and written out, so the pop-up and the
// preview show the same value; any updateUI this write sets off finds the value set and writes
// nothing more.
QString OVTWAdvancedPreferencesViewController::currentExtension()
{
    const QString stored = m_defaults.stringForKey(DefaultsKey::autoReformatExtension);
    if (!stored.isEmpty())
        return stored;
    m_defaults.setObject(QStringLiteral("png"), DefaultsKey::autoReformatExtension);
    m_defaults.synchronize();
    return QStringLiteral("png");
}

void OVTWAdvancedPreferencesViewController::updateUI()
{
    // Observers and sheet handlers may call this before the view has loaded or after viewDidLoad
    // stopped early; m_where is null in the latter case.
    if (!isViewLoaded() || !m_where)
        return;
    // 1, 2. Texts.
    if (m_instructions)
        m_instructions->setText(tr_("Select the actions to perform when you take a screenshot:"));
    if (m_presentLabel)
        m_presentLabel->setText(tr_("This will show the screenshot and allow you to make manual changes to it."));
    if (m_move) m_move->setText(tr_("Move it to folder:"));
    if (m_rename) m_rename->setText(tr_("Rename it"));
    m_customize->setText(tr_("Customize…"));
    if (m_reformat) m_reformat->setText(tr_("Reformat it with extension:"));
    if (m_present) m_present->setText(tr_("Present it in Tallywick"));
    if (m_openWithBox) m_openWithBox->setText(tr_("Open it with app:"));

    // 3. Folder. Without a stored folder a move keeps the screenshot where it is, so that is
    // what the item says (a folder shown here would never be used).
    const QString folder = m_defaults.stringForKey(DefaultsKey::autoMoveFolder);
    if (folder.isEmpty()) {
        m_where->setItemText(0, tr_("Same Folder as the Screenshot"));
        m_where->setItemIcon(0, icon16(QFileIconProvider().icon(QFileIconProvider::Folder)));
    } else {
        // The stored path is shown by its display name, with the icon of that folder itself.
        m_where->setItemText(0, StandardFolders::displayNameAtPath(folder));
        m_where->setItemIcon(0, icon16(QFileIconProvider().icon(QFileInfo(folder))));
    }

    // 4. Extension.
    m_extension->setItemText(0, currentExtension());

    // 5. Preview.
    m_preview->setText(labelStringWithPreviewFileName(previewFileName()));

    // 6-9. Application.
    const QString identifier = m_defaults.stringForKey(DefaultsKey::openWithBundleIdentifier);
    // "(null)" stands in for an empty identifier only in the log messages below.
    const QString identifierText = identifier.isEmpty() ? QStringLiteral("(null)") : identifier;
    std::optional<DesktopEntry> entry;
    if (!identifier.isEmpty()) {
        // An empty path means no desktop entry was found for the identifier; a found file can
        // still fail to load, which leaves entry empty.
        const QString path = DesktopEntry::pathForIdentifier(identifier);
        if (!path.isEmpty())
            entry = DesktopEntry::load(path);
    }
    // Every refresh comes here (each settings change, each showing of the pane): a missing
    // application is logged once for each value of the identifier, not at every refresh.
    if (entry)
        m_missingAppLoggedFor.reset();
    else if (m_defaults.boolForKey(DefaultsKey::openWith) && m_missingAppLoggedFor != identifier) {
        // Only the last logged identifier is kept: "a" missing logs once, a change to "b" also
        // missing logs again, and a change back to "a" logs a third time. Nothing is logged while
        // Open With is off.
        m_missingAppLoggedFor = identifier;
        OVLogError("Open With feature can not get app information for bundle identifier %@", identifierText);
    }
    const QString name = entry ? entry->name : QString();
    if (!name.isEmpty())
        m_missingNameLoggedFor.reset();
    else if (m_missingNameLoggedFor != identifier) {
        m_missingNameLoggedFor = identifier;
        OVLogError("Open With feature can not get app name for bundle identifier %@", identifierText);
    }
    // The entry's icon, then the theme's generic executable icon, then a style icon, so item 0
    // always gets an image.
    QIcon icon = entry ? ovDesktopEntryIcon(entry->icon) : QIcon();
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("application-x-executable"),
                                QApplication::style()->standardIcon(QStyle::SP_DesktopIcon));
    // Without a name the item goes back to its title from the interface file: a name shown
    // before belongs to an application that is no longer chosen.
    m_openWith->setItemText(0, name.isEmpty() ? m_openWithUntitled : name);
    m_openWith->setItemIcon(0, icon16(icon));

    // 10.
    if (m_resetCounterButton)
        m_resetCounterButton->setEnabled(isResetCounterEnabled());
}

void OVTWAdvancedPreferencesViewController::whereAction()
{
    // Choose opens a folder dialog as a sheet and leaves the pop-up on Choose until the sheet
    // ends; any other item refreshes and goes back to item 0 at once.
    const int tag = tagOf(m_where, m_where->currentIndex());
    if (tag == WhereChooseTag) {
        auto* panel = new QFileDialog(paneWindow());
        panel->setFileMode(QFileDialog::Directory);
        panel->setOption(QFileDialog::ShowDirsOnly, true);
        panel->setAcceptMode(QFileDialog::AcceptOpen);
        // The folder chosen before, else the user's home: never the program's working directory.
        const QString chosen = m_defaults.stringForKey(DefaultsKey::autoMoveFolder);
        // A stored folder that no longer exists also falls back to the home folder.
        panel->setDirectory(!chosen.isEmpty() && QFileInfo(chosen).isDir() ? chosen : QDir::homePath());
        QPointer<OVTWAdvancedPreferencesViewController> self(this);
        Sheet::begin(paneWindow(), panel, [self, panel](int result) {
            if (!self)
                return;
            // With no selection value(0) is an empty URL, which is not a local file and would be
            // logged below on an accepted dialog.
            const QUrl url = panel->selectedUrls().value(0);
            if (result == QDialog::Accepted) {
                if (url.isLocalFile()) {
                    self->m_defaults.setObject(url.toLocalFile(), DefaultsKey::autoMoveFolder);
                    self->m_defaults.synchronize();
                } else {
                    OVLogError("Can't resolve the destination folder URL %@ to the file system.", url);
                }
            }
            // On cancel as well, so the pop-up shows the current folder again rather than Choose.
            self->m_where->setCurrentIndex(0);
            self->updateUI();
        });
    }
    // Runs for every tag; for WhereRefreshTag this refresh is the whole action.
    updateUI();
    if (tag != WhereChooseTag)
        m_where->setCurrentIndex(0);
}

QString OVTWAdvancedPreferencesViewController::validatedExtension() const
{
    if (!m_extensionField)
        return {};
    // Every dot is removed, then outer spaces: " .JPG " gives "JPG", "a.b" gives "ab", and "..."
    // gives "", which keeps OK disabled. Case is kept as typed.
    QString text = m_extensionField->text();
    text.remove(QLatin1Char('.'));
    return text.trimmed();
}

void OVTWAdvancedPreferencesViewController::updateExtensionSheetUI()
{
    // Null until an extension sheet has loaded.
    if (m_extensionOK)
        m_extensionOK->setEnabled(!validatedExtension().isEmpty());
}

void OVTWAdvancedPreferencesViewController::extensionAction()
{
    const int tag = tagOf(m_extension, m_extension->currentIndex());
    if (tag == ExtensionTypeTag) {
        const QString current = currentExtension();
        // The sheet is loaded anew on each choice; the member pointers are overwritten and refer
        // to the newest sheet.
        QWidget* content = InterfaceLoader::load(QStringLiteral("OVTWAdvancedPreferencesExtensionSheet"));
        auto* sheet = qobject_cast<QDialog*>(content);
        m_extensionSheet = sheet;
        m_extensionLabel = childOf<QLabel>(sheet, "extensionSheetLabel");
        m_extensionField = childOf<QLineEdit>(sheet, "extensionSheetTextField");
        m_extensionOK = childOf<QPushButton>(sheet, "extensionSheetOKButton");
        m_extensionCancel = childOf<QPushButton>(sheet, "extensionSheetCancelButton");
        if (!sheet || !m_extensionLabel || !m_extensionField || !m_extensionOK || !m_extensionCancel) {
            OVLogError("The extension sheet could not be loaded.");
            // Also covers a null load, since deleting a null pointer does nothing.
            delete content;
        } else {
            sheet->setWindowTitle(OVLocalizedString(sheet->windowTitle()));
            m_extensionLabel->setText(tr_("Enter the file extension to use:"));
            m_extensionOK->setText(tr_("OK"));
            m_extensionCancel->setText(tr_("Cancel"));
            // Starts with the current value, which currentExtension may just have set to "png".
            m_extensionField->setText(current);
            updateExtensionSheetUI();
            connect(m_extensionField, &QLineEdit::textChanged, this, [this] { updateExtensionSheetUI(); });
            connect(m_extensionOK, &QPushButton::clicked, sheet, &QDialog::accept);
            connect(m_extensionCancel, &QPushButton::clicked, sheet, &QDialog::reject);
            QPointer<OVTWAdvancedPreferencesViewController> self(this);
            Sheet::begin(paneWindow(), sheet, [self, sheet](int result) {
                if (!self)
                    return;
                // The pop-up returns to item 0 whatever the result, and the field's connections to
                // the pane are dropped so an old field stops updating the OK button.
                self->m_extension->setCurrentIndex(0);
                if (self->m_extensionField)
                    self->m_extensionField->disconnect(self.data());
                if (result == QDialog::Accepted) {
                    const QString extension = self->validatedExtension();
                    // OK is only enabled for a non-empty extension; Return in the field is not.
                    if (!extension.isEmpty()) {
                        self->m_defaults.setObject(extension, DefaultsKey::autoReformatExtension);
                        self->m_defaults.synchronize();
                    }
                    self->updateUI();
                }
                Q_UNUSED(sheet);
            });
        }
    }
    // Also refreshes item 0 at once for the other items of the pop-up.
    updateUI();
    if (tag != ExtensionTypeTag)
        m_extension->setCurrentIndex(0);
}

bool OVTWAdvancedPreferencesViewController::shouldEnableApplication(const QString& identifier)
{
    // A trailing ".desktop" (8 characters) is dropped before the checks: "foo.desktop" is tested
    // as "foo", and ".desktop" alone becomes empty and is refused.
    QString id = identifier;
    if (id.endsWith(QLatin1String(".desktop")))
        id.chop(8);
    return !id.isEmpty() && !ExcludedOpenWithBundleIdentifiers().contains(id);
}

void OVTWAdvancedPreferencesViewController::openWithAction()
{
    // Only Choose does anything; item 0 is already the current application.
    if (tagOf(m_openWith, m_openWith->currentIndex()) != OpenWithChooseTag)
        return;
    ApplicationChooser* chooser = ApplicationChooser::create(paneWindow(), &shouldEnableApplication);
    if (!chooser) {
        // No chooser could be made: the pop-up is put back so it does not stay on Choose.
        m_openWith->setCurrentIndex(0);
        return;
    }
    QPointer<OVTWAdvancedPreferencesViewController> self(this);
    Sheet::begin(paneWindow(), chooser, [self, chooser](int result) {
        if (!self)
            return;
        if (result == QDialog::Accepted) {
            const QString identifier = chooser->selectedIdentifier();
            if (!identifier.isEmpty()) {
                self->m_defaults.setObject(identifier, DefaultsKey::openWithBundleIdentifier);
                self->m_defaults.synchronize();
            } else {
                // The chooser gives no path, so the message carries "(null)".
                OVLogError("Could not get the bundle identifier for app at %@", QStringLiteral("(null)"));
            }
        }
        // Runs on cancel too, so the pop-up shows the chosen application again.
        self->m_openWith->setCurrentIndex(0);
        self->updateUI();
    });
}

bool OVTWAdvancedPreferencesViewController::validateMenuItem(QAction* item) const
{
    // Items whose data is one of these integers are always enabled; a string such as "400"
    // converts to the same number but fails the type test.
    static const QSet<int> tags{400, 401, 402, 600, 601, 700, 701};
    if (!item)
        return false;
    if (tags.contains(item->data().toInt()) && item->data().typeId() == QMetaType::Int)
        return true;
    // Any other item is enabled as its token decides; an item with neither is disabled.
    if (const TokenItem* token = TokenItem::representedObject(item))
        return token->validateMenuItem(item);
    return false;
}

bool OVTWAdvancedPreferencesViewController::isResetCounterEnabled() const
{
    // A counter of zero or below has nothing to reset.
    return m_defaults.integerForKey(DefaultsKey::autoRenameCount) > 0;
}

QString OVTWAdvancedPreferencesViewController::previewFileName() const
{
    // The template counts only when stored as a string; a missing value or one of another type
    // previews as no template.
    const QVariant format = m_defaults.objectForKey(DefaultsKey::autoRenameFormat);
    return previewFileNameWithRenameFormat(format.typeId() == QMetaType::QString ? format.toString() : QString(),
                                           m_defaults.integerForKey(DefaultsKey::autoRenameCount),
                                           m_defaults.boolForKey(DefaultsKey::autoReformat),
                                           m_defaults.stringForKey(DefaultsKey::autoReformatExtension));
}

QString OVTWAdvancedPreferencesViewController::previewFileNameWithRenameFormat(const QString& renameFormat,
                                                                               qint64 renameCount, bool reformat,
                                                                               const QString& reformatExtension)
{
    // The capture type from the shared screencapture defaults, with "png" when none is set.
    QString extension = AppUserDefaults::sharedScreencaptureDefaults().stringForKey(QStringLiteral("type"));
    if (extension.isEmpty())
        extension = QStringLiteral("png");
    // With reformat on, the stored extension wins even when it is empty, and the name then has no
    // extension.
    if (reformat)
        extension = reformatExtension;
    const QDateTime now = QDateTime::currentDateTime();
    const DateComponents components = Calendar::currentCalendar().components(PreviewUnits, now);
    // A null template gives no parts, while an empty string splits into one empty part.
    const QStringList parts = renameFormat.isNull() ? QStringList() : renameFormat.split(QLatin1Char(':'));
    // The value the next screenshot's counter gets, with the counter's own wrap-around.
    const QString name = Processor::fileNameByAutomaticRenamingFromComponents(
        parts, now, QSizeF(320, 240), components, FileNameTemplate::nextCounterValue(renameCount));
    // An empty name gives an empty preview, which the label shows between its quotes.
    if (name.isEmpty())
        return {};
    return extension.isEmpty() ? name : name + QLatin1Char('.') + extension;
}

QString OVTWAdvancedPreferencesViewController::labelStringWithPreviewFileName(const QString& name)
{
    // A name the file system refuses would make every screenshot fail to be renamed; the
    // preview says so before the template is used.
    if (PathNames::isTooLongForFileName(name)) {
        const QString english =
            QStringLiteral("The new file name “%@” is too long: it has %@ bytes, a file name can have at most %@.");
        // When ovIsSafeLocalizedFormat refuses the translation for three arguments, the English
        // format is used instead.
        QString format = OVLocalizedString(english);
        if (!ovIsSafeLocalizedFormat(format, 3))
            format = english;
        // Bytes are counted in UTF-8, so a name of ten "é" counts 20.
        return ovFormat(format, name, qlonglong(name.toUtf8().size()), qlonglong(PathNames::MaxFileNameBytes));
    }
    const QString english = QStringLiteral("The new file name will be similar to “%@”");
    QString format = OVLocalizedString(english);
    if (!ovIsSafeLocalizedFormat(format, 1))
        format = english;
    return ovFormat(format, name);
}

// The template editor.

QVariantList OVTWAdvancedPreferencesViewController::tokenFieldValueForTemplate(const QVariant& storedTemplate)
{
    // A value that is not a string gives an empty field.
    QVariantList out;
    if (storedTemplate.typeId() != QMetaType::QString)
        return out;
    // Only what the field holds is made into elements (a token costs a lookup of its texts),
    // and one part more, so the field still sees that a longer template does not fit.
    const QString stored = storedTemplate.toString();
    qsizetype length = 0;
    for (const QStringView piece : QStringTokenizer(stored, u':')) {
        // Tested before each piece, so the loop stops only after the length has passed the
        // maximum. With a maximum of 10 and pieces of length 6, the first gives 6, the second 12,
        // and the third is never made: two elements, the second one past what fits.
        if (length > TokenField::MaximumLength)
            break;
        const QString text = piece.toString();
        // A piece naming a token becomes a token; any other piece stays plain text.
        if (TokenItemPtr token = TokenItem::tokenItemWithEditingString(text))
            out << TokenItem::toVariant(token);
        else
            out << text;
        length += TokenField::lengthOf(out.back());
    }
    return out;
}

QString OVTWAdvancedPreferencesViewController::templateForTokenFieldValue(const QVariantList& value)
{
    QStringList parts;
    for (const QVariant& element : value) {
        if (const TokenItemPtr token = TokenItem::fromVariant(element))
            parts << token->currentEditingString();
        else
            parts << element.toString();
    }
    // Tokens give back their current editing strings, so a token whose menu choice changed is
    // stored with the new one.
    return parts.join(QLatin1Char(':'));
}

QString OVTWAdvancedPreferencesViewController::customizeNameSheetCurrentAutoFormatString() const
{
    return m_tokenField ? templateForTokenFieldValue(m_tokenField->objectValue()) : QString();
}

TokenField* OVTWAdvancedPreferencesViewController::sourceField(int tag) const
{
    if (!m_nameSheet)
        return nullptr;
    // Matched by the dynamic property "tag"; a field without it reads 0.
    for (TokenField* field : m_nameSheet->findChildren<TokenField*>())
        if (field->property("tag").toInt() == tag)
            return field;
    return nullptr;
}

void OVTWAdvancedPreferencesViewController::customizeNameAction()
{
    // Loaded anew on each click; the member pointers are overwritten and refer to the newest
    // sheet.
    QWidget* content = InterfaceLoader::load(QStringLiteral("OVTWAdvancedPreferencesCustomizeNameSheet"));
    auto* sheet = qobject_cast<QDialog*>(content);
    m_nameSheet = sheet;
    m_tokenField = childOf<TokenField>(sheet, "customizeNameSheetTokenField");
    m_resetCounterButton = childOf<QPushButton>(sheet, "resetCounterButton");
    m_nameOK = childOf<QPushButton>(sheet, "customizeNameSheetOKButton");
    m_nameCancel = childOf<QPushButton>(sheet, "customizeNameSheetCancelButton");
    m_nameInfo = childOf<QLabel>(sheet, "customizeNameSheetInfoLabel");
    m_nameName = childOf<QLabel>(sheet, "customizeNameSheetNameLabel");
    m_namePreview = childOf<QLabel>(sheet, "customizeNameSheetPreviewLabel");
    m_nameBox = childOf<QGroupBox>(sheet, "customizeNameSheetBox");
    m_dateLabel = childOf<QLabel>(sheet, "customizeNameSheetDateLabel");
    m_timeLabel = childOf<QLabel>(sheet, "customizeNameSheetTimeLabel");
    m_counterLabel = childOf<QLabel>(sheet, "customizeNameSheetCounterLabel");
    m_dimensionsLabel = childOf<QLabel>(sheet, "customizeNameSheetDimensionsLabel");
    // The labels and the box are optional; the controls the sheet needs to work are not.
    if (!sheet || !m_tokenField || !m_resetCounterButton || !m_nameOK || !m_nameCancel || !m_namePreview) {
        OVLogError("The template editor sheet could not be loaded.");
        delete content;
        return;
    }
    // 1, 2. The fields.
    m_tokenField->setTokenizingCharacters(QStringLiteral(":"));
    m_tokenField->setDelegate(this);
    static const std::pair<int, const char*> sources[] = {
        {DateSourceTag, "$DateShort$"}, {TimeSourceTag, "$TimeShort$"},
        {CounterSourceTag, "$Counter1$"}, {DimensionsSourceTag, "$Dimensions2$"}};
    // Each source field holds a single token and cannot be edited, so it serves only as something
    // to drag from; the pane is its delegate so its token is drawn and dragged as in the main
    // field.
    for (const auto& [tag, editing] : sources) {
        if (TokenField* field = sourceField(tag)) {
            field->setDelegate(this);
            field->setEditable(false);
            field->setObjectValue({TokenItem::toVariant(TokenItem::tokenItemWithEditingString(QString::fromLatin1(editing)))});
        }
    }
    // 3. The stored template. One longer than the field holds (a damaged or hand-edited file)
    // shows its start; while the field holds what it opened with, the preview is the stored
    // template's and OK is refused, so nothing the field does not show is lost.
    const QVariant stored = m_defaults.objectForKey(DefaultsKey::autoRenameFormat);
    // Cleared first: a previous sheet's cut state must not apply to this template.
    m_cutTemplate.reset();
    m_cutTemplateStart.clear();
    // The field refuses a value longer than it holds; then the whole stored text is kept, with
    // what the field reads back from its shortened value to compare against later.
    if (!m_tokenField->setObjectValue(tokenFieldValueForTemplate(stored))) {
        m_cutTemplate = stored.toString();
        m_cutTemplateStart = customizeNameSheetCurrentAutoFormatString();
    }
    // 4.
    m_resetCounterButton->setEnabled(isResetCounterEnabled());
    // 5. Texts.
    sheet->setWindowTitle(OVLocalizedString(sheet->windowTitle()));
    auto setText = [](QLabel* label, const char* english) { if (label) label->setText(tr_(english)); };
    setText(m_nameInfo, "Type text and drag item elements to create a custom name format.");
    setText(m_nameName, "Name:");
    setText(m_dateLabel, "Date");
    setText(m_timeLabel, "Time");
    setText(m_counterLabel, "Incrementing Counter");
    setText(m_dimensionsLabel, "Dimensions");
    m_resetCounterButton->setText(tr_("Reset Counter"));
    m_nameOK->setText(tr_("OK"));
    m_nameCancel->setText(tr_("Cancel"));
    if (m_nameBox)
        m_nameBox->setTitle(tr_("Item Elements"));
    connect(m_nameOK, &QPushButton::clicked, sheet, &QDialog::accept);
    connect(m_nameCancel, &QPushButton::clicked, sheet, &QDialog::reject);
    // Through m_resetCounter, which first offers the command to the application.
    connect(m_resetCounterButton, &QPushButton::clicked, this, [this] {
        if (m_resetCounter)
            m_resetCounter();
    });
    // 6, 7.
    customizeNameSheetUpdatePreview();
    connect(m_tokenField, &TokenField::textDidChange, this, &OVTWAdvancedPreferencesViewController::customizeNameSheetUpdatePreview);
    // 8.
    QPointer<OVTWAdvancedPreferencesViewController> self(this);
    Sheet::begin(paneWindow(), sheet, [self](int result) {
        if (!self)
            return;
        // Drops every connection from the field to the pane, textDidChange among them.
        if (self->m_tokenField)
            self->m_tokenField->disconnect(self.data());
        // Read before the cut state is cleared: an unchanged shortened template is not written
        // over the stored one, even on OK.
        const bool cut = self->showsCutTemplate();
        self->m_cutTemplate.reset();
        self->m_cutTemplateStart.clear();
        if (result == QDialog::Accepted && !cut) {
            self->m_defaults.setObject(self->customizeNameSheetCurrentAutoFormatString(), DefaultsKey::autoRenameFormat);
            self->m_defaults.synchronize();
        }
        self->updateUI();
    });
    // Focus goes to the field only after the sheet has begun.
    m_tokenField->setFocus();
}

bool OVTWAdvancedPreferencesViewController::showsCutTemplate() const
{
    // The field's template is bounded as the field is, so the comparison is too.
    return m_cutTemplate && customizeNameSheetCurrentAutoFormatString() == m_cutTemplateStart;
}

void OVTWAdvancedPreferencesViewController::customizeNameSheetUpdatePreview()
{
    if (!m_namePreview)
        return;
    // A template the field shows only in part is previewed whole, as it is stored.
    const QString current = customizeNameSheetCurrentAutoFormatString();
    const bool cut = m_cutTemplate && current == m_cutTemplateStart;
    const QString& format = cut ? *m_cutTemplate : current;
    const QString name = previewFileNameWithRenameFormat(format,
                                                         m_defaults.integerForKey(DefaultsKey::autoRenameCount),
                                                         m_defaults.boolForKey(DefaultsKey::autoReformat),
                                                         m_defaults.stringForKey(DefaultsKey::autoReformatExtension));
    m_namePreview->setText(labelStringWithPreviewFileName(name));
    // A template whose name can't be made is not stored, nor one the field shows only in part.
    if (m_nameOK)
        m_nameOK->setEnabled(!cut && !PathNames::isTooLongForFileName(name));
}

void OVTWAdvancedPreferencesViewController::selectTokenItemAction(QAction* menuItem)
{
    Q_ASSERT(menuItem);
    // The menu's position of the chosen item selects the token's variant; a position not found
    // (-1) is clamped to 0.
    TokenItem* token = TokenItem::representedObject(menuItem);
    auto* menu = menuItem ? qobject_cast<QMenu*>(menuItem->parent()) : nullptr;
    if (!token || !menu || !m_tokenField)
        return;
    const quint64 before = token->selectedIndex();
    token->setCurrentItem(quint64(std::max<qsizetype>(0, menu->actions().indexOf(menuItem))));
    // The token is switched just long enough to read the chosen editing string, from which a fresh
    // token is made.
    const TokenItemPtr replacement = TokenItem::tokenItemWithEditingString(token->currentEditingString());
    // The token replaced stays as it was: an undo brings it back.
    token->setCurrentItem(before);
    if (!replacement)
        return;
    // The replacement takes the token's place as an edit of the field, so the caret stays beside it.
    const QVariantList value = m_tokenField->objectValue();
    // Each element holding that same token object is replaced, not every element that merely looks
    // the same.
    for (int i = 0; i < int(value.size()); ++i) {
        const TokenItemPtr existing = TokenItem::fromVariant(value[i]);
        if (existing && existing.get() == token)
            m_tokenField->replaceElement(i, TokenItem::toVariant(replacement));
    }
    customizeNameSheetUpdatePreview();
}

// Token field delegate.

QVariant OVTWAdvancedPreferencesViewController::representedObjectForEditingString(TokenField*, const QString& text)
{
    // Text that names no token gives an invalid QVariant.
    const TokenItemPtr token = TokenItem::tokenItemWithEditingString(text);
    return token ? TokenItem::toVariant(token) : QVariant();
}

QString OVTWAdvancedPreferencesViewController::displayStringForRepresentedObject(TokenField*, const QVariant& object)
{
    const TokenItemPtr token = TokenItem::fromVariant(object);
    return token ? token->currentDisplayString() : QString();
}

TokenFieldDelegate::TokenStyle OVTWAdvancedPreferencesViewController::styleForRepresentedObject(TokenField*,
                                                                                               const QVariant& object)
{
    // Tokens are drawn as tokens, everything else as plain text.
    return TokenItem::fromVariant(object) ? TokenStyle::Token : TokenStyle::PlainText;
}

bool OVTWAdvancedPreferencesViewController::hasMenuForRepresentedObject(TokenField* field, const QVariant& object)
{
    const TokenItemPtr token = TokenItem::fromVariant(object);
    // Only the editing field gives menus; the source fields' tokens have none.
    return field == m_tokenField && token && token->menu();
}

QMenu* OVTWAdvancedPreferencesViewController::menuForRepresentedObject(TokenField*, const QVariant& object)
{
    const TokenItemPtr token = TokenItem::fromVariant(object);
    QMenu* menu = token ? token->menu() : nullptr;
    if (!menu)
        return nullptr;
    if (!menu->property(MenuHookedProperty).toBool()) {
        menu->setProperty(MenuHookedProperty, true);
        for (QAction* item : menu->actions())
            connect(item, &QAction::triggered, this, [this, item] { selectTokenItemAction(item); });
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            // Checked again each time the menu opens, through validateMenuItem.
            for (QAction* item : menu->actions())
                item->setEnabled(validateMenuItem(item));
        });
    }
    return menu;
}

QVariantList OVTWAdvancedPreferencesViewController::shouldAddObjects(TokenField*, const QVariantList& objects, int)
{
    QVariantList out;
    for (const QVariant& object : objects) {
        // Text that names a token becomes that token, so typed or pasted editing strings turn into
        // tokens; anything else stays as given.
        if (TokenItem::fromVariant(object))
            out << object;
        else if (const TokenItemPtr token = TokenItem::tokenItemWithEditingString(object.toString()))
            out << TokenItem::toVariant(token);
        else
            out << object;
    }
    return out;
}

bool OVTWAdvancedPreferencesViewController::writeRepresentedObjects(TokenField*, const QVariantList& objects,
                                                                    QMimeData* data)
{
    // The archive keeps the tokens as objects for a paste into a token field.
    data->setData(TokenItemArchive::MimeType, TokenItemArchive::archive(objects));
    // The template text as well: a paste that refuses the archive (one of many tokens is larger
    // than a reader takes) reads the text instead, which makes the same template.
    data->setText(templateForTokenFieldValue(objects));
    return true;
}

QVariantList OVTWAdvancedPreferencesViewController::readFromPasteboard(TokenField*, const QMimeData* data)
{
    if (!data)
        return {};
    // The archive is preferred; when it is refused, the reason is logged and the plain text is
    // read instead.
    if (data->hasFormat(TokenItemArchive::MimeType)) {
        QString reason;
        if (auto elements = TokenItemArchive::unarchive(data->data(TokenItemArchive::MimeType), &reason))
            return *elements;
        OVLogWarn("Refused token data from the pasteboard: %@", reason);
    }
    if (data->hasText())
        return {data->text()};
    return {};
}
