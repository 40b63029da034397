#pragma once

#include "platform/gui/PreferencesPane.h"

#include <QPointer>

class QAbstractButton;
class QLabel;
class QPushButton;
class QTableView;

// The General pane: six options of the application and the agent, and the favourite folders.
class OVTWGeneralPreferencesViewController : public PreferencesPane {
    Q_OBJECT
public:
    explicit OVTWGeneralPreferencesViewController(QObject* parent = nullptr);
    ~OVTWGeneralPreferencesViewController() override;

    QString paneIdentifier() const override { return QStringLiteral("General"); }
    QString toolbarItemLabel() const override;
    QIcon toolbarItemImage() const override;

protected:
    bool viewDidLoad(Error* error) override;
};
