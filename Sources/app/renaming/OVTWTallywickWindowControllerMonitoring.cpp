// Following the screenshot file, Move to Trash, the automatic dismissal and printing.
#include "app/AppStrings.h"
#include "app/renaming/OVTWTallywickWindowController.h"
#include "app/views/OVTWScreenshotImageView.h"
#include "app/views/OVTWWherePopUpButton.h"
#include "core/DropboxScreenshotSharing.h"
#include "core/OVTWVnodeFileWatcher.h"
#include "core/TallywickError.h"
#include "platform/base/Log.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FileManager.h"
#include "platform/files/Trash.h"
#include "platform/gui/Alert.h"
#include "platform/gui/Sheet.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include <algorithm>

// Hears the watcher on its own queue; only logs and queues the dismissal on the main thread,
// where the controller (if it still stands) carries it out.
class OVTWTallywickWindowController::FileWatcherRelay : public OVTWVnodeFileWatcherDelegate {
public:
    FileWatcherRelay(OVTWTallywickWindowController* controller, QString path)
        : m_controller(controller)
        , m_path(std::move(path))
        , m_identity(FileIdentity::ofPathFollowingLinks(m_path))
        , m_since(QDateTime::currentDateTime())
    {
    }

    void watcherFileURLWasRenamedToFileURL(OVTWVnodeFileWatcher&, const QUrl&, const QUrl& newURL) override
    {
        if (Trash::containsURL(newURL)) {
            OVLogInfo("Another process has trashed the file to '%@'. Closing the window.", newURL.toLocalFile());
            dismiss(DismissalReason::Trashed);
        } else {
            OVLogInfo("Another process has moved the file to '%@'. Closing the window.", newURL.toLocalFile());
            dismiss(DismissalReason::Moved);
        }
    }

    void watcherFileURLWasDeleted(OVTWVnodeFileWatcher&, const QUrl&) override
    {
        // A Trash on another volume copies the file and deletes it here. An earlier file of
        // the same name in the Trash is no sign: the entry must be of this very file.
        if (Trash::holdsItemTrashedFrom(m_path, m_identity, m_since)) {
            OVLogInfo("Another process is trashing the file '%@'. Closing the window.", m_path);
            dismiss(DismissalReason::Trashed);
        } else {
            OVLogInfo("Another process has deleted the file '%@'. Closing the window.", m_path);
            dismiss(DismissalReason::Deleted);
        }
    }

private:
    void dismiss(DismissalReason reason)
    {
        const QPointer<OVTWTallywickWindowController> controller = m_controller;
        DispatchQueue::main().async([controller, reason] {
            if (controller)
                controller->autoDismiss(reason);
        });
    }

    const QPointer<OVTWTallywickWindowController> m_controller;
    const QString m_path;
    const FileIdentity m_identity; // the file followed, as the watcher opened it
    const QDateTime m_since;
};

void OVTWTallywickWindowController::startMonitoringFile()
{
    if (m_fileWatcher)
        return;
    m_watcherRelay = std::make_shared<FileWatcherRelay>(this, currentPath());
    m_fileWatcher = std::make_unique<OVTWVnodeFileWatcher>(m_screenshotInfo->fileURL());
    m_fileWatcher->setDelegate(m_watcherRelay);
    Error error;
    if (!m_fileWatcher->startWatching(&error))
        OVLogError("Could not start file watcher: %@", error);
}

void OVTWTallywickWindowController::stopMonitoringFile()
{
    if (!m_fileWatcher)
        return;
    Error error;
    if (m_fileWatcher->isWatching() && !m_fileWatcher->stopWatching(&error))
        OVLogError("Could not stop file watcher: %@", error);
    m_fileWatcher->setDelegate({});
    m_fileWatcher.reset();
    m_watcherRelay.reset();
}

void OVTWTallywickWindowController::asynchronouslyAutoDismissWithReason(DismissalReason reason)
{
    QPointer<OVTWTallywickWindowController> controller(this);
    DispatchQueue::main().async([controller, reason] {
        if (controller)
            controller->autoDismiss(reason);
    });
}

