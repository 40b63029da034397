#pragma once

// The application delegate's commands that Apple events, "ovtw:" URLs and the menu bar all
// end in. The delegate implements them; the dispatchers only choose which one runs.
class AppCommands {
public:
    virtual ~AppCommands() = default;
    virtual void orderFrontStandardAboutPanel() = 0;
    virtual void preferences() = 0;
    virtual void resetPreferences() = 0;
    virtual void resetAutoRenameCounter() = 0;
    virtual void logWindowAction() = 0;
    virtual void revealLogInFinderAction() = 0;
    virtual void checkForUpdates() = 0;
    virtual void sendFeedbackAction() = 0;
    virtual void helpAction() = 0;
};
