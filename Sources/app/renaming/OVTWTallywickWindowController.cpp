/*
 * Drives the renaming window shown for one screenshot. It loads the interface, fills the name,
 * where and format controls with a starting name and folder, shows the image, and keeps the Rename
 * button in step with the name. The image's size is read at once, while its pixels are decoded on
 * a background queue and handed back on the main queue to a guarded pointer. The Share button gets
 * its menu copy asynchronously, and again whenever the shared menu rebuilds. Menu commands arrive
 * by action name through validateMenuItem and performAction, which map them to member functions or
 * pass them on to the base controller.
 */
#include "app/renaming/OVTWTallywickWindowController.h"

#include "app/AppStrings.h"
#include "app/renaming/PathNames.h"
#include "app/share/ShareMenu.h"
#include "platform/apps/SharingService.h"
#include "app/views/AppWidgetClasses.h"
#include "app/views/FileNameStringFormatter.h"
#include "app/views/OVTWScreenshotImageView.h"
#include "app/views/OVTWWherePopUpButton.h"
#include "core/AppUserDefaults.h"
#include "core/OVTWVnodeFileWatcher.h"
#include "platform/base/Log.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FileManager.h"
#include "platform/files/RegularFile.h"
#include "platform/gui/MainMenu.h"
#include "platform/images/ImageSource.h"
#include "platform/settings/UserDefaults.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <cmath>

// One notifier serves all windows; it is kept in a function-local static, so it exists from its
// first use.
OVTWTallywickWindowController::DismissalNotifier& ovDismissalNotifier()
{
    static OVTWTallywickWindowController::DismissalNotifier notifier;
    return notifier;
}

namespace {
// Room the window manager's frame and title bar take around a window.
constexpr int FrameAllowance = 48;
} // namespace

// Replaces the notifier for every window, including windows already open.
void OVTWTallywickWindowController::setDismissalNotifier(DismissalNotifier notifier)
{
    ovDismissalNotifier() = std::move(notifier);
}

// The formats are fixed at construction and the popup lists them in the same order, so a popup
// index equals an index into m_fileFormats.
OVTWTallywickWindowController::OVTWTallywickWindowController(ScreenshotInfoPtr screenshotInfo, QObject* parent)
    : WindowController(QStringLiteral("OVTWTallywickWindowController"), parent),
      m_screenshotInfo(std::move(screenshotInfo)),
      m_fileFormats(FileFormat::allFileFormats())
{
    registerAppWidgetClasses();
    // Watching the file starts before the window loads; the destructor stops it.
    startMonitoringFile();
}

OVTWTallywickWindowController::~OVTWTallywickWindowController()
{
    // Its widgets and sheets call back into this controller as they go.
    destroyWindow();
    stopMonitoringFile();
}

// Returns a printer that is made on the first call; every later call returns that same printer.
QPrinter& OVTWTallywickWindowController::printInfo() const
{
    // Made when first needed: setting up a printer costs more than the rest of a window.
    if (!m_printInfo) {
        m_printInfo = std::make_unique<QPrinter>(QPrinter::HighResolution);
        // Margins of 18 points left and right and 30 top and bottom, portrait; the image is
        // scaled down to fit the page and not centred (printImage).
        m_printInfo->setPageOrientation(QPageLayout::Portrait);
        m_printInfo->setPageMargins(QMarginsF(18.0, 30.0, 18.0, 30.0), QPageLayout::Point);
    }
    return *m_printInfo;
}

QString OVTWTallywickWindowController::currentPath() const
{
    return m_screenshotInfo->fileURL().toLocalFile();
}

