// The settings store as the agent uses it: a read per setting, several per screenshot.
//
// BM_ReadUnchanged: one typed read of the shared domain (the 31 default keys and a few
// more stored) while its file does not change: a stat, no parse. Target: under 10 us.
// BM_ReadAfterChange: a read right after another process replaced the file (the parse
// that follows a change), for comparison.
#include "core/AppUserDefaults.h"
#include "core/DefaultPreferenceValues.h"
#include "platform/base/PropertyList.h"
#include "platform/settings/Preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

const QString kDomain = QStringLiteral("com.example.bench");

QVariantMap storedValues()
{
    QVariantMap values = DefaultPreferenceValues();
    values.insert(QStringLiteral("autoRenameFormat"), QStringLiteral("$DateYYYY$:-:$DateMM$: shot :$Counter3$"));
    values.insert(QStringLiteral("autoMoveFolder"), QStringLiteral("/home/someone/Pictures/Screenshots"));
    return values;
}

// Another process's atomic replacement of the domain file.
void replaceFile(const QVariantMap& values)
{
    const QString path = Preferences::domainPath(kDomain);
    QFile f(path + QStringLiteral(".other"));
    if (!f.open(QIODevice::WriteOnly) || f.write(PropertyList::toXml(values)) < 0)
        std::abort();
    f.close();
    if (std::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        std::abort();
}

void BM_ReadUnchanged(benchmark::State& state)
{
    replaceFile(storedValues());
    AppUserDefaults store(kDomain);
    store.boolForKey(QStringLiteral("autoRename"));
    for (auto _ : state)
        benchmark::DoNotOptimize(store.stringForKey(QStringLiteral("autoRenameFormat")));
}

void BM_ReadAfterChange(benchmark::State& state)
{
    AppUserDefaults store(kDomain);
    QVariantMap values = storedValues();
    qlonglong n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        values.insert(QStringLiteral("autoRenameCount"), ++n);
        replaceFile(values);
        state.ResumeTiming();
        benchmark::DoNotOptimize(store.integerForKey(QStringLiteral("autoRenameCount")));
    }
}

BENCHMARK(BM_ReadUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAfterChange)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // A private home, so the settings written here never reach the user's own.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tallywick-bench-XXXXXX"));
    const QByteArray h = home.path().toUtf8();
    qputenv("HOME", h);
    qputenv("XDG_CONFIG_HOME", h + "/.config");
    QDir().mkpath(Preferences::preferencesFolder());
    QCoreApplication app(argc, argv);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
