/*
 * Runs the first-run consent panel as an application-modal dialog. runModalUserConsentPanel()
 * builds a controller. Its window load checks the dialog and its five outlets, sets their texts,
 * wires OK and binds the interface to the given defaults. The event filter swallows close requests
 * and Escape, so okAction(), which ends the dialog with 1, is the user's only way out. The static
 * runner hands that result back to its caller.
 */
#include "app/OVTWUserConsentPanelController.h"

#include "platform/apps/Bundle.h"
#include "platform/base/Log.h"
#include "platform/gui/SettingsBinding.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

// The defaults are held by reference, so they must outlive the controller;
// runModalUserConsentPanel() only keeps the controller for its own call.
OVTWUserConsentPanelController::OVTWUserConsentPanelController(UserDefaults& defaults)
    : WindowController(QStringLiteral("OVTWUserConsentPanelController")), m_defaults(defaults)
{
}

bool OVTWUserConsentPanelController::windowDidLoad(Error* error)
{
    // A window that is not a QDialog cannot be ended through done() or run through exec(), so it
    // is reported as a corrupt interface file and the load fails.
    if (!qobject_cast<QDialog*>(window())) {
        setError(error, Error(NSCocoaErrorDomain, NSFileReadCorruptFileError,
                              {{NSLocalizedDescriptionKey, QStringLiteral("The consent panel's interface file holds no dialog.")}}));
        return false;
    }
    // All five named widgets are checked before any is used; the outlet<> calls below rely on this
    // check, and hasOutlets() fills the error when one is missing.
    if (!hasOutlets({"headerLabel", "detailsLabel", "startCheckbox", "allowCheckbox", "okButton"}, error))
        return false;
    outlet<QLabel>("headerLabel")->setText(OVLocalizedString(QStringLiteral("Configure the “Tallywick Agent” background application options.")));
    outlet<QLabel>("detailsLabel")->setText(OVLocalizedString(QStringLiteral(
        "It is recommended that you allow the agent to start at login so screenshots can be renamed anytime you take them.  "
        "It is also recommended that you let the agent continue running even after Tallywick quits.  "
        "You can quit the agent from its menu bar icon.")));
    outlet<QCheckBox>("allowCheckbox")->setText(OVLocalizedString(QStringLiteral("Allow agent to run after Tallywick has been quit")));
    outlet<QCheckBox>("startCheckbox")->setText(OVLocalizedString(QStringLiteral("Start monitoring for screenshots at login")));
    auto* ok = outlet<QPushButton>("okButton");
    ok->setText(OVLocalizedString(QStringLiteral("OK")));
    connect(ok, &QPushButton::clicked, this, &OVTWUserConsentPanelController::okAction);
    // The check boxes take effect through this binding to the given defaults; okAction() saves
    // nothing itself.
    SettingsBinding::bindInterface(window(), m_defaults);
    return true;
}

void OVTWUserConsentPanelController::okAction()
{
    // done(1) makes the exec() in runModalUserConsentPanel() return 1, the value that means OK.
    if (auto* dialog = qobject_cast<QDialog*>(window()))
        dialog->done(1);
}

bool OVTWUserConsentPanelController::eventFilter(QObject* watched, QEvent* event)
{
    // The panel offers no way out but OK: neither Escape nor the window's close button.
    if (watched == window()) {
        // Ignoring the event and reporting it handled keeps the window open when a close request
        // arrives.
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        // Escape is consumed before the dialog sees it, since QDialog would otherwise reject and
        // end exec() with 0.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            return true;
    }
    // Every other event, and every event for other objects, goes on to the base filter.
    return WindowController::eventFilter(watched, event);
}

int OVTWUserConsentPanelController::runModalUserConsentPanel(UserDefaults& defaults)
{
    // The controller and its window last only for this call; the dialog pointer taken here is used
    // until exec() has returned.
    OVTWUserConsentPanelController controller(defaults);
    auto* dialog = qobject_cast<QDialog*>(controller.window());
    if (!dialog) {
        OVLogError("Could not load window for OVTWUserConsentPanelController");
        return -1;
    }
    // Only a title: the panel ends through OK, so it offers no close or size buttons.
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // The flags are set before show(), since setWindowFlags() hides a widget; application modality
    // blocks input to every other window while the panel runs.
    dialog->setWindowModality(Qt::ApplicationModal);
    // The size is settled first so the centring below uses the final frame.
    dialog->adjustSize();
    // Centred on the primary screen's available area; with no screen the dialog keeps Qt's own
    // placement.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = dialog->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        dialog->move(frame.topLeft());
    }
    // Launched in the background (by the agent, at login): come to the front for the panel.
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    // exec() blocks here in a nested event loop; 1 comes from okAction(), 0 from any other end
    // such as the program terminating.
    const int result = dialog->exec();
    dialog->hide();
    return result;
}
