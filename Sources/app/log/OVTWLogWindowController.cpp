#include "app/log/OVTWLogWindowController.h"

#include "core/DefaultPreferenceValues.h"
#include "core/TallywickNotifications.h"
#include "platform/apps/Bundle.h"
#include "platform/apps/FileViewer.h"
#include "platform/base/Log.h"
#include "platform/dispatch/DescriptorPath.h"
#include "platform/dispatch/VnodeSource.h"
#include "platform/files/FileHandle.h"
#include "platform/settings/UserDefaults.h"
#include "platform/system/SystemPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTimer>

#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString AgentBusName = QStringLiteral("com.obrenvale.TallywickAgent");
// A reader this close to the end keeps following new lines.
constexpr int FollowDistancePoints = 50;

// The whole file's text, its encoding found by its byte-order mark or else UTF-8; nullopt
// when the bytes are neither.
std::optional<QString> decodeWithDetectedEncoding(const QByteArray& bytes)
{
    const std::optional<QStringConverter::Encoding> bom = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(bom.value_or(QStringConverter::Utf8), QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

}  // namespace

OVTWLogWindowController::OVTWLogWindowController()
    : WindowController(QStringLiteral("OVTWLogWindowController"))
{
}

OVTWLogWindowController::~OVTWLogWindowController()
{
    if (m_archiveObserver)
        DistributedNotificationCenter::defaultCenter().removeObserver(m_archiveObserver);
    stopWatchingLogFolder();
}

QString OVTWLogWindowController::logFilePath()
{
    // The folder the agent's log manager writes into, by the same rules and fallback.
    return QDir(SystemPaths::logsFolder()).filePath(QStringLiteral("Tallywick log.txt"));
}

QFont OVTWLogWindowController::logFont()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QString name = defaults.stringForKey(DefaultsKey::logFontName);
    const qint64 size = std::clamp<qint64>(defaults.integerForKey(DefaultsKey::logFontSize), 8, 64);
    if (!name.isEmpty() && QFontDatabase::hasFamily(name)) {
        QFont font(name);
        font.setPointSize(int(size));
        return font;
    }
    // The default name is a font of another platform; it stands for the fixed-width font the
    // user has here, so that "logFontSize" still acts with the default settings.
    const QString defaultName = DefaultPreferenceValues().value(DefaultsKey::logFontName).toString();
    const bool isDefaultName = name.compare(defaultName, Qt::CaseInsensitive) == 0;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(isDefaultName ? int(size) : 9);
    return font;
}

void OVTWLogWindowController::revealLogFile()
{
    const QString path = logFilePath();
    const auto failed = [path](const Error& error) {
        OVLogError("Was not able to reveal the log file %@: %@", path, error.localizedDescription());
    };
    Error error;
    if (!FileViewer::selectFile(path, QString(), failed, &error))
        failed(error);
}

bool OVTWLogWindowController::windowDidLoad(Error* error)
{
    if (!hasOutlets({"textView", "revealButton"}, error))
        return false;
    m_textView = outlet<QPlainTextEdit>("textView");
    m_revealButton = outlet<QPushButton>("revealButton");
    if (!m_textView || !m_revealButton)
        return false;
    window()->setWindowTitle(OVLocalizedString(QStringLiteral("Tallywick Log")));
    m_revealButton->setText(OVLocalizedString(QStringLiteral("Reveal Log in Finder")));
    connect(m_revealButton, &QPushButton::clicked, this, [] { revealLogFile(); });

    m_textView->setReadOnly(true);
    m_textView->setUndoRedoEnabled(false);
    m_textView->setFont(logFont());

    // Only the agent archives the log file; a report from anybody else is ignored.
    m_archiveObserver = DistributedNotificationCenter::defaultCenter().addObserver(
        TallywickDidArchiveLogFileNotification, AgentBusName,
        [this](const QString&, const QVariantMap&) { handleDidArchiveLogFile(); });
    openAndReadLogFile();
    return true;
}

void OVTWLogWindowController::openAndReadLogFile()
{
    m_logFileHandle = FileHandle::fileHandleForReadingAtPath(logFilePath());
    m_decoder.reset();
    if (!m_logFileHandle)
        return;
    // The first chunk is read from the event loop, so the window shows before the text fills it.
    FileHandle* handle = m_logFileHandle.get();
    QTimer::singleShot(0, this, [this, handle] {
        if (m_logFileHandle.get() == handle)
            readToEndOfFile();
    });
}

