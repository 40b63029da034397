// Rename and format: the extension rule and its sheet, the destination folder, the replace
// sheet, the call into the pipeline, and the error sheets.
#include "app/AppStrings.h"
#include "app/renaming/OVTWTallywickWindowController.h"
#include "app/renaming/PathNames.h"
#include "app/views/DefaultCancelProxyView.h"
#include "app/views/OVTWScreenshotImageView.h"
#include "app/views/OVTWWherePopUpButton.h"
#include "core/AppUserDefaults.h"
#include "core/Processor.h"
#include "platform/base/ElidedText.h"
#include "platform/base/Log.h"
#include "platform/files/FileIdentity.h"
#include "platform/files/FileManager.h"
#include "platform/files/StandardFolders.h"
#include "platform/gui/Alert.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

// An item at the path without following a symbolic link (a dangling link is an item too).
bool itemExists(const QString& path)
{
    // A valid identity means something is at the path, so a name that only a dangling link holds
    // still counts as taken.
    return FileIdentity::ofItemAtPath(path).isValid();
}

// "." and ".." name the folder itself or its parent, so rename() answers them with the name-taken
// sheet before any other check.
bool isUnusableName(const QString& name)
{
    return name == QLatin1String(".") || name == QLatin1String("..");
}

} // namespace

// The pop-up's index is used directly as an index into m_fileFormats; it returns null when there
// is no pop-up, nothing is selected (-1), or the index is past the end of the list.
FileFormatPtr OVTWTallywickWindowController::selectedFormat() const
{
    const int index = m_formatPopupButton ? m_formatPopupButton->currentIndex() : -1;
    return index >= 0 && index < m_fileFormats.size() ? m_fileFormats.at(index) : nullptr;
}

// Focus comes first so that the selection is shown in the field. For "Shot 1.png" this selects
// characters 0 to 6, "Shot 1", and leaves ".png" unselected.
void OVTWTallywickWindowController::selectBaseName()
{
    const QString text = m_nameTextField->text();
    m_nameTextField->setFocus();
    m_nameTextField->setSelection(0, int(PathNames::deletingPathExtension(text).size()));
}

// Returns true when the name can be saved in the selected format. It may append the required
// extension, and it returns false when rename must stop. Examples with PNG required: "Shot.png" is
// kept; "Meeting 2.30 PM" becomes "Meeting 2.30 PM.png" because "30 pm" is no known extension;
// "Shot.jpg" becomes "Shot.png" when ask is false, and opens the sheet when ask is true.
bool OVTWTallywickWindowController::ensureExtensionMatchesCurrentFormatExcludingOthers(bool ask)
{
    const QString text = m_nameTextField->text();
    const FileFormatPtr format = selectedFormat();
    // An empty name or no selected format gives false. rename() then stops without a sheet, and
    // formatAction() leaves the selection alone.
    if (text.isEmpty() || !format)
        return false;
    // The extension is lowercased before the comparisons, so "Shot.PNG" matches a format that
    // lists "png".
    const QString extension = PathNames::pathExtension(text).toLower();
    // The first extension in the format's list is the one that gets written.
    const QString required = format->extensions().constFirst();
    if (format->extensions().contains(extension))
        return true;
    if (!FileFormat::allKnownExtensions().contains(extension)) {
        // Not an extension of any format (a time such as "2.30 PM" included): it stays part of the name.
        m_nameTextField->setText(PathNames::appendingPathExtension(text, required));
        return true;
    }
    // When ask is false, another format's extension is replaced without asking.
    if (!ask) {
        m_nameTextField->setText(PathNames::appendingPathExtension(PathNames::deletingPathExtension(text), required));
        return true;
    }
    // The answer comes later through the sheet's completion. Returning false stops this pass of
    // rename(), and the sheet's buttons start a new pass.
    showExtensionSheet(extension, required);
    return false;
}