// hasOutlets deals with absent parts, and the null checks after the typed lookups catch a part of
// the wrong class. The order of the steps matters: heights are fixed before the tags row is
// deleted, and the name field gets its formatter only after its starting text is set.
bool OVTWTallywickWindowController::windowDidLoad(Error* error)
{
    OVLogInfo("Showing renaming window for %@", currentPath());
    if (!hasOutlets({"imageView", "labelsContainerView", "nameLabel", "tagsLabel", "whereLabel", "formatLabel",
                     "valuesContainerView", "nameTextField", "tagsTextField", "wherePopupButton", "formatPopupButton",
                     "shareButton", "moveToTrashButton", "cancelButton", "renameButton", "controlsHost", "controlsView"},
                    error))
        return false;
    m_imageView = outlet<OVTWScreenshotImageView>("imageView");
    m_labelsContainerView = outlet<QWidget>("labelsContainerView");
    m_nameLabel = outlet<QLabel>("nameLabel");
    m_tagsLabel = outlet<QLabel>("tagsLabel");
    m_whereLabel = outlet<QLabel>("whereLabel");
    m_formatLabel = outlet<QLabel>("formatLabel");
    m_valuesContainerView = outlet<QWidget>("valuesContainerView");
    m_nameTextField = outlet<QLineEdit>("nameTextField");
    m_tagsTextField = outlet<QLineEdit>("tagsTextField");
    m_wherePopupButton = outlet<OVTWWherePopUpButton>("wherePopupButton");
    m_formatPopupButton = outlet<QComboBox>("formatPopupButton");
    m_shareButton = outlet<QToolButton>("shareButton");
    m_moveToTrashButton = outlet<QPushButton>("moveToTrashButton");
    m_cancelButton = outlet<QPushButton>("cancelButton");
    m_renameButton = outlet<QPushButton>("renameButton");
    m_controlsHost = outlet<QWidget>("controlsHost");
    m_controlsView = outlet<QWidget>("controlsView");
    if (!m_imageView || !m_wherePopupButton || !m_formatPopupButton || !m_shareButton || !m_moveToTrashButton
        || !m_cancelButton || !m_renameButton || !m_nameTextField || !m_tagsTextField || !m_nameLabel || !m_tagsLabel
        || !m_whereLabel || !m_formatLabel) {
        setError(error, Error(NSCocoaErrorDomain, NSFileReadCorruptFileError,
                              {{NSLocalizedDescriptionKey, QStringLiteral("The renaming window's interface file has a part of the wrong kind.")}}));
        return false;
    }
    QWidget* window = m_nameTextField->window();

    // setupBaselineLayoutConstraints uses the tags label and field, so it must run before
    // removeTagsViews deletes them.
    setupBaselineLayoutConstraints();
    removeTagsViews();

    const QString current = currentPath();
    const QString target = m_screenshotInfo->targetFilePath().isEmpty() ? current : m_screenshotInfo->targetFilePath();
    window->setWindowTitle(PathNames::lastPathComponent(current));
    syncLoadImageForFilePath(current);

    m_nameLabel->setText(OVLocalizedString(QStringLiteral("Name:")));
    m_formatLabel->setText(OVLocalizedString(QStringLiteral("Format:")));
    m_whereLabel->setText(OVLocalizedString(QStringLiteral("Where:")));
    m_renameButton->setText(OVLocalizedString(QStringLiteral("Rename")));
    m_cancelButton->setText(OVLocalizedString(QStringLiteral("Cancel")));
    m_moveToTrashButton->setText(OVLocalizedString(QStringLiteral("Move to Trash")));

    // The popup defaults to png, and the starting name's own extension overrides this below when
    // it is a known format.
    m_formatPopupButton->clear();
    for (const FileFormatPtr& format : m_fileFormats)
        m_formatPopupButton->addItem(format->displayDescription());
    m_formatPopupButton->setCurrentIndex(int(ovIndexOfObjectForExtension(m_fileFormats, QStringLiteral("png"))));

    setupWhereMenu();

    // The control stays off until its copy of the Share menu is in place.
    m_shareButton->setEnabled(false);
    m_shareButton->setText(OVLocalizedString(QStringLiteral("Share")));
    m_shareButton->setToolTip(OVLocalizedString(QStringLiteral("Share")));
    asyncLoadShareMenu();
    // A window that loaded before the services were known shows them once they are.
    m_rebuiltShareMenuObserver =
        connect(&ShareMenu::shared(), &ShareMenu::didRebuildShareMenu, this, [this] { asyncLoadShareMenu(); });

    QString folder;
    QString name;
    // The folder and name come from the target path, or from the last ones used when that option
    // is on.
    chooseStartingFolderNameAndExtension(&folder, &name);
    setWhereFolderURL(QUrl::fromLocalFile(folder));

    m_nameTextField->setFocus();
    // The field shows what Rename writes: no control characters. The formatter comes after the
    // starting name, whose colons are the file's own.
    name = FileNameStringFormatter::blankingControlCharacters(name);
    m_nameTextField->setText(name);
    m_nameTextField->setValidator(new FileNameStringFormatter(m_nameTextField));
    // Only the base name is selected, so typing replaces it and keeps the extension; for example,
    // "Shot 1.png" selects its first 6 characters.
    m_nameTextField->setSelection(0, int(PathNames::deletingPathExtension(name).size()));
    // When the name's extension is a known format, the popup follows it; otherwise the popup stays
    // on png.
    const qint64 index = ovIndexOfObjectForExtension(m_fileFormats, PathNames::pathExtension(name));
    if (index != NSNotFound)
        m_formatPopupButton->setCurrentIndex(int(index));

    connect(m_nameTextField, &QLineEdit::textChanged, this, [this] { updateUI(); });
    // The window is no dialog, so the default button needs Return passed on by hand.
    connect(m_nameTextField, &QLineEdit::returnPressed, this, [this] {
        if (m_renameButton->isEnabled())
            m_renameButton->click();
    });
    connect(m_formatPopupButton, qOverload<int>(&QComboBox::activated), this, [this] { formatAction(); });
    connect(m_wherePopupButton, &OVTWWherePopUpButton::activated, this, [this] { whereAction(); });
    connect(m_renameButton, &QPushButton::clicked, this, [this] { rename(); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    connect(m_moveToTrashButton, &QPushButton::clicked, this, [this] { moveToTrash(); });

    // updateUI needs the folder and name already in place, and centring needs the image size set
    // by the load above.
    updateUI();
    centerWithPreferredSize();
    return true;
}

void OVTWTallywickWindowController::setupBaselineLayoutConstraints()
{
    // Each label stands as high as its control and centres its text, so the baselines of the
    // label column and the control column line up row by row.
    const std::pair<QLabel*, QWidget*> pairs[] = {{m_nameLabel, m_nameTextField},
                                                  {m_tagsLabel, m_tagsTextField},
                                                  {m_whereLabel, m_wherePopupButton},
                                                  {m_formatLabel, m_formatPopupButton}};
    for (const auto& [label, control] : pairs) {
        // Both widgets in a pair take the larger size hint; for example, a 22-high field and a
        // 17-high label both become 22 high.
        const int height = std::max(control->sizeHint().height(), label->sizeHint().height());
        label->setFixedHeight(height);
        control->setFixedHeight(height);
    }
}

// The tags row is not offered. The tab order is joined across it before both widgets are deleted,
// and the QPointer members read null afterwards.
void OVTWTallywickWindowController::removeTagsViews()
{
    QWidget::setTabOrder(m_nameTextField, m_wherePopupButton);
    delete m_tagsLabel.data();
    delete m_tagsTextField.data();
}

// Starts from the target path, or from the current file when there is no target, split into folder
// and name. With useLastDirectoryAndExtensionValues on, a stored last folder replaces the folder
// only if it is an existing directory. A stored last extension replaces the name's extension only
// if its lower-case form is a known extension, and it keeps its own case: "Shot.png" with "JPG"
// stored becomes "Shot.JPG".
void OVTWTallywickWindowController::chooseStartingFolderNameAndExtension(QString* folder, QString* name) const
{
    const QString target = m_screenshotInfo->targetFilePath().isEmpty() ? currentPath() : m_screenshotInfo->targetFilePath();
    *folder = PathNames::deletingLastPathComponent(target);
    *name = PathNames::lastPathComponent(target);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    if (!defaults.boolForKey(QStringLiteral("useLastDirectoryAndExtensionValues")))
        return;
    const QString lastFolder = defaults.stringForKey(QStringLiteral("lastSaveDirectory"));
    bool isDirectory = false;
    if (!lastFolder.isEmpty() && FileManager::defaultManager().fileExistsAtPath(lastFolder, &isDirectory) && isDirectory)
        *folder = lastFolder;
    const QString lastExtension = defaults.stringForKey(QStringLiteral("lastFileFormatExtension"));
    if (!lastExtension.isEmpty() && FileFormat::allKnownExtensions().contains(lastExtension.toLower()))
        *name = PathNames::appendingPathExtension(PathNames::deletingPathExtension(*name), lastExtension);
}

void OVTWTallywickWindowController::syncLoadImageForFilePath(const QString& path)
{
    // Only a regular file, opened without waiting: a FIFO or device behind a link would
    // otherwise hold the main thread.
    Error error;
    // A file that is not regular, or that cannot be opened, gets the fallback image and no
    // decoding.
    if (!RegularFile::openForReading(path, &error)) {
        OVLogError("Could not load image data from %@ error: %@", path, error);
        showFallbackImage(path);
        return;
    }
    // Read through the image source, so its limits on size apply to a screenshot too. Its
    // header gives the size at once; the pixels are decoded away from the main thread, so
    // the window is up while a large screenshot is still being decoded.
    std::shared_ptr<const ImageSource> source(ImageSource::createWithURL(QUrl::fromLocalFile(path)));
    // Only the first image is used. An empty size, whether from no source, no images or a zero
    // dimension, leads to the fallback image.
    const QSizeF pointSize = source && source->count() > 0 ? source->pointSize(0) : QSizeF();
    if (pointSize.isEmpty()) {
        OVLogError("Could not create image with data from %@", path);
        showFallbackImage(path);
        return;
    }
    // The view is sized from the header before decoding, so the layout and m_preferredImageSize
    // are right while the pixels are pending; m_imageLoading stays true until the main-queue step
    // runs.
    m_imageView->setPendingImageSize(pointSize);
    m_preferredImageSize = m_imageView->intrinsicContentSize();
    m_imageLoading = true;
    // A single decoding queue, made on first use and shared by all windows.
    static DispatchQueue decoding(QStringLiteral("com.obrenvale.Tallywick.ImageDecoding"));
    QPointer<OVTWTallywickWindowController> controller(this);
    // The shared pointer keeps the source alive until decoding ends, even if the window closes;
    // the main-queue step checks the guarded controller before it touches it.
    decoding.async([controller, source, pointSize, path] {
        const QImage image = source->createImageAtIndex(0);
        DispatchQueue::main().async([controller, image, pointSize, path] {
            if (!controller)
                return;
            controller->m_imageLoading = false;
            if (image.isNull()) {
                OVLogError("Could not create image with data from %@", path);
                controller->showFallbackImage(path);
            } else {
                controller->m_imageView->setImage(image, pointSize);
            }
            // imageLoaded is emitted after a failed decode as well as after a successful one.
            emit controller->imageLoaded();
        });
    });
}

// Shows a warning image for the file's type and takes that image's size as the preferred size.
void OVTWTallywickWindowController::showFallbackImage(const QString& path)
{
    const QImage image = fileNotFoundImageForFileType(PathNames::pathExtension(path));
    m_imageView->setImage(image, image.size());
    m_preferredImageSize = m_imageView->intrinsicContentSize();
}

// Draws a 128-pixel warning icon and puts the file type's icon in its lower right quarter, 64 by
// 64 at (64, 64). The type is found from a name built from "file." and the extension, and its icon
// falls back to the generic icon, then to the style's file icon.
QImage OVTWTallywickWindowController::fileNotFoundImageForFileType(const QString& extension) const
{
    constexpr int Size = 128;
    QStyle* style = QApplication::style();
    const QIcon caution = style->standardIcon(QStyle::SP_MessageBoxWarning);
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + extension, QMimeDatabase::MatchExtension);
    const QIcon fileIcon =
        QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), style->standardIcon(QStyle::SP_FileIcon)));
    QImage image(Size, Size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.drawPixmap(QRect(0, 0, Size, Size), caution.pixmap(Size, Size));
    // The file type's icon in the lower right quarter.
    const int w = int(std::ceil(Size * 0.5));
    const int h = int(std::ceil(Size * 0.5));
    painter.drawPixmap(QRect(Size - w, Size - h, w, h), fileIcon.pixmap(w, h));
    painter.end();
    return image;
}

