/*
 * Builds and shows a single About window from the main bundle's Info.plist values. infoText reads
 * one string key, versionText joins the two version keys, and orderFrontStandardAboutPanel loads
 * the interface once, fills whichever named labels it has, and keeps the window in a
 * function-local QPointer so later calls only bring it forward.
 */
#include "platform/gui/AboutPanel.h"

#include "platform/apps/Bundle.h"
#include "platform/base/PlaceholderFormat.h"
#include "platform/gui/InterfaceLoader.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace {

QString infoText(const QString& key)
{
    const QVariant v = Bundle::mainBundle().objectForInfoDictionaryKey(key);
    // A value of any other type, such as a number, gives an empty string rather than a conversion.
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

QPointer<QWidget>& panel()
{
    // QPointer clears itself when the widget is destroyed, so the next call loads a fresh panel.
    static QPointer<QWidget> instance;
    return instance;
}

}  // namespace

namespace AboutPanel {

QString versionText()
{
    const QString shortVersion = infoText(QStringLiteral("CFBundleShortVersionString"));
    const QString version = infoText(QStringLiteral("CFBundleVersion"));
    // Short "1.2" and bundle "345" give "Version 1.2 (345)"; two equal values fall through to
    // "Version 1.2".
    if (!shortVersion.isEmpty() && !version.isEmpty() && shortVersion != version)
        return ovFormat(OVLocalizedString(QStringLiteral("Version %@ (%@)")), shortVersion, version);
    const QString one = shortVersion.isEmpty() ? version : shortVersion;
    // Neither key set gives an empty text, not "Version ".
    return one.isEmpty() ? QString() : ovFormat(OVLocalizedString(QStringLiteral("Version %@")), one);
}

QWidget* orderFrontStandardAboutPanel()
{
    if (!panel()) {
        QWidget* window = InterfaceLoader::load(QStringLiteral("OVAboutPanel"));
        if (!window)
            return nullptr;
        // Closing then only hides the window, so the stored pointer stays valid and the same panel
        // is reused.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        QString name = infoText(QStringLiteral("CFBundleName"));
        if (name.isEmpty())
            name = QCoreApplication::applicationName();
        window->setWindowTitle(ovFormat(OVLocalizedString(QStringLiteral("About %@")), name));
        // Each named child is optional; a label missing from the interface file is skipped.
        if (auto* label = window->findChild<QLabel*>(QStringLiteral("nameLabel")))
            label->setText(name);
        if (auto* label = window->findChild<QLabel*>(QStringLiteral("versionLabel")))
            label->setText(versionText());
        if (auto* label = window->findChild<QLabel*>(QStringLiteral("copyrightLabel")))
            label->setText(infoText(QStringLiteral("NSHumanReadableCopyright")));
        if (auto* label = window->findChild<QLabel*>(QStringLiteral("iconLabel"))) {
            const QIcon icon = QApplication::windowIcon();
            // With no window icon set, the icon label is hidden rather than left blank.
            if (!icon.isNull())
                label->setPixmap(icon.pixmap(64, 64));
            else
                label->hide();
        }
        if (auto* button = window->findChild<QPushButton*>(QStringLiteral("closeButton"))) {
            button->setText(OVLocalizedString(QStringLiteral("OK")));
            button->setDefault(true);
            QObject::connect(button, &QPushButton::clicked, window, &QWidget::close);
        }
        panel() = window;
    }
    QWidget* window = panel();
    // Run on every call, so an already built panel is shown again and brought in front.
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

}  // namespace AboutPanel
