#include "app/ScreenshotReception.h"

#include "app/renaming/OVTWTallywickWindowController.h"
#include "core/DefaultPreferenceValues.h"
#include "core/ScreenshotInfo.h"
#include "core/TallywickNotifications.h"
#include "platform/apps/Application.h"
#include "platform/base/Log.h"
#include "platform/base/StringConversions.h"
#include "platform/bus/DistributedNotificationCenter.h"
#include "platform/files/FileIdentity.h"
#include "platform/files/FileManager.h"
#include "platform/files/RegularFile.h"
#include "platform/settings/UserDefaults.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>

ScreenshotReception::ScreenshotReception(QObject* parent) : QObject(parent)
{
    qApp->installEventFilter(this);
}

ScreenshotReception::~ScreenshotReception()
{
    for (OVTWTallywickWindowController* controller : std::as_const(m_windowControllers))
        delete controller;
}

std::optional<QVariantMap> ScreenshotReception::screenshotDictionaryFromArguments(const QVariantMap& arguments)
{
    const QVariant path = arguments.value(ScreenshotKey::filePath);
    bool numberRead = false;
    const qint64 screenNumber = ovVariantIntegerValue(arguments.value(ScreenshotKey::screenNum), &numberRead);
    if (path.typeId() != QMetaType::QString || path.toString().isEmpty() || !numberRead || screenNumber <= 0)
        return std::nullopt;
    QVariantMap dictionary{{ScreenshotKey::filePath, path.toString()},
                           {ScreenshotKey::screenNum, qlonglong(screenNumber)},
                           {ScreenshotKey::isTouchBarShot, ovVariantBoolValue(arguments.value(ScreenshotKey::isTouchBarShot))}};
    // A failure to read the attributes leaves them out, silently.
    const QVariantMap attributes = FileManager().attributesOfItemAtPath(path.toString());
    if (!attributes.isEmpty())
        dictionary.insert(ScreenshotKey::fileAttributes, attributes);
    const QVariant newPath = arguments.value(ScreenshotKey::newFilePath);
    if (newPath.typeId() == QMetaType::QString && !newPath.toString().isEmpty())
        dictionary.insert(ScreenshotKey::newFilePath, newPath.toString());
    return dictionary;
}

void ScreenshotReception::processCommandLineArguments(UserDefaults& defaults)
{
    const QVariantMap arguments = defaults.argumentDomain();
    OVLogDebug("NSArgumentDomain:\n%@", arguments);
    if (const auto dictionary = screenshotDictionaryFromArguments(arguments))
        postScreenshot(*dictionary);
}

void ScreenshotReception::processForwardedArguments(const QStringList& arguments)
{
    if (const auto dictionary = screenshotDictionaryFromArguments(UserDefaults::parseArguments(arguments)))
        postScreenshot(*dictionary);
}

void ScreenshotReception::postScreenshot(const QVariantMap& dictionary)
{
    // The application's observer receives it like one from the agent; without a bus it is
    // taken at once.
    if (!DistributedNotificationCenter::defaultCenter().postNotificationName(TallywickScreenshotMatchedNotification, dictionary))
        screenshotTaken(dictionary);
}

QList<OVTWTallywickWindowController*> ScreenshotReception::windowControllers() const
{
    return QList<OVTWTallywickWindowController*>(m_windowControllers.begin(), m_windowControllers.end());
}

void ScreenshotReception::screenshotTaken(const QVariantMap& userInfo)
{
    if (userInfo.isEmpty())
        return;
    const ScreenshotInfoPtr info = ScreenshotInfo::fromNotificationDictionary(userInfo);
    if (!info)
        return;
    const QString path = info->fileURL().toLocalFile();
    FileManager files;
    Error error;
    const QVariantMap attributes = files.attributesOfItemAtPath(path, &error);
    OVLogDebug("-[AppDelegate screenshotTaken:] debug info\n filePath: %@\n newFilePath: %@\n screenNum: %@\n fileAttributes: %@",
               path, info->targetFilePath(), info->screenNumber(),
               info->fileAttributes() ? *info->fileAttributes() : attributes);
    // Only a regular file, after following a link (which is renamed as the link itself), can
    // be shown; it is opened without waiting, so a FIFO or device cannot hold the application.
    if (attributes.isEmpty() || !RegularFile::openForReading(path, &error)) {
        OVLogError("Not showing a renaming window for \"%@\": %@", path, error);
        return;
    }
    // The same screenshot handed over twice, under whatever spelling: its open window comes
    // forward. A link is a screenshot of its own, so the item itself is compared.
    const FileIdentity item = FileIdentity::ofItemAtPath(path);
    for (OVTWTallywickWindowController* open : std::as_const(m_windowControllers)) {
        if (item.isSameItem(FileIdentity::ofItemAtPath(open->screenshotInfo()->fileURL().toLocalFile())) && !open->isDismissed()) {
            open->showWindow();
            return;
        }
    }

    auto* controller = new OVTWTallywickWindowController(info);
    Error loadError;
    if (!controller->loadWindow(&loadError)) {
        delete controller;
        return;
    }
    m_windowControllers.insert(controller);
    connect(controller, &WindowController::windowWillClose, this, [this, controller] {
        if (m_windowControllers.remove(controller))
            controller->deleteLater();
    });

    QWidget* window = controller->window();
    // A sheet or dialog is active while its window is being worked on: that window counts.
    QWidget* active = QApplication::activeWindow();
    QWidget* mainWindow = active;
    while (mainWindow && mainWindow->parentWidget())
        mainWindow = mainWindow->parentWidget()->window();
    if (qobject_cast<OVTWTallywickWindowController*>(WindowController::controllerForWindow(mainWindow))) {
        // The window being worked on stays in front, its sheet on it and key; the new one waits
        // behind it.
        window->setAttribute(Qt::WA_ShowWithoutActivating);
        window->show();
        window->setAttribute(Qt::WA_ShowWithoutActivating, false);
        mainWindow->raise();
        active->raise();
        active->activateWindow();
    } else {
        controller->showWindow();
    }
    emit windowOpened(controller);
}

bool ScreenshotReception::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && !widget->parentWidget() && widget->windowType() == Qt::Window)
            windowWillClose(widget);
    }
    return QObject::eventFilter(watched, event);
}

void ScreenshotReception::windowWillClose(QWidget* window)
{
    m_shouldTerminateAfterLastWindowClosed =
        qobject_cast<OVTWTallywickWindowController*>(WindowController::controllerForWindow(window)) != nullptr;
    if (!m_lastWindowCheckQueued) {
        m_lastWindowCheckQueued = true;
        // After the close has taken effect.
        QTimer::singleShot(0, this, [this] { checkLastWindowClosed(); });
    }
}

void ScreenshotReception::checkLastWindowClosed()
{
    m_lastWindowCheckQueued = false;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && !widget->parentWidget() && widget->windowType() == Qt::Window)
            return;
    }
    if (applicationShouldTerminateAfterLastWindowClosed()) {
        if (m_terminate)
            m_terminate();
        else if (Application* application = Application::sharedApplication())
            application->terminate(true); // the user's own act: a question at termination can be answered
        else
            QCoreApplication::quit();
    }
}

bool ScreenshotReception::applicationShouldTerminateAfterLastWindowClosed()
{
    if (!UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("quitAppAfterLastWindowClosed")))
        return false;
    if (!m_shouldTerminateAfterLastWindowClosed) {
        OVLogInfo("Not quitting because the last window closed was not a renaming window.");
        return false;
    }
    return true;
}
