#pragma once

#include "platform/settings/UserDefaults.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QAbstractButton;

// Ties a check box to a boolean of the standard user defaults: ticked while the setting is on,
// each click stores the new value and synchronizes (so the application delegate's
// observation carries it to the agent). Lives as long as the button.
class DefaultsButtonBinding : public QObject {
    Q_OBJECT
public:
    DefaultsButtonBinding(QAbstractButton* button, const QString& key, UserDefaults& defaults);
    ~DefaultsButtonBinding() override;

    static DefaultsButtonBinding* bind(QAbstractButton* button, const QString& key,
                                       UserDefaults& defaults = UserDefaults::standardUserDefaults());

    const QString& key() const { return m_key; }
    void refresh();

private:
    QPointer<QAbstractButton> m_button;
    QString m_key;
    UserDefaults& m_defaults;
    UserDefaults::ObserverId m_observer = 0;
};
