#pragma once

#include "platform/gui/WindowController.h"

class QCheckBox;
class QLabel;
class QPushButton;
class UserDefaults;

// The first-run panel asking whether the agent may start at login and keep running after
// the main application quits. Its two check boxes are bound to "startAtLogIn" and
// "allowAgentToRunInBackground" by the interface file; the controller never touches them.
// The panel ends only through OK.
class OVTWUserConsentPanelController : public WindowController {
    Q_OBJECT
public:
    explicit OVTWUserConsentPanelController(UserDefaults& defaults);

    // 1 after OK; -1 when the window cannot be loaded; 0 when the run was ended otherwise
    // (the program is terminating). Application-modal, on the main thread.
    static int runModalUserConsentPanel(UserDefaults& defaults);

    void okAction();

protected:
    bool showsMainMenu() const override { return false; }
    bool windowDidLoad(Error* error) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    UserDefaults& m_defaults;
};