// Sizes the window for an image of at least 440 by 60 plus the controls' height, scaled down with
// its aspect kept to fit the available area less FrameAllowance, and then centres the window. For
// example, a 3000×2000 image on a 1920×1080 area with 100-high controls has limits of 1872 by 932,
// scales to 1398×932, and gives a window of 1398 by 1032.
void OVTWTallywickWindowController::centerWithPreferredSize()
{
    QWidget* window = m_imageView->window();
    const QSize intrinsic = m_imageView->intrinsicContentSize();
    // Raises the preferred size from the load to at least 440 wide and 60 high.
    m_preferredImageSize = QSize(std::max(intrinsic.width(), 440), std::max(intrinsic.height(), 60));

    const QSize controls = m_controlsView->sizeHint().expandedTo(m_controlsView->minimumSizeHint());
    // The controls keep their own height; the image takes the rest of the window.
    m_controlsHost->setMinimumWidth(m_controlsView->minimumSizeHint().width());
    m_controlsHost->setFixedHeight(controls.height());
    m_controlsView->setGeometry(0, 0, 0, controls.height());

    // A large screenshot is shown scaled down, so the whole window and its buttons stay
    // within the screen's available area.
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    // A 1280×800 area stands in when no screen is found.
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    const int maxWidth = std::max(available.width() - FrameAllowance, 440);
    const int maxHeight = std::max(available.height() - FrameAllowance - controls.height(), 60);
    QSizeF image = m_preferredImageSize;
    if (image.width() > maxWidth || image.height() > maxHeight)
        image.scale(QSizeF(maxWidth, maxHeight), Qt::KeepAspectRatio);
    const int width = std::max({int(image.width()), 440, m_controlsView->minimumSizeHint().width()});
    const int height = std::max(int(image.height()), 60) + controls.height();
    // The user cannot shrink the window below what the controls need plus a 60-high image.
    window->setMinimumSize(std::max(440, m_controlsView->minimumSizeHint().width()), 60 + controls.height());
    window->resize(std::min(width, maxWidth), height);
    QRect frame(QPoint(), window->size());
    frame.moveCenter(available.center());
    // A window larger than the area would start above or left of it once centred; the clamp keeps
    // the top left corner inside the area.
    frame.moveTopLeft(QPoint(std::max(frame.left(), available.left()), std::max(frame.top(), available.top())));
    window->move(frame.topLeft());
}