// The buttons are "Use .required" (first), Cancel (second, also on Escape) and "Use both" (third).
// The completion does not use the arguments: it reads the name and the format again, because
// either may have changed while the sheet was up.
void OVTWTallywickWindowController::showExtensionSheet(const QString& extension, const QString& required)
{
    QMessageBox* alert = Alert::make(
        OVLocalizedFormat(QStringLiteral("You cannot save this document with extension “.%@” at the end of the name.  The required extension is “.%@”."),
                          extension, required),
        OVLocalizedFormat(QStringLiteral("You can choose to use both, so that your file name ends in “.%@.%@”."), extension, required),
        {OVLocalizedFormat(QStringLiteral("Use .%@"), required), OVLocalizedString(QStringLiteral("Cancel")),
         OVLocalizedString(QStringLiteral("Use both"))});
    alert->setObjectName(QStringLiteral("extensionSheet"));
    alert->setEscapeButton(Alert::button(alert, Alert::SecondButtonReturn));
    Alert::beginSheet(m_nameTextField->window(), alert, [this](int code) {
        if (m_closed)
            return;
        const QString text = m_nameTextField->text();
        const FileFormatPtr format = selectedFormat();
        // With no format the required extension is empty, and appendingPathExtension then leaves
        // the name unchanged.
        const QString required = format ? format->extensions().constFirst() : QString();
        if (code == Alert::FirstButtonReturn) {
            // Replaces the foreign extension: "Shot.jpg" becomes "Shot.png". The deferred rename
            // then passes the extension check.
            m_nameTextField->setText(PathNames::appendingPathExtension(PathNames::deletingPathExtension(text), required));
            renameAfterDelay();
        } else if (code == Alert::ThirdButtonReturn) {
            // Keeps both extensions: "Shot.jpg" becomes "Shot.jpg.png", whose last extension now
            // matches.
            m_nameTextField->setText(PathNames::appendingPathExtension(text, required));
            renameAfterDelay();
        } else {
            // Cancel puts the user back at editing the name.
            selectBaseName();
        }
        updateUI();
    });
}

// Runs when the format changes. A name that ends in another format's extension has it swapped
// without a sheet, and the base name is selected only when the name was usable.
void OVTWTallywickWindowController::formatAction()
{
    if (ensureExtensionMatchesCurrentFormatExcludingOthers(false))
        selectBaseName();
    updateUI();
}

// Returns the destination folder's path, creating the folder when nothing is at the path. It
// returns an empty string with error set when a non-folder stands there or creation fails;
// rename() treats the empty string as failure.
QString OVTWTallywickWindowController::destinationFolderPathForRename(Error* error) const
{
    const QString folder = destinationFolderURL().toLocalFile();
    FileManager& files = FileManager::defaultManager();
    bool isDirectory = false;
    if (files.fileExistsAtPath(folder, &isDirectory)) {
        if (isDirectory)
            return folder;
        OVLogError("Destination \"%@\" is not a folder.", folder);
        setError(error, Error(NSCocoaErrorDomain, NSFileWriteFileExistsError,
                              {{NSLocalizedDescriptionKey, OVLocalizedFormat(QStringLiteral("“%@” is not a folder."),
                                                                             ovElidedName(StandardFolders::displayNameAtPath(folder)))},
                               {NSLocalizedRecoverySuggestionErrorKey,
                                OVLocalizedString(QStringLiteral("Please choose another destination folder."))},
                               {NSFilePathErrorKey, folder}}));
        return {};
    }
    // The file manager's own error is passed on unchanged, so the sheet shows why creation failed.
    Error failure;
    if (!files.createDirectoryAtPath(folder, true, &failure)) {
        OVLogError("Can't create destination folder \"%@\": %@", folder, failure.localizedDescription());
        setError(error, failure);
        return {};
    }
    return folder;
}

