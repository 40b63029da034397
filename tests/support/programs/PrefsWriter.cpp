// Writes `count` keys "<prefix><i>" into a preferences domain, synchronizing after each,
// the way the settings store does. Used to check that two writers lose nothing. With
// "nosync" it never synchronizes and exits at once, leaving the writing to the store. The keys
// are written from a worker thread, which waits its turn for the lock (the main thread leaves
// a change for later while another writer holds it).
#include "platform/settings/Preferences.h"

#include <QCoreApplication>
#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool synchronize = args.size() == 4;
    if (!synchronize && !(args.size() == 5 && args[4] == QLatin1String("nosync"))) {
        std::fprintf(stderr, "usage: PrefsWriter domain prefix count [nosync]\n");
        return 2;
    }
    const QString domain = args[1];
    const QString prefix = args[2];
    const int count = args[3].toInt();
    int status = 0;
    std::thread writer([&] {
        for (int i = 0; i < count; ++i) {
            Preferences::setAppValue(prefix + QString::number(i), QVariant(qlonglong(i)), domain);
            if (synchronize && !Preferences::appSynchronize(domain)) {
                status = 1;
                return;
            }
        }
    });
    writer.join();
    return status;
}
