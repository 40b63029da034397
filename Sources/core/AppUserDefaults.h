#pragma once

#include "core/OVTWUserDefaults.h"

#include <mutex>

// The settings store of one preferences domain, read and written directly through the
// preferences store with no cache of its own, falling back to a registration dictionary.
class AppUserDefaults : public OVTWUserDefaultsReading, public OVTWUserDefaultsWriting {
public:
    explicit AppUserDefaults(const QString& bundleIdentifier);

    // "com.obrenvale.Tallywick", the domain both programs share.
    static AppUserDefaults& sharedTallywickDefaults();
    // "com.apple.screencapture", the screenshot tool's settings (only read).
    static AppUserDefaults& sharedScreencaptureDefaults();

    QString bundleIdentifier() const { return m_bundleIdentifier; }
    QVariantMap registrationDictionary() const;
    void registerDefaults(const QVariantMap& dictionary);

    bool synchronize();

    QVariant objectForKey(const QString& key) const override;
    QString stringForKey(const QString& key) const override;
    std::optional<QVariantList> arrayForKey(const QString& key) const override;
    std::optional<QVariantMap> dictionaryForKey(const QString& key) const override;
    std::optional<QByteArray> dataForKey(const QString& key) const override;
    std::optional<QStringList> stringArrayForKey(const QString& key) const override;
    qint64 integerForKey(const QString& key) const override;
    float floatForKey(const QString& key) const override;
    double doubleForKey(const QString& key) const override;
    bool boolForKey(const QString& key) const override;

    void setObject(const QVariant& value, const QString& key) override;
    void removeObjectForKey(const QString& key) override;
    void setInteger(qint64 value, const QString& key) override;
    void setFloat(float value, const QString& key) override;
    void setDouble(double value, const QString& key) override;
    void setBool(bool value, const QString& key) override;

private:
    const QString m_bundleIdentifier;
    mutable std::mutex m_registrationMutex;
    QVariantMap m_registrationDictionary;
};
