#pragma once

#include "app/views/OVTWScreenshotImageView.h"
#include "app/views/OVTWWherePopUpButton.h"
#include "core/FileFormat.h"
#include "core/ScreenshotInfo.h"
#include "platform/gui/WindowController.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QSize>
#include <QUrl>
#include <functional>
#include <memory>

class OVTWVnodeFileWatcher;
class QPrinter;

// Why a window closed by itself: another process moved, trashed or deleted its file.
enum class DismissalReason { Moved = 0, Trashed = 1, Deleted = 2 };

class OVTWTallywickWindowController;

// The renaming window of one screenshot: shows the image and lets the user rename, convert
// and file it, move it to the Trash or print it. It follows its file while open and closes
// itself when another process moves, trashes or deletes it.
class OVTWTallywickWindowController : public WindowController {
    Q_OBJECT
public:
    static constexpr int DestinationTag = 400;
    static constexpr int OtherTag = 401;
    static constexpr int DefaultTag = 402;
    static constexpr int FirstFavoriteTag = 500;

    // Starts following the file at once, before the window is loaded.
    explicit OVTWTallywickWindowController(ScreenshotInfoPtr screenshotInfo, QObject* parent = nullptr);
    ~OVTWTallywickWindowController() override;

    // Delivers the "Screenshot Dismissed" notification (title, informative text). The
    // application installs it; without one the notification is only logged.
    using DismissalNotifier = std::function<void(const QString& title, const QString& informativeText)>;
    static void setDismissalNotifier(DismissalNotifier notifier);

    const ScreenshotInfoPtr& screenshotInfo() const { return m_screenshotInfo; }

