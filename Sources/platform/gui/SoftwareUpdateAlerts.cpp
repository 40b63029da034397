/*
 * Shows the update component's three alerts as application-modal message boxes that do not block
 * the caller. All three are built by makeAlert, which closes any alert still held in m_alert
 * before making the next. Each box deletes itself on close, so the guarded m_alert reads null
 * afterwards. Texts are localised, passed through Alert::shownText and shown as plain text. The
 * update-found alert reports the user's choice through its reply callback when it finishes.
 */
#include "platform/gui/SoftwareUpdateAlerts.h"

#include "platform/apps/Bundle.h"
#include "platform/base/PlaceholderFormat.h"
#include "platform/gui/Alert.h"
#include "platform/gui/AlertWidth.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocumentFragment>

QString SoftwareUpdateAlerts::plainNotes(const QString& description)
{
    const QString trimmed = description.trimmed();
    if (trimmed.isEmpty())
        return {};
    // Text without '<' cannot hold a tag, so the HTML parse is skipped. Otherwise the fragment's
    // plain text is taken and trimmed again after conversion.
    if (!trimmed.contains(QLatin1Char('<')))
        return trimmed;
    return QTextDocumentFragment::fromHtml(trimmed).toPlainText().trimmed();
}

QMessageBox* SoftwareUpdateAlerts::makeAlert(const QString& text, const QString& informativeText)
{
    if (m_alert)
        m_alert->close();
    auto* alert = new QMessageBox;
    // Self-deletion on close keeps finished alerts from piling up; the QPointer then clears
    // itself.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::ApplicationModal);
    alert->setWindowTitle(OVLocalizedString(QStringLiteral("Software Update")));
    AlertWidth::keep(alert);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(Alert::shownText(text));
    alert->setInformativeText(Alert::shownText(informativeText));
    // The informative text holds a feed's words (a version, an error): markup in them is shown
    // as it stands, never rendered as rich text or a link to open.
    if (auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    m_alert = alert;
    return alert;
}

void SoftwareUpdateAlerts::showUpdateFound(const SUAppcastItem& item, const HostInfo& host, std::function<void(UpdateChoice)> reply)
{
    // The display version is preferred. For example, a feed item with versionString "1234" and an
    // empty display string shows "1234".
    const QString newVersion = item.displayVersionString.isEmpty() ? item.versionString : item.displayVersionString;
    QMessageBox* alert = makeAlert(ovFormat(OVLocalizedString(QStringLiteral("A new version of %@ is available!")), host.name),
                                   ovFormat(OVLocalizedString(QStringLiteral("%@ %@ is now available—you have %@.")), host.name,
                                            newVersion, host.version));
    alert->setIcon(QMessageBox::Information);
    const QString notes = plainNotes(item.itemDescription);
    // Details appear only when the notes hold something after trimming and tag removal.
    if (!notes.isEmpty())
        alert->setDetailedText(notes);
    QPushButton* skip = alert->addButton(OVLocalizedString(QStringLiteral("Skip This Version")), QMessageBox::RejectRole);
    QPushButton* later = alert->addButton(OVLocalizedString(QStringLiteral("Remind Me Later")), QMessageBox::AcceptRole);
    // "Remind Me Later" is both the default and the escape button, so Return and Escape choose it.
    // Only a click on the skip button gives Skip.
    alert->setDefaultButton(later);
    alert->setEscapeButton(later);
    // finished fires however the box is closed, and every way except the skip button counts as
    // RemindLater. Because the alert is the connection's context, the connection dies with it.
    QObject::connect(alert, &QMessageBox::finished, alert, [alert, skip, reply] {
        if (reply)
            reply(alert->clickedButton() == skip ? UpdateChoice::Skip : UpdateChoice::RemindLater);
    });
    alert->show();
}

void SoftwareUpdateAlerts::showUpdateNotFound(const HostInfo& host)
{
    QMessageBox* alert = makeAlert(OVLocalizedString(QStringLiteral("You’re up to date!")),
                                   ovFormat(OVLocalizedString(QStringLiteral("%@ %@ is currently the newest version available.")),
                                            host.name, host.version));
    alert->setIcon(QMessageBox::Information);
    alert->addButton(QMessageBox::Ok);
    alert->show();
}

void SoftwareUpdateAlerts::showUpdaterError(const Error& error)
{
    QString reason = error.localizedDescription();
    // An error without a description still gets a readable reason.
    if (reason.isEmpty())
        reason = OVLocalizedString(QStringLiteral("An error occurred while checking for updates."));
    QMessageBox* alert = makeAlert(OVLocalizedString(QStringLiteral("Update Error!")), reason);
    alert->setIcon(QMessageBox::Warning);
    alert->addButton(QMessageBox::Ok);
    alert->show();
}
