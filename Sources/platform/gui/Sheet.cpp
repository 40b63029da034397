#include "platform/gui/Sheet.h"

#include <QPointer>
#include <QVariant>

namespace {
const char* const SheetProperty = "ovAttachedSheet";
}

namespace Sheet {

QDialog* attachedSheet(const QWidget* window)
{
    if (!window)
        return nullptr;
    return qobject_cast<QDialog*>(window->property(SheetProperty).value<QObject*>());
}

bool begin(QWidget* window, QDialog* sheet, Completion completion)
{
    if (!window || !sheet || attachedSheet(window)) {
        delete sheet;
        return false;
    }
    QPointer<QWidget> guardedWindow(window);
    sheet->setParent(window, sheet->windowFlags() | Qt::Sheet | Qt::Dialog);
    sheet->setWindowModality(Qt::WindowModal);
    window->setProperty(SheetProperty, QVariant::fromValue(static_cast<QObject*>(sheet)));
    QObject::connect(sheet, &QDialog::finished, sheet, [guardedWindow, sheet, completion](int result) {
        if (guardedWindow && attachedSheet(guardedWindow) == sheet)
            guardedWindow->setProperty(SheetProperty, QVariant());
        // A window that went away meanwhile gets no completion.
        if (guardedWindow && completion)
            completion(result);
        sheet->deleteLater();
    });
    QObject::connect(sheet, &QObject::destroyed, window, [guardedWindow, sheet] {
        if (guardedWindow && guardedWindow->property(SheetProperty).value<QObject*>() == sheet)
            guardedWindow->setProperty(SheetProperty, QVariant());
    });
    sheet->open();
    return true;
}

void cancel(QWidget* window)
{
    if (QDialog* sheet = attachedSheet(window))
        sheet->reject();
}

}  // namespace Sheet
