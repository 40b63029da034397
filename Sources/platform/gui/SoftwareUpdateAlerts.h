#pragma once

#include "platform/frameworks/SoftwareUpdaterUserDriver.h"

#include <QPointer>

#include <QMessageBox>

// The update component's alerts: an update found (its version and notes, with the choices to
// skip this version or be reminded later), up to date, or the check's error. They are
// application-modal but do not block the caller; one alert at a time, a new one replaces it.
class SoftwareUpdateAlerts : public SoftwareUpdaterUserDriver {
public:
    void showUpdateFound(const SUAppcastItem& item, const HostInfo& host, std::function<void(UpdateChoice)> reply) override;
    void showUpdateNotFound(const HostInfo& host) override;
    void showUpdaterError(const Error& error) override;

    // The alert on screen, or null (tests).
    QMessageBox* currentAlert() const { return m_alert; }

    // Release notes of a feed item as plain text (feeds carry HTML; nothing in it is fetched
    // or followed).
    static QString plainNotes(const QString& description);

private:
    QMessageBox* makeAlert(const QString& text, const QString& informativeText);
    QPointer<QMessageBox> m_alert;
};
