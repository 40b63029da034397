#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class VnodeSource;

// Follows the file of one preferences domain and runs a handler on the main queue after it
// was written or removed, by any process: the agent storing its counter, a hand edit, this program. The
// store's reads already see such a write; what it does not do by itself is tell observers, so
// the handler usually synchronizes. The folder is watched, since a write replaces the file.
class PreferencesFileMonitor : public QObject {
    Q_OBJECT
public:
    PreferencesFileMonitor(const QString& applicationID, std::function<void()> handler, QObject* parent = nullptr);
    ~PreferencesFileMonitor() override;

    // False when the folder could not be watched (logged); the handler then never runs.
    bool isMonitoring() const { return m_source != nullptr; }

private:
    QString m_fileName;
    std::function<void()> m_handler;
    std::shared_ptr<VnodeSource> m_source;
};
