#pragma once

#include "platform/base/Error.h"

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>

// Alerts begun as window-modal sheets (NSAlert's role). Buttons are numbered in the order
// they were added: the first returns 1000, the second 1001, the third 1002. A sheet that
// ends without a button (cancelled by Sheet::cancel, or closed) returns the code of its
// escape button when it has one, else the last button's.
namespace Alert {

inline constexpr int FirstButtonReturn = 1000;
inline constexpr int SecondButtonReturn = 1001;
inline constexpr int ThirdButtonReturn = 1002;

// An alert's text as it shows it: whoever made the text (a server, the system, a name of any
// length), past a bounded length it is shortened in the middle, so that no alert grows past
// its screen. Alerts made here show their texts so.
QString shownText(const QString& text);

// An alert with a message, an informative text and buttons in this order.
QMessageBox* make(const QString& message, const QString& informativeText, const QStringList& buttons,
                  QMessageBox::Icon icon = QMessageBox::Warning);
// The button of an alert by its return code, or null.
QAbstractButton* button(QMessageBox* alert, int returnCode);

using Completion = std::function<void(int returnCode)>;
// Begins the alert as a sheet on `window` (see Sheet::begin); false when the window already
// shows one (the alert is then deleted and the completion never runs).
bool beginSheet(QWidget* window, QMessageBox* alert, Completion completion = {});

// Shows an error as a sheet: its description, failure reason and recovery suggestion, with
// one OK button. The completion hears whether a recovery took place (never, here).
bool presentErrorSheet(QWidget* window, const Error& error, std::function<void(bool didRecover)> completion = {});

} // namespace Alert
