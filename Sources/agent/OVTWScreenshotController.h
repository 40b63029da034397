#pragma once

#include "core/OVTWUserDefaults.h"
#include "agent/LanguageUtilities.h"
#include "core/ScreenshotInfo.h"

#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

class Bundle;

// Decides whether a file in the watched folder was written by the system's screenshot tool,
// from the tool's settings and its own localized naming formats. Made once per start of
// watching: refresh() runs in the constructor and the object is not changed afterwards, so
// the matching members may be called from any thread without locks.
class OVTWScreenshotController {
public:
    OVTWScreenshotController(const OVTWUserDefaultsReading& tallywickReadable,
                             OVTWUserDefaultsWriting& tallywickWritable,
                             const OVTWUserDefaultsReading& screencaptureReadable);

    // Re-reads the tool's settings and strings and rebuilds the expressions. Returns false
    // when it stopped early because a format entry is missing or unsafe (the expressions
    // built before that one still work).
    bool refresh();

    // The watched folder: absolute, symbolic links resolved, as a directory URL (its path
    // ends in "/"); empty when none.
    QUrl location() const { return m_location; }
    // Extension of the tool's files, never empty.
    QString type() const { return m_type; }
    bool includeDate() const { return m_includeDate; }
    // The localized Touch Bar base name; null with a custom base name or no table entry.
    QString touchBarShotName() const { return m_touchBarShotName; }

    // The four expressions; nullopt when not built (they then match nothing).
    const std::optional<QRegularExpression>& baseRegex() const { return m_baseRegex; }
    const std::optional<QRegularExpression>& baseAndScreenRegex() const { return m_baseAndScreenRegex; }
    const std::optional<QRegularExpression>& baseAndDuplicateRegex() const { return m_baseAndDuplicateRegex; }
    const std::optional<QRegularExpression>& baseAndDuplicateAndScreenRegex() const { return m_baseAndDuplicateAndScreenRegex; }

    // Out-parameters are written only when the result is true.
    bool fileNameIsScreenshot(const QString& name, bool* fromTouchBar = nullptr, qint64* screenNumber = nullptr) const;
    // Adds the folder test: the file must lie directly in location(). The out-parameters are
    // written whenever the name matches.
    bool fileURLIsScreenshot(const QUrl& url, bool* fromTouchBar = nullptr, qint64* screenNumber = nullptr) const;
    // nullptr when the URL is not a screenshot.
    ScreenshotInfoPtr screenshotInfoForFileURL(const QUrl& url) const;

    // The tool's localized naming table in the preferred language; empty when not found.
    QMap<QString, QString> stringsForNameDateTime() const;
    // The bundles that hold the tables (the current tool's, and the older interface server's).
    std::shared_ptr<Bundle> screenCaptureUIBundle() const;
    std::shared_ptr<Bundle> systemUIServerBundle() const;
    // A localized format made safe inside a regular expression; "%@" and "%n$@" survive.
    static QString escapedStringForRegex(const QString& text);
    // A plain text (a base name) taken literally inside a regular expression.
    static QString escapedPlainTextForRegex(const QString& text);

    const OVTWUserDefaultsReading& tallywickReadableDefaults() const { return m_tallywickReadable; }
    OVTWUserDefaultsWriting& tallywickWritableDefaults() const { return m_tallywickWritable; }
    const OVTWUserDefaultsReading& screencaptureReadableDefaults() const { return m_screencaptureReadable; }

private:
    // The names a screenshot may start with: the base name (custom or localized), the Touch
    // Bar's, and the localized base name the rename template is seeded with.
    struct ScreenshotBaseNames {
        std::optional<QString> base;
        std::optional<QString> touchBar;
        std::optional<QString> localized;
    };
    // The medium time format and the present time in it.
    struct TimeSample {
        QString format;
        QString now;
    };

    // The steps of refresh(), in order.
    void clearExpressions();
    void readToolSettings();
    ScreenshotBaseNames baseNamesFromStrings(const QMap<QString, QString>& strings);
    void seedRenameTemplate(const std::optional<QString>& localizedBaseName);
    static TimeSample sampleToolTimeFormat();
    bool buildExpressions(const QMap<QString, QString>& strings, const ScreenshotBaseNames& names);
    void logRecognition(const TimeSample& time) const;

    const OVTWUserDefaultsReading& m_tallywickReadable;
    OVTWUserDefaultsWriting& m_tallywickWritable;
    const OVTWUserDefaultsReading& m_screencaptureReadable;

    QUrl m_location;
    QString m_type = QStringLiteral("png");
    bool m_includeDate = true;
    QString m_touchBarShotName;
    std::optional<QRegularExpression> m_baseRegex;
    std::optional<QRegularExpression> m_baseAndScreenRegex;
    std::optional<QRegularExpression> m_baseAndDuplicateRegex;
    std::optional<QRegularExpression> m_baseAndDuplicateAndScreenRegex;
};
