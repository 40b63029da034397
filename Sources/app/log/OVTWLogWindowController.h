#pragma once

#include "app/log/LogTextFormatter.h"
#include "app/log/Utf8ChunkDecoder.h"
#include "platform/bus/DistributedNotificationCenter.h"
#include "platform/gui/WindowController.h"

#include <QFont>
#include <memory>

class FileHandle;
class QPlainTextEdit;
class QPushButton;
class VnodeSource;

// The log window: shows the shared log file that the agent writes and follows it while it
// grows. It only ever reads the file. After the agent reports an archived file it goes on
// with the file then at the log path, appended behind what it showed.
class OVTWLogWindowController : public WindowController {
    Q_OBJECT
public:
    OVTWLogWindowController();
    ~OVTWLogWindowController() override;

    // The current log file: <data home>/Tallywick/Logs/Tallywick log.txt, as the agent writes it.
    static QString logFilePath();
    // Shows the log file in the file manager (the reveal button and the reveal command); a
    // failure, at once or reported later by the desktop, is logged.
    static void revealLogFile();
    // The font of the text: "logFontName" at "logFontSize" (clamped to 8…64). "Monaco", the
    // default name, is the system's fixed-width font where it is not installed; any other
    // family that is not installed gives the system's fixed-width font at 9 points.
    static QFont logFont();

    // Starts following the file at logFilePath() from its beginning.
    void openAndReadLogFile();
    void appendLogFileData(const QByteArray& data);
    bool isScrolledAtBottom() const;
    void scrollToBottom();
    // The agent archived the log file.
    void handleDidArchiveLogFile();

    QPlainTextEdit* textView() const { return m_textView; }
    QPushButton* revealButton() const { return m_revealButton; }
    bool isFollowingFile() const { return m_logFileHandle != nullptr; }

protected:
    bool windowDidLoad(Error* error) override;

private:
    void readToEndOfFile();
    // Switches to the file at the log path once it is another file than the one followed.
    void checkForNewLogFile();
    void watchLogFolder();
    void stopWatchingLogFolder();
    void reloadWholeFile(const QString& replacedText);
    void appendText(const QString& text);
    void replaceText(const QString& text);

    QPlainTextEdit* m_textView = nullptr;
    QPushButton* m_revealButton = nullptr;
    std::unique_ptr<FileHandle> m_logFileHandle;
    Utf8ChunkDecoder m_decoder;
    LogTextFormatter m_formatter;
    DistributedNotificationCenter::ObserverId m_archiveObserver = 0;
    // Set by an archive report until the log path names a new file.
    bool m_awaitingNewFile = false;
    std::shared_ptr<VnodeSource> m_folderSource;
};
