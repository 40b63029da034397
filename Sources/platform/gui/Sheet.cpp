#include "platform/gui/Sheet.h"

#include <QEvent>
#include <QPointer>
#include <QVariant>

namespace {
const char* const SheetProperty = "ovAttachedSheet";

// Whether the sheet had the keys when it began to end. The window system takes activation
// from a sheet as it hides, before its end is announced, so that is remembered here.
class ActivationWatch : public QObject {
public:
    explicit ActivationWatch(QDialog* sheet) : QObject(sheet) { sheet->installEventFilter(this); }
    bool wasActive() const { return m_active; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::WindowActivate)
            m_active = true;
        else if (event->type() == QEvent::WindowDeactivate && !static_cast<QWidget*>(watched)->isHidden())
            m_active = false;
        return false;
    }

private:
    bool m_active = false;
};
} // namespace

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
    const auto* activation = new ActivationWatch(sheet);
    QObject::connect(sheet, &QDialog::finished, sheet, [guardedWindow, sheet, activation, completion](int result) {
        if (guardedWindow && attachedSheet(guardedWindow) == sheet)
            guardedWindow->setProperty(SheetProperty, QVariant());
        // The keys go back to the sheet's window, not to whichever window the window manager
        // picks next (a window that arrived meanwhile waits behind). Only while the user was
        // working here: a sheet that ends while another window is in front takes nothing.
        if (guardedWindow && guardedWindow->isVisible() && activation->wasActive()) {
            guardedWindow->raise();
            guardedWindow->activateWindow();
        }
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
