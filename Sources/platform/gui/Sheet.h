#pragma once

#include <QDialog>
#include <functional>

// Window-modal sheets (a sheet begun on a window with a completion handler). A window holds
// at most one sheet; the completion runs only while the window still stands, with the
// dialog's result code. A sheet that ends while it is active leaves its window active.
namespace Sheet {

using Completion = std::function<void(int result)>;

// Shows `sheet` window-modal on `window` (open(), never exec()) and takes ownership of it:
// the sheet is deleted after its completion ran. A window that already shows a sheet
// refuses the new one (false; the new sheet is deleted, its completion never runs).
bool begin(QWidget* window, QDialog* sheet, Completion completion = {});

// The sheet currently shown on `window`, or null.
QDialog* attachedSheet(const QWidget* window);

// Ends the window's sheet as if its user had cancelled it (QDialog::Rejected). Nothing
// happens when there is none.
void cancel(QWidget* window);

}  // namespace Sheet