// Does nothing until the window has loaded. Rename is on only for a name that is not empty, "." or
// "..", and whose path in the chosen folder differs from the file's current path; leaving both the
// name and the folder unchanged turns it off.
void OVTWTallywickWindowController::updateUI()
{
    if (!m_renameButton)
        return;
    const QString text = m_nameTextField->text();
    const QString target = PathNames::appendingPathComponent(destinationFolderURL().toLocalFile(), text);
    // Names that cannot stand for a file are never offered.
    const bool validName = !text.isEmpty() && text != QLatin1String(".") && text != QLatin1String("..");
    m_renameButton->setEnabled(validName && currentPath() != target);
}

namespace {
QString actionOf(const QAction* item)
{
    return MainMenu::actionName(item);
}
} // namespace

// A Share item is enabled by its service, found from the item's tag, and takes the service's
// title; a missing service turns it off. Four other commands are always on, and anything else goes
// to the base class, whose answer may be empty.
std::optional<bool> OVTWTallywickWindowController::validateMenuItem(QAction* item)
{
    const QString action = actionOf(item);
    if (action == QLatin1String("shareViaService:")) {
        const std::shared_ptr<SharingService> service = ShareMenu::sharingServiceForTag(ShareMenu::menuItemTag(item));
        if (!service)
            return false;
        item->setText(service->menuItemTitle());
        return service->canPerformWithItems({shareableFileURL()});
    }
    static const QStringList enabled{QStringLiteral("formatAction:"), QStringLiteral("whereAction:"),
                                     QStringLiteral("moveToTrash:"), QStringLiteral("printDocument:")};
    if (enabled.contains(action))
        return true;
    // The window's own commands (Close, Minimize), as a window answers before its controller.
    return WindowController::validateMenuItem(item);
}

