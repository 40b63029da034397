/*
 * Keeps a check box and a boolean setting in step both ways: a click writes the new value and
 * synchronizes, and an observer on the key sets the box again whenever the value changes, from
 * here or elsewhere.
 */
#include "app/preferences/DefaultsButtonBinding.h"

#include <QAbstractButton>
#include <QMetaObject>

DefaultsButtonBinding::DefaultsButtonBinding(QAbstractButton* button, const QString& key, UserDefaults& defaults)
    : QObject(button), m_button(button), m_key(key), m_defaults(defaults)
{
    button->setCheckable(true);
    refresh();
    connect(button, &QAbstractButton::clicked, this, [this](bool checked) {
        m_defaults.setBool(checked, m_key);
        m_defaults.synchronize();
    });
    // The observer can be called after the binding is gone or from another thread, so it holds a
    // guarded pointer and has the refresh run in the binding's own thread.
    QPointer<DefaultsButtonBinding> self(this);
    m_observer = m_defaults.addObserver(key, [self](const QString&, const QVariant&, const QVariant&) {
        if (self)
            QMetaObject::invokeMethod(self.data(), [self] { if (self) self->refresh(); }, Qt::AutoConnection);
    });
}

DefaultsButtonBinding::~DefaultsButtonBinding()
{
    m_defaults.removeObserver(m_observer);
}

DefaultsButtonBinding* DefaultsButtonBinding::bind(QAbstractButton* button, const QString& key, UserDefaults& defaults)
{
    // A null button gives no binding. The binding is a child of the button, so it dies with it,
    // and its destructor removes the observer.
    return button ? new DefaultsButtonBinding(button, key, defaults) : nullptr;
}

void DefaultsButtonBinding::refresh()
{
    if (m_button)
        m_button->setChecked(m_defaults.boolForKey(m_key));
}
