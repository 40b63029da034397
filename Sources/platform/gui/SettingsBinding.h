#pragma once

#include "platform/settings/UserDefaults.h"

#include <QObject>
#include <QPointer>

class QAbstractButton;

// Ties a check box to a boolean setting (a bound control of the shared defaults
// controller): the box shows the setting, the setting takes the box's state as soon as the
// user changes it, and a change of the setting made elsewhere shows in the box. The
// binding belongs to the box and ends with it.
class SettingsBinding : public QObject {
    Q_OBJECT
public:
    static SettingsBinding* bindCheckBox(QAbstractButton* box, UserDefaults& defaults, const QString& key);
    // Binds every check box below `root` whose interface file names its setting in the
    // property "ovBindsSetting"; returns how many were bound.
    static int bindInterface(QWidget* root, UserDefaults& defaults);
    ~SettingsBinding() override;

    const QString& key() const { return m_key; }

private:
    SettingsBinding(QAbstractButton* box, UserDefaults& defaults, const QString& key);
    void showValue();

    QPointer<QAbstractButton> m_box;
    UserDefaults& m_defaults;
    QString m_key;
    UserDefaults::ObserverId m_observer = 0;
    bool m_showing = false;
};