// The checks run in order: window state, reserved names, the extension, the destination folder,
// the same path, an existing item, and only then the move. Every failure before the move leaves
// the window open.
void OVTWTallywickWindowController::rename()
{
    if (m_closed || !m_nameTextField)
        return;
    if (isUnusableName(m_nameTextField->text())) {
        showNameTakenSheet(m_nameTextField->text());
        return;
    }
    if (!ensureExtensionMatchesCurrentFormatExcludingOthers(true))
        return;
    const QString sourcePath = currentPath();
    QString newName = m_nameTextField->text();
    // A "/" cannot stand in a file name; the file system shows ":" as "/" to the user.
    newName.replace(QLatin1Char('/'), QLatin1Char(':'));

    // The destination must be a folder that stands; otherwise the user is told and the
    // window stays open, rather than filing the screenshot somewhere it was not sent.
    Error folderError;
    const QString folder = destinationFolderPathForRename(&folderError);
    if (folder.isEmpty()) {
        // false keeps the window open, so the user can pick another folder.
        showErrorSheet(folderError, false);
        return;
    }
    const QString destinationPath = PathNames::appendingPathComponent(folder, newName);
    // The paths are compared after cleanPath only, so "/a/b/" equals "/a/b"; two different
    // spellings through a link are not caught here. On a match the window stays open without a
    // sheet.
    if (QDir::cleanPath(destinationPath) == QDir::cleanPath(sourcePath)) {
        OVLogError(" *** can't rename a file to the same name ***");
        return;
    }
    const QUrl sourceURL = QUrl::fromLocalFile(sourcePath);
    const QUrl destinationURL = QUrl::fromLocalFile(destinationPath);
    // Formats are looked up by each path's extension, so renaming "x.png" to "x.jpg" hands the
    // pipeline two different formats.
    const FileFormatPtr sourceFormat = ovFileFormatForExtension(m_fileFormats, PathNames::pathExtension(sourcePath));
    const FileFormatPtr destinationFormat = ovFileFormatForExtension(m_fileFormats, PathNames::pathExtension(destinationPath));

    // An item at the destination halts this pass. A refusal shows an error sheet; otherwise the
    // replace sheet decides, and a Replace there starts rename again.
    if (itemExists(destinationPath)) {
        // The screenshot, what it links to, or a folder holding either is never offered for replacing.
        if (const Error refusal = replaceRefusal(destinationPath)) {
            showErrorSheet(refusal, false);
            return;
        }
        showReplaceSheet(newName, destinationPath);
        return;
    }

    // Our own move is not another process's.
    stopMonitoringFile();
    // Monitoring stops before the move and starts again at the failure branch below, so it is off
    // only while the pipeline runs.
    Error error;
    const bool moved = Processor::sharedProcessor().renameItemAtURL(sourceURL, sourceFormat, destinationURL,
                                                                    destinationFormat, &error);
    // Success needs both a true result and an empty error.
    if (moved && error.isNull()) {
        // The extension-hidden attribute has no counterpart here: file viewers show every
        // extension, so there is nothing to set for "hideExtension".
        saveLastDirectoryAndExtension(destinationPath);
        // Listeners get the new path before the window closes. The file is opened afterwards only
        // when the processor handles opening, with the application named in the defaults.
        emit renamed(destinationPath);
        close();
        Processor& processor = Processor::sharedProcessor();
        if (processor.appHandlesOpenWith())
            processor.openURL(destinationURL,
                              AppUserDefaults::sharedTallywickDefaults().stringForKey(QStringLiteral("openWithBundleIdentifier")));
        return;
    }
    startMonitoringFile();
    OVLogError("Could not rename/reformat item.  domain:%@ code:%ld userInfo:%@ description:%@", error.domain(),
               error.code(), error.userInfo(), error.localizedDescription());
    // An item that now stands at the destination means the name was taken during the move, so the
    // window stays open. Any other failure shows a sheet that closes the window unless the error
    // is recovered from.
    if (itemExists(destinationPath))
        showNameTakenSheet(newName);
    else
        showErrorSheet(error, true);
}

// A zero-delay timer runs rename() on a later pass of the event loop. Because the window may have
// closed in between, m_closed is checked again.
void OVTWTallywickWindowController::renameAfterDelay()
{
    // Once the running sheet completion has returned.
    QTimer::singleShot(0, this, [this] {
        if (!m_closed)
            rename();
    });
}

void OVTWTallywickWindowController::cancel()
{
    // Monitoring stops before close, as on every path that closes the window here.
    stopMonitoringFile();
    close();
}

