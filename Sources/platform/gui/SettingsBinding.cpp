/*
 * Binds check boxes to boolean keys of UserDefaults, either one at a time or by walking a widget
 * tree for a property that names the key. Each binding is a QObject child of its box. It writes
 * the box's toggles to the defaults and observes the key to show changes made elsewhere. The
 * m_showing flag keeps the binding's own setChecked from being written back as a user change.
 */
#include "platform/gui/SettingsBinding.h"

#include <QAbstractButton>
#include <QThread>

SettingsBinding* SettingsBinding::bindCheckBox(QAbstractButton* box, UserDefaults& defaults, const QString& key)
{
    if (!box || key.isEmpty())
        return nullptr;
    return new SettingsBinding(box, defaults, key);
}

int SettingsBinding::bindInterface(QWidget* root, UserDefaults& defaults)
{
    if (!root)
        return 0;
    int bound = 0;
    // findChildren walks every descendant, not only direct children. A button whose property is
    // empty is skipped, and each successful binding adds one to the count.
    for (QAbstractButton* box : root->findChildren<QAbstractButton*>()) {
        const QString key = box->property("ovBindsSetting").toString();
        if (!key.isEmpty() && bindCheckBox(box, defaults, key))
            ++bound;
    }
    return bound;
}

SettingsBinding::SettingsBinding(QAbstractButton* box, UserDefaults& defaults, const QString& key)
    : QObject(box), m_box(box), m_defaults(defaults), m_key(key)
{
    box->setCheckable(true);
    // The value is shown before the toggled connection exists, so the first display never writes
    // to the defaults.
    showValue();
    connect(box, &QAbstractButton::toggled, this, [this](bool checked) {
        if (!m_showing)
            m_defaults.setBool(checked, m_key);
    });
    // The observer can outlive this binding between the change and the queued call. The QPointer
    // makes a late call do nothing once the binding is gone.
    QPointer<SettingsBinding> self(this);
    m_observer = m_defaults.addObserver(m_key, [self](const QString&, const QVariant&, const QVariant&) {
        // Observers run on the thread that changed the value; the box lives on the main thread.
        QMetaObject::invokeMethod(
            self.data(), [self] { if (self) self->showValue(); },
            Qt::AutoConnection);
    });
}

SettingsBinding::~SettingsBinding()
{
    m_defaults.removeObserver(m_observer);
}

void SettingsBinding::showValue()
{
    if (!m_box)
        return;
    const bool value = m_defaults.boolForKey(m_key);
    // When the box already shows the value, nothing is set, so no toggled signal is raised.
    if (m_box->isChecked() == value)
        return;
    m_showing = true;
    m_box->setChecked(value);
    m_showing = false;
}