// Share items go straight to shareViaService. The other names map to members, which run only once
// the window has loaded; an unknown name, or any name before loading, goes to the base class.
bool OVTWTallywickWindowController::performAction(const QString& action, QAction* sender)
{
    if (action == QLatin1String("shareViaService:")) {
        shareViaService(sender);
        return true;
    }
    static const QHash<QString, void (OVTWTallywickWindowController::*)()> actions{
        {QStringLiteral("formatAction:"), &OVTWTallywickWindowController::formatAction},
        {QStringLiteral("whereAction:"), &OVTWTallywickWindowController::whereAction},
        {QStringLiteral("moveToTrash:"), &OVTWTallywickWindowController::moveToTrash},
        {QStringLiteral("printDocument:"), &OVTWTallywickWindowController::printDocument},
        {QStringLiteral("rename:"), &OVTWTallywickWindowController::rename},
        {QStringLiteral("cancel:"), &OVTWTallywickWindowController::cancel},
        {QStringLiteral("switchLocationToComputer:"), &OVTWTallywickWindowController::switchLocationToComputer},
        {QStringLiteral("switchLocationToHome:"), &OVTWTallywickWindowController::switchLocationToHome},
        {QStringLiteral("switchLocationToDesktop:"), &OVTWTallywickWindowController::switchLocationToDesktop},
        {QStringLiteral("switchLocationToApplications:"), &OVTWTallywickWindowController::switchLocationToApplications},
        {QStringLiteral("switchLocationToDocuments:"), &OVTWTallywickWindowController::switchLocationToDocuments},
        {QStringLiteral("switchLocationToDownloads:"), &OVTWTallywickWindowController::switchLocationToDownloads},
        {QStringLiteral("switchLocationToUtilities:"), &OVTWTallywickWindowController::switchLocationToUtilities},
    };
    const auto found = actions.constFind(action);
    if (found == actions.cend() || !isWindowLoaded())
        return WindowController::performAction(action, sender);
    (this->*found.value())();
    return true;
}

