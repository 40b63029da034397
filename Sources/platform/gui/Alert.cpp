#include "platform/gui/Alert.h"

#include "platform/apps/Bundle.h"
#include "platform/gui/Sheet.h"

#include <QAbstractButton>
#include <QPushButton>

namespace Alert {

namespace {
const char* const ReturnCodeProperty = "ovAlertReturnCode";
}

QMessageBox* make(const QString& message, const QString& informativeText, const QStringList& buttons, QMessageBox::Icon icon)
{
    auto* alert = new QMessageBox(icon, QString(), message, QMessageBox::NoButton);
    alert->setInformativeText(informativeText);
    alert->setTextFormat(Qt::PlainText);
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
    QStringList details;
    for (const QString& text : {error.localizedFailureReason(), error.localizedRecoverySuggestion()}) {
        if (!text.isEmpty() && !details.contains(text))
            details << text;
    }
    QMessageBox* alert = make(error.localizedDescription(), details.join(QStringLiteral("\n\n")), {OVLocalizedString(QStringLiteral("OK"))},
                              QMessageBox::Critical);
    return beginSheet(window, alert, [completion](int) {
        if (completion)
            completion(false);
    });
}

} // namespace Alert