void OVTWLogWindowController::readToEndOfFile()
{
    if (!m_logFileHandle)
        return;
    appendLogFileData(m_logFileHandle->readDataToEndOfFile());
    FileHandle* handle = m_logFileHandle.get();
    // The wait is the handle's own; dropping the handle drops it.
    handle->waitForDataInBackground([this, handle] {
        if (m_logFileHandle.get() == handle)
            readToEndOfFile();
    });
}

void OVTWLogWindowController::appendLogFileData(const QByteArray& data)
{
    if (data.isNull() || !m_textView)
        return;
    bool valid = true;
    const QString text = m_decoder.decode(data, &valid);
    if (!valid)
        reloadWholeFile(text);
    else if (!text.isEmpty())
        appendText(text);
}

void OVTWLogWindowController::reloadWholeFile(const QString& replacedText)
{
    // Not UTF-8: the text read so far from this file is read again with its detected encoding,
    // in place of what the window shows. When that fails too, the chunk is shown with its bad
    // bytes replaced rather than lost (`replacedText`).
    if (m_logFileHandle) {
        const QByteArray bytes = m_logFileHandle->readDataInRange(0, m_logFileHandle->offsetInFile());
        const int tail = Utf8ChunkDecoder::incompleteTailLength(bytes);
        QByteArray whole = bytes.left(bytes.size() - tail);
        if (const std::optional<QString> text = decodeWithDetectedEncoding(whole)) {
            replaceText(*text);
            m_decoder.reset();
            m_decoder.decode(bytes.right(tail));
            scrollToBottom();
            return;
        }
    }
    appendText(replacedText);
    scrollToBottom();
}

void OVTWLogWindowController::appendText(const QString& text)
{
    const bool atBottom = isScrolledAtBottom();
    if (m_textView->document()->isEmpty()) {
        // The whole file at opening: one layout pass instead of an edit of an empty document.
        replaceText(text);
    } else {
        QTextCursor cursor(m_textView->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(m_formatter.format(text));
    }
    if (atBottom)
        scrollToBottom();
}

void OVTWLogWindowController::replaceText(const QString& text)
{
    m_formatter.reset();
    m_textView->setPlainText(m_formatter.format(text));
}

bool OVTWLogWindowController::isScrolledAtBottom() const
{
    if (!m_textView)
        return true;
    // The plain-text view scrolls by lines; the follow distance is measured in points.
    const QScrollBar* bar = m_textView->verticalScrollBar();
    const int lineHeight = std::max(1, m_textView->fontMetrics().lineSpacing());
    return qint64(bar->maximum() - bar->value()) * lineHeight <= FollowDistancePoints;
}

void OVTWLogWindowController::scrollToBottom()
{
    if (!m_textView)
        return;
    QScrollBar* bar = m_textView->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void OVTWLogWindowController::handleDidArchiveLogFile()
{
    m_awaitingNewFile = true;
    checkForNewLogFile();
}

void OVTWLogWindowController::checkForNewLogFile()
{
    if (!m_awaitingNewFile)
        return;
    const FileIdentity current = FileIdentity::ofPathFollowingLinks(logFilePath());
    // A report that finds no file, or still the file being followed, is early or stale: it
    // must not read the same text a second time. The window switches once the agent has put
    // a new file in place.
    if (!current.isValid() || (m_logFileHandle && m_logFileHandle->identity().isSameItem(current))) {
        watchLogFolder();
        return;
    }
    m_awaitingNewFile = false;
    stopWatchingLogFolder();
    // The old file's last lines come first.
    if (m_logFileHandle) {
        appendLogFileData(m_logFileHandle->readDataToEndOfFile());
    }
    openAndReadLogFile();
}

void OVTWLogWindowController::watchLogFolder()
{
    if (m_folderSource)
        return;
    const int fd = ovOpen(QFileInfo(logFilePath()).absolutePath(), O_EVTONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    m_folderSource = VnodeSource::create(fd, DISPATCH_VNODE_WRITE, DispatchQueue::main());
    if (!m_folderSource) {
        ::close(fd);
        return;
    }
    QPointer<OVTWLogWindowController> self(this);
    m_folderSource->setEventHandler([self] {
        if (self)
            self->checkForNewLogFile();
    });
    m_folderSource->setCancelHandler([fd] { ::close(fd); });
    m_folderSource->resume();
}

void OVTWLogWindowController::stopWatchingLogFolder()
{
    if (m_folderSource) {
        m_folderSource->cancel();
        m_folderSource.reset();
    }
}