// Stores the folder and the extension of the renamed file as the last ones used, or removes the
// stored value when it equals the screenshot defaults' location or type, so only a change from
// those defaults is kept. For example, saving to the screenshot location as png, when the type is
// png, clears both keys.
void OVTWTallywickWindowController::saveLastDirectoryAndExtension(const QString& newPath)
{
    AppUserDefaults& screencapture = AppUserDefaults::sharedScreencaptureDefaults();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QString folder = PathNames::deletingLastPathComponent(newPath);
    if (screencapture.stringForKey(QStringLiteral("location")) == folder)
        defaults.removeObjectForKey(QStringLiteral("lastSaveDirectory"));
    else
        defaults.setObject(folder, QStringLiteral("lastSaveDirectory"));
    const QString extension = PathNames::pathExtension(newPath);
    if (screencapture.stringForKey(QStringLiteral("type")) == extension)
        defaults.removeObjectForKey(QStringLiteral("lastFileFormatExtension"));
    else
        defaults.setObject(extension, QStringLiteral("lastFileFormatExtension"));
}

// Share menu --------------------------------------------------------------------------------

void OVTWTallywickWindowController::asyncLoadShareMenu()
{
    ShareMenu::shared().asyncLoadShareMenu(this, [this](QMenu* copy) { installShareMenu(copy); });
}

// A copy that arrives after the button is gone or the window has closed is deleted. Otherwise the
// button takes the copy, its items are checked again each time the menu opens, and a triggered
// item is checked once more before it runs. The old copy is deleted later rather than at once,
// because it may still be handling a signal.
void OVTWTallywickWindowController::installShareMenu(QMenu* copy)
{
    if (!m_shareButton || m_closed) {
        delete copy;
        return;
    }
    // The button owns its menu; a reload replaces the previous copy.
    copy->setParent(m_shareButton, copy->windowFlags());
    connect(copy, &QMenu::aboutToShow, this, [this, copy] {
        for (QAction* item : copy->actions())
            if (!item->isSeparator())
                item->setEnabled(validateMenuItem(item).value_or(false));
    });
    connect(copy, &QMenu::triggered, this, [this](QAction* item) {
        if (validateMenuItem(item).value_or(false))
            performAction(MainMenu::actionName(item), item);
    });
    QMenu* previous = m_shareMenu;
    m_shareMenu = copy;
    m_shareButton->setMenu(copy);
    m_shareButton->setEnabled(true);
    if (previous)
        previous->deleteLater();
}

QUrl OVTWTallywickWindowController::shareableFileURL() const
{
    // Services take each file as one absolute path.
    return QUrl::fromLocalFile(QFileInfo(currentPath()).absoluteFilePath());
}

// The share call gets the window as its parent only once the window has loaded, and null before
// that.
void OVTWTallywickWindowController::shareViaService(QAction* sender)
{
    ShareMenu::shareViaService(sender, shareableFileURL(), isWindowLoaded() ? window() : nullptr);
}