    // Outlets (null before the window is loaded).
    OVTWScreenshotImageView* imageView() const { return m_imageView; }
    QLineEdit* nameTextField() const { return m_nameTextField; }
    OVTWWherePopUpButton* wherePopupButton() const { return m_wherePopupButton; }
    QComboBox* formatPopupButton() const { return m_formatPopupButton; }
    QToolButton* shareButton() const { return m_shareButton; }
    QPushButton* moveToTrashButton() const { return m_moveToTrashButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QPushButton* renameButton() const { return m_renameButton; }

    // The image area the window asked for (the image plus its margins, at least 440 x 60).
    QSize preferredImageSize() const { return m_preferredImageSize; }

    // Set-up and refresh.
    void updateUI();
    void saveLastDirectoryAndExtension(const QString& newPath);
    QImage fileNotFoundImageForFileType(const QString& extension) const;
    void centerWithPreferredSize();

    // Menu commands while this window is active.
    bool performAction(const QString& action, QAction* sender) override;
    std::optional<bool> validateMenuItem(QAction* item) override;

    // Where menu.
    void setupWhereMenu();
    void setWhereFolderURL(const QUrl& folderURL);
    QUrl destinationFolderURL() const;
    const QList<QUrl>& favoriteFolderURLs() const { return m_favoriteFolderURLs; }
    void whereAction();
    void switchLocationToComputer();
    void switchLocationToHome();
    void switchLocationToDesktop();
    void switchLocationToApplications();
    void switchLocationToDocuments();
    void switchLocationToDownloads();
    void switchLocationToUtilities();

    // Share: the window's own copy of the Share menu (without the main menu's shortcuts),
    // given to the Share control later on the main queue and again whenever the main menu's
    // Share submenu was rebuilt.
    void asyncLoadShareMenu();
    QMenu* shareMenu() const { return m_shareMenu; }
    // Shares this window's screenshot with the service of the item's tag.
    void shareViaService(QAction* sender);

    // Rename and format.
    void formatAction();
    bool ensureExtensionMatchesCurrentFormatExcludingOthers(bool ask);
    void rename();
    void renameAfterDelay();
    void cancel();

    // Following the file, Trash, printing.
    void startMonitoringFile();
    void stopMonitoringFile();
    bool isMonitoringFile() const { return m_fileWatcher != nullptr; }
    void moveToTrash();
    void printDocument();
    // Prints the image by the printer's settings, scaled down to fit the page, not centred.
    bool printImage(QPrinter& printer) const;
    // The window's print settings (margins 18 and 30 points, portrait): what the print
    // dialog starts with and changes.
    QPrinter& printInfo() const;
    // The screenshot's pixels are still being decoded.
    bool isImageLoading() const { return m_imageLoading; }
    // Queues the dismissal on the main thread; it happens at most once, while the window is open.
    void asynchronouslyAutoDismissWithReason(DismissalReason reason);
    bool isDismissed() const { return m_dismissed; }

signals:
    // The window closed itself because another process took its file.
    void dismissed(DismissalReason reason);
    // The file now stands at its new path (the window closes).
    void renamed(const QString& newPath);
    // The screenshot's pixels (or the fallback image) are shown.
    void imageLoaded();

protected:
    bool windowDidLoad(Error* error) override;
    void windowClosing() override;

private:
    class FileWatcherRelay;

    QString currentPath() const;
    FileFormatPtr selectedFormat() const;
    void selectBaseName();
    void showExtensionSheet(const QString& extension, const QString& required);
    void showReplaceSheet(const QString& newName, const QString& destinationPath);
    void showNameTakenSheet(const QString& newName);
    // The error that refuses replacing the item at the path, or none.
    Error replaceRefusal(const QString& destinationPath) const;
    void showErrorSheet(const Error& error, bool closesWindow);
    QString destinationFolderPathForRename(Error* error) const;
    void setupBaselineLayoutConstraints();
    void removeTagsViews();
    void syncLoadImageForFilePath(const QString& path);
    void showFallbackImage(const QString& path);
    void chooseStartingFolderNameAndExtension(QString* folder, QString* name) const;
    void showFolderPanel();
    void switchLocationToStandardFolder(int which);
    void refreshWhereItem(QAction* item) const;
    void autoDismiss(DismissalReason reason);
    void notifyDismissal(DismissalReason reason);
    void installShareMenu(QMenu* copy);
    QUrl shareableFileURL() const;

    ScreenshotInfoPtr m_screenshotInfo;
    mutable std::unique_ptr<QPrinter> m_printInfo;
    std::unique_ptr<OVTWVnodeFileWatcher> m_fileWatcher;
    std::shared_ptr<FileWatcherRelay> m_watcherRelay;
    QList<FileFormatPtr> m_fileFormats;
    QList<QUrl> m_favoriteFolderURLs;
    QSize m_preferredImageSize;
    bool m_closed = false;
    bool m_dismissed = false;
    bool m_printing = false;
    bool m_imageLoading = false;

    QPointer<OVTWScreenshotImageView> m_imageView;
    QPointer<QLabel> m_nameLabel;
    QPointer<QLabel> m_tagsLabel;
    QPointer<QLabel> m_whereLabel;
    QPointer<QLabel> m_formatLabel;
    QPointer<QWidget> m_labelsContainerView;
    QPointer<QWidget> m_valuesContainerView;
    QPointer<QLineEdit> m_nameTextField;
    QPointer<QLineEdit> m_tagsTextField;
    QPointer<OVTWWherePopUpButton> m_wherePopupButton;
    QPointer<QComboBox> m_formatPopupButton;
    QPointer<QToolButton> m_shareButton;
    QPointer<QPushButton> m_moveToTrashButton;
    QPointer<QPushButton> m_cancelButton;
    QPointer<QPushButton> m_renameButton;
    QPointer<QWidget> m_controlsHost;
    QPointer<QWidget> m_controlsView;
    QPointer<QMenu> m_shareMenu;
    QMetaObject::Connection m_rebuiltShareMenuObserver;
};

// The notifier that setDismissalNotifier() installed (empty for none).
OVTWTallywickWindowController::DismissalNotifier& ovDismissalNotifier();
