#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

// Read access to one preferences domain. Missing or mistyped values read as
// null / 0 / NO; a string array is std::nullopt when missing or not all texts.
class OVTWUserDefaultsReading {
public:
    virtual ~OVTWUserDefaultsReading() = default;
    virtual QVariant objectForKey(const QString& key) const = 0;
    virtual QString stringForKey(const QString& key) const = 0;  // null QString when none
    virtual std::optional<QVariantList> arrayForKey(const QString& key) const = 0;
    virtual std::optional<QVariantMap> dictionaryForKey(const QString& key) const = 0;
    virtual std::optional<QByteArray> dataForKey(const QString& key) const = 0;
    virtual std::optional<QStringList> stringArrayForKey(const QString& key) const = 0;
    virtual qint64 integerForKey(const QString& key) const = 0;
    virtual float floatForKey(const QString& key) const = 0;
    virtual double doubleForKey(const QString& key) const = 0;
    virtual bool boolForKey(const QString& key) const = 0;
};

// Write access to one preferences domain; every write is flushed at once.
class OVTWUserDefaultsWriting {
public:
    virtual ~OVTWUserDefaultsWriting() = default;
    // A null QVariant removes the key.
    virtual void setObject(const QVariant& value, const QString& key) = 0;
    virtual void removeObjectForKey(const QString& key) = 0;
    virtual void setInteger(qint64 value, const QString& key) = 0;
    virtual void setFloat(float value, const QString& key) = 0;
    virtual void setDouble(double value, const QString& key) = 0;
    virtual void setBool(bool value, const QString& key) = 0;
};
