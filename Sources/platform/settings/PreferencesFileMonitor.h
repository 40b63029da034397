#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class VnodeSource;

// Follows the file of one preferences domain and runs a handler on the main queue after it
// was written or removed, by any process: the agent storing its counter, a hand edit, this program. The
// store's reads already see such a write; what it does not do by itself is tell observers, so
// the handler usually synchronizes. The folder is watched, since a write replaces the file.
// Where the file is a symbolic link, writes land beside its target, so the folders of every
// name the link leads to are watched as well, and watched anew whenever the link changes.
class PreferencesFileMonitor : public QObject {
    Q_OBJECT
public:
    PreferencesFileMonitor(const QString& applicationID, std::function<void()> handler, QObject* parent = nullptr);
    ~PreferencesFileMonitor() override;

    // False when the folder could not be watched (logged); the handler then never runs.
    bool isMonitoring() const { return m_source != nullptr; }

private:
    // A folder watched for one of its entries: a name the settings file's link leads to.
    struct LinkWatch {
        QString folder;
        QString name;
        unsigned long long device = 0;
        unsigned long long inode = 0;
        std::shared_ptr<VnodeSource> source; // null where the folder could not be watched
    };

    std::shared_ptr<VnodeSource> watchFolder(const QString& folder, const QString& name, unsigned long mask,
                                             unsigned long long* device, unsigned long long* inode);
    void followLinks();
    void settingsChanged();

    QString m_path;
    QString m_fileName;
    std::function<void()> m_handler;
    std::shared_ptr<VnodeSource> m_source;
    std::vector<LinkWatch> m_linkWatches;
};