void OVTWTallywickWindowController::showReplaceSheet(const QString& newName, const QString& destinationPath)
{
    const QString folder = PathNames::deletingLastPathComponent(destinationPath);
    const QString desktop = FileManager::defaultManager().desktopDirectory(false);
    const QString displayName = ovElidedName(StandardFolders::displayNameAtPath(folder));
    // The wording is chosen by comparing the cleaned destination folder with the cleaned desktop
    // path.
    const QString informative =
        QDir::cleanPath(folder) == QDir::cleanPath(desktop)
            ? OVLocalizedFormat(QStringLiteral("A file or folder with the same name already exists on the %@. Replacing it will overwrite its current contents."),
                                displayName)
            : OVLocalizedFormat(QStringLiteral("A file or folder with the same name already exists in the folder %@. Replacing it will overwrite its current contents."),
                                displayName);
    QMessageBox* alert = Alert::make(OVLocalizedFormat(QStringLiteral("“%@” already exists. Do you want to replace it?"), ovElidedName(newName)),
                                     informative,
                                     {OVLocalizedString(QStringLiteral("Replace")), OVLocalizedString(QStringLiteral("Cancel"))},
                                     QMessageBox::Critical);
    alert->setObjectName(QStringLiteral("replaceSheet"));
    QAbstractButton* replace = Alert::button(alert, Alert::FirstButtonReturn);
    auto* cancelButton = qobject_cast<QPushButton*>(Alert::button(alert, Alert::SecondButtonReturn));
    // Ctrl+R is the only key that chooses Replace; Return, Escape and Ctrl+period all go to
    // Cancel.
    replace->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    // Return chooses Cancel; Escape and Ctrl+period press it too, whatever its shortcut.
    alert->setDefaultButton(cancelButton);
    alert->setEscapeButton(cancelButton);
    new DefaultCancelProxyView(cancelButton, alert);
    const QUrl destinationURL = QUrl::fromLocalFile(destinationPath);
    // Only Replace continues, and only while the window is open.
    Alert::beginSheet(m_nameTextField->window(), alert, [this, destinationURL](int code) {
        if (m_closed || code != Alert::FirstButtonReturn)
            return;
        const QString destination = destinationURL.toLocalFile();
        // Asked again: the items may have changed while the sheet was up.
        if (!itemExists(destination)) {
            // The item is already gone, so the rename runs again without trashing anything.
            renameAfterDelay();
            return;
        }
        if (const Error refusal = replaceRefusal(destination)) {
            showErrorSheet(refusal, false);
            return;
        }
        // The replaced item goes to the Trash, so a rename that fails after it loses nothing.
        Error error;
        // On success the rename is re-run and finds the name free. If trashing fails, the error
        // sheet closes the window unless the error is recovered from.
        if (FileManager::defaultManager().trashItemAtURL(destinationURL, nullptr, &error))
            renameAfterDelay();
        else
            showErrorSheet(error, true);
    });
}

// Checks the screenshot's identity and the identity of each folder that holds it against the item
// at destinationPath. It returns the first match as an error and an empty Error when nothing
// matches. Example: with the screenshot in ~/Desktop, choosing the name "Desktop" in the home
// folder matches a holding folder.
Error OVTWTallywickWindowController::replaceRefusal(const QString& destinationPath) const
{
    // By device and inode: a link, "./" or another spelling of a folder is the same item.
    const FileIdentity existing = FileIdentity::ofItemAtPath(destinationPath);
    for (const FileIdentity& kept : FileIdentity::ofItemAndFoldersHolding(currentPath())) {
        if (!kept.isSameItem(existing))
            continue;
        const QString name = ovElidedName(PathNames::lastPathComponent(destinationPath));
        const QString description =
            kept.directory
                ? OVLocalizedFormat(QStringLiteral("“%@” can’t be replaced because it holds the screenshot."), name)
                : OVLocalizedFormat(QStringLiteral("“%@” can’t be replaced because it is the screenshot."), name);
        return Error(NSCocoaErrorDomain, NSFileWriteFileExistsError,
                     {{NSLocalizedDescriptionKey, description},
                      {NSLocalizedRecoverySuggestionErrorKey,
                       OVLocalizedString(QStringLiteral("Please choose a different name or folder."))},
                      {NSFilePathErrorKey, destinationPath}});
    }
    return {};
}

// This sheet has a single OK button and no completion, so the window stays open for another name.
void OVTWTallywickWindowController::showNameTakenSheet(const QString& newName)
{
    QMessageBox* alert = Alert::make(
        OVLocalizedFormat(QStringLiteral("The name “%@” is already taken. Please choose a different name."), ovElidedName(newName)), QString(),
        {OVLocalizedString(QStringLiteral("OK"))});
    alert->setObjectName(QStringLiteral("nameTakenSheet"));
    Alert::beginSheet(m_nameTextField->window(), alert);
}

// closesWindow is true only for failures after the move or trashing was tried. Recovery,
// closesWindow false, or an already closed window all leave things as they are.
void OVTWTallywickWindowController::showErrorSheet(const Error& error, bool closesWindow)
{
    Alert::presentErrorSheet(m_nameTextField->window(), error, [this, closesWindow](bool didRecover) {
        if (didRecover || !closesWindow || m_closed)
            return;
        OVLogError("Closing the renaming window as there is no recovery from this error.");
        stopMonitoringFile();
        close();
    });
}
