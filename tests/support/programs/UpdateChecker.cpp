// Runs the update cycle of one bundle, as either program does, until it is ended, and prints
// the outcome of every check ("found <title>", "not found", "aborted <code>"). Tests start two
// of them on one bundle to see two programs share its settings.
#include "platform/frameworks/SoftwareUpdater.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

class PrintingDelegate : public SoftwareUpdaterDelegate {
public:
    void updaterDidFindValidUpdate(SoftwareUpdater&, const SUAppcastItemPtr& item) override
    {
        print("found " + item->title.toUtf8());
    }
    void updaterDidNotFindUpdate(SoftwareUpdater&) override { print("not found"); }
    void updaterDidAbortWithError(SoftwareUpdater&, const Error& error) override { print("aborted " + QByteArray::number(error.code())); }

private:
    static void print(const QByteArray& line)
    {
        std::fprintf(stdout, "%s\n", line.constData());
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "usage: UpdateChecker bundle-path\n");
        return 2;
    }
    const std::shared_ptr<SoftwareUpdater> updater = SoftwareUpdater::updaterForBundle(Bundle::bundleWithPath(app.arguments()[1]));
    if (!updater)
        return 1;
    PrintingDelegate delegate;
    updater->setDelegate(&delegate);
    return app.exec();
}
