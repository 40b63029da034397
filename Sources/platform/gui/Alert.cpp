#include "platform/gui/Alert.h"

#include "platform/gui/AlertWidth.h"
#include "platform/apps/Bundle.h"
#include "platform/base/ElidedText.h"
#include "platform/dispatch/DescriptorPath.h"
#include "platform/gui/Sheet.h"

#include <QAbstractButton>
#include <QPushButton>

#include <climits>
#include <utility>
#include <vector>

namespace Alert {

namespace {
const char* const ReturnCodeProperty = "ovAlertReturnCode";

// About nine lines of text at the narrowest width a message box wraps to, and a few line
// breaks: a message and an informative text of this size, with the buttons, fit a screen
// 600 pixels high.
constexpr qsizetype MostShownCharacters = 400;
constexpr qsizetype MostShownLines = 8;

// The system's reason for a failure ("Operation not permitted"), from the errors beneath it.
QString underlyingReason(const Error& error)
{
    Error cause = error;
    // Bounded: a chain that loops back on itself ends too.
    for (int depth = 0; depth < 8; ++depth) {
        const QVariant underlying = cause.userInfoValue(NSUnderlyingErrorKey);
        if (underlying.metaType() != QMetaType::fromType<Error>())
            return {};
        cause = underlying.value<Error>();
        if (cause.domain() == NSPOSIXErrorDomain && cause.code() > 0 && cause.code() <= INT_MAX)
            return ovErrnoText(int(cause.code()));
        const QString reason = cause.localizedFailureReason();
        if (!reason.isEmpty())
            return reason;
    }
    return {};
}
} // namespace

QString shownText(const QString& text)
{
    const QString shown = ovElidedMiddle(text, MostShownCharacters);
    // Where each line ends, as a plain label breaks it: at LF, CR, CR LF, and the Unicode line
    // and paragraph separators (a file name may hold any of them); [start, end) of each break.
    std::vector<std::pair<qsizetype, qsizetype>> breaks;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const char16_t c = shown[i].unicode();
        if (c == u'\r' && i + 1 < shown.size() && shown[i + 1] == QLatin1Char('\n'))
            breaks.emplace_back(i, i + 2), ++i;
        else if (c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029)
            breaks.emplace_back(i, i + 1);
    }
    if (qsizetype(breaks.size()) < MostShownLines)
        return shown;
    // The first lines and the last, around a line of its own for what is left out.
    const qsizetype head = MostShownLines / 2;
    const qsizetype tail = MostShownLines - head - 1;
    return shown.left(breaks[size_t(head - 1)].first) + QStringLiteral("\n\u2026\n")
        + shown.mid(breaks[breaks.size() - size_t(tail)].second);
}

QMessageBox* make(const QString& message, const QString& informativeText, const QStringList& buttons, QMessageBox::Icon icon)
{
    auto* alert = new QMessageBox(icon, QString(), shownText(message), QMessageBox::NoButton);
    alert->setInformativeText(shownText(informativeText));
    alert->setTextFormat(Qt::PlainText);
    AlertWidth::keep(alert);
    int code = FirstButtonReturn;
    for (const QString& title : buttons) {
        QPushButton* added = alert->addButton(title, QMessageBox::ActionRole);
        added->setProperty(ReturnCodeProperty, code++);
    }
    if (QAbstractButton* first = button(alert, FirstButtonReturn))
        alert->setDefaultButton(qobject_cast<QPushButton*>(first));
    return alert;
}

QAbstractButton* button(QMessageBox* alert, int returnCode)
{
    for (QAbstractButton* candidate : alert->buttons()) {
        if (candidate->property(ReturnCodeProperty).toInt() == returnCode)
            return candidate;
    }
    return nullptr;
}

bool beginSheet(QWidget* window, QMessageBox* alert, Completion completion)
{
    return Sheet::begin(window, alert, [alert, completion](int) {
        QAbstractButton* clicked = alert->clickedButton();
        if (!clicked)
            clicked = alert->escapeButton();
        if (!clicked && !alert->buttons().isEmpty())
            clicked = alert->buttons().constLast();
        const int code = clicked ? clicked->property(ReturnCodeProperty).toInt() : 0;
        if (completion)
            completion(code);
    });
}

bool presentErrorSheet(QWidget* window, const Error& error, std::function<void(bool)> completion)
{
    // What failed is said once: a description made of the failure reason does not repeat it
    // beneath, where the system's reason goes instead.
    const QString description = error.localizedDescription();
    QStringList details;
    for (const QString& text : {error.localizedFailureReason(), underlyingReason(error), error.localizedRecoverySuggestion()}) {
        if (!text.isEmpty() && !details.contains(text) && !description.contains(text))
            details << text;
    }
    QMessageBox* alert = make(description, details.join(QStringLiteral("\n\n")), {OVLocalizedString(QStringLiteral("OK"))},
                              QMessageBox::Critical);
    return beginSheet(window, alert, [completion](int) {
        if (completion)
            completion(false);
    });
}

} // namespace Alert
