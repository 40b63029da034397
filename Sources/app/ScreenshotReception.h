#pragma once

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

class OVTWTallywickWindowController;
class UserDefaults;

// Turns screenshots handed over by the agent ("TallywickScreenshotMatched" from the agent's
// bus name) and launch arguments (also those a second launch forwards) into renaming
// windows, one per screenshot, and keeps the last-window rule: the application quits after
// its last window closed only when that was a renaming window. The application delegate owns
// one for the program's life.
class ScreenshotReception : public QObject {
    Q_OBJECT
public:
    explicit ScreenshotReception(QObject* parent = nullptr);
    ~ScreenshotReception() override;

    // The notification itself is observed by the application delegate, which hands each one
    // to screenshotTaken().

    // The launch arguments ("-filePath" path "-screenNum" n …) of this launch, read once from
    // the argument domain, posted as "TallywickScreenshotMatched".
    void processCommandLineArguments(UserDefaults& defaults);
    // What a second launch forwarded (its program first).
    void processForwardedArguments(const QStringList& arguments);
    // The screenshot dictionary of an argument domain, when it names a screenshot (a path and
    // a screen number above 0).
    static std::optional<QVariantMap> screenshotDictionaryFromArguments(const QVariantMap& argumentDomain);

    // One screenshot: opens its window, or brings its open window forward.
    void screenshotTaken(const QVariantMap& userInfo);
    QList<OVTWTallywickWindowController*> windowControllers() const;

    // The last-window rule.
    bool shouldTerminateAfterLastWindowClosed() const { return m_shouldTerminateAfterLastWindowClosed; }
    bool applicationShouldTerminateAfterLastWindowClosed();
    // What quitting does (the application's terminate by default).
    void setTerminateHandler(std::function<void()> handler) { m_terminate = std::move(handler); }

signals:
    void windowOpened(OVTWTallywickWindowController* controller);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void postScreenshot(const QVariantMap& dictionary);
    void windowWillClose(QWidget* window);
    void checkLastWindowClosed();

    QSet<OVTWTallywickWindowController*> m_windowControllers;
    bool m_shouldTerminateAfterLastWindowClosed = false;
    bool m_lastWindowCheckQueued = false;
    std::function<void()> m_terminate;
};