void OVTWTallywickWindowController::autoDismiss(DismissalReason reason)
{
    // At most once, and only while the window is open: a watcher's late report after a
    // close or a second report of the same event does nothing.
    if (m_dismissed || m_closed || !isWindowLoaded())
        return;
    m_dismissed = true;
    stopMonitoringFile();
    QWidget* window = this->window();
    Sheet::cancel(window);
    close();
    notifyDismissal(reason);
    emit dismissed(reason);
}

void OVTWTallywickWindowController::notifyDismissal(DismissalReason reason)
{
    QString text;
    switch (reason) {
    case DismissalReason::Moved:
        text = OVLocalizedString(QStringLiteral("Another process moved the screenshot."));
        break;
    case DismissalReason::Trashed:
        text = OVLocalizedString(QStringLiteral("Another process has trashed the screenshot."));
        break;
    case DismissalReason::Deleted:
        text = OVLocalizedString(QStringLiteral("Another process has deleted the screenshot."));
        break;
    }
    const QString title = OVLocalizedString(QStringLiteral("Screenshot Dismissed"));
    if (const DismissalNotifier& notifier = ovDismissalNotifier())
        notifier(title, text);
    else
        OVLogInfo("%@: %@", title, text);
}

void OVTWTallywickWindowController::moveToTrash()
{
    if (m_closed)
        return;
    stopMonitoringFile();
    Error error;
    if (FileManager::defaultManager().trashItemAtURL(m_screenshotInfo->fileURL(), nullptr, &error)) {
        close();
        return;
    }
    OVLogError(" *** Move to Trash failed with error %@ ***", error);
    startMonitoringFile();
    if (ov_isCocoaFileNoSuchFileError(error) && IsDropboxScreenshotSharingPossible())
        error = tallywickErrorByAddingDropboxIncompatibilityInformation(error);
    showErrorSheet(error, true);
}

void OVTWTallywickWindowController::printDocument()
{
    if (m_closed || !isWindowLoaded() || m_printing)
        return;
    QWidget* window = this->window();
    auto* dialog = new QPrintDialog(&printInfo(), window);
    dialog->setObjectName(QStringLiteral("printSheet"));
    m_printing = Sheet::begin(window, dialog, [this](int result) {
        m_printing = false;
        if (result == QDialog::Accepted && !m_closed)
            printImage(printInfo());
    });
}

bool OVTWTallywickWindowController::printImage(QPrinter& printer) const
{
    if (!m_imageView || m_imageView->image().isNull())
        return false;
    // The printer's own settings: the window's, as the print dialog started with them and as
    // the user changed them there.
    QPainter painter;
    if (!painter.begin(&printer)) {
        OVLogError("Could not print %@", currentPath());
        return false;
    }
    // The image at its own size in points, scaled down to fit the page within its margins,
    // from the top left corner.
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    const double scale = printer.resolution() / 72.0;
    QSizeF size = m_imageView->imageSize() * scale;
    if (size.width() > page.width() || size.height() > page.height())
        size.scale(page.size(), Qt::KeepAspectRatio);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A printer that makes no copies itself (a PDF file) gets the page once per copy asked for;
    // with a single page, collated and uncollated copies come out the same.
    const int copies = printer.supportsMultipleCopies() ? 1 : std::max(1, printer.copyCount());
    for (int copy = 0; copy < copies; ++copy) {
        if (copy > 0 && !printer.newPage()) {
            OVLogError("Could not print %@", currentPath());
            painter.end();
            return false;
        }
        painter.drawImage(QRectF(QPointF(0, 0), size), m_imageView->image());
    }
    return painter.end();
}

void OVTWTallywickWindowController::windowClosing()
{
    m_closed = true;
    stopMonitoringFile();
    // A later rebuild of the Share menu no longer reaches the closed window.
    disconnect(m_rebuiltShareMenuObserver);
}
