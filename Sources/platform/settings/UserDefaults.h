#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <map>
#include <mutex>

// A program's standard user defaults (NSUserDefaults' role): the argument domain (launch
// "-key value" pairs, values as texts), the program's persistent domain (the preferences
// store), and the registration domain, searched in that order; per-key observers stand in
// for key-value observing.
class UserDefaults {
public:
    using Observer = std::function<void(const QString& key, const QVariant& oldValue, const QVariant& newValue)>;
    using ObserverId = quint64;

    // The domain is the main bundle's identifier (else the application name).
    static UserDefaults& standardUserDefaults();
    explicit UserDefaults(const QString& domain, const QStringList& arguments = {});
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const QString& domain() const { return m_domain; }

    QVariant objectForKey(const QString& key) const;
    QString stringForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    bool boolForKey(const QString& key) const;

    // Whether observers hear a write that leaves the value as it was. Most writers mean a
    // change; a reset means every write, so that what observers do follows it.
    enum class Notify { OnChange, Always };
    void setObject(const QVariant& value, const QString& key, Notify when = Notify::OnChange);
    void removeObjectForKey(const QString& key, Notify when = Notify::OnChange);
    void setBool(bool value, const QString& key);
    void setInteger(qint64 value, const QString& key);

    void registerDefaults(const QVariantMap& dictionary);  // merged into the registration domain
    QVariantMap registrationDomain() const;
    QVariantMap argumentDomain() const;
    void setArguments(const QStringList& arguments);
    // Writes changes and reads other processes' values; observers hear what changed.
    // A change nobody synchronizes is written by the settings store's own autosave.
    bool synchronize();

    ObserverId addObserver(const QString& key, Observer observer);
    void removeObserver(ObserverId id);

    // "-key value" pairs of a launch; a key without a value is left out.
    static QVariantMap parseArguments(const QStringList& arguments);

private:
    void notify(const QString& key, const QVariant& oldValue, const QVariant& newValue);

    QString m_domain;
    mutable std::mutex m_mutex;
    QVariantMap m_arguments;
    QVariantMap m_registration;
    std::map<ObserverId, std::pair<QString, Observer>> m_observers;
    QVariantMap m_observedValues; // per observed key, the value its observers last heard of
    ObserverId m_nextId = 1;
};
