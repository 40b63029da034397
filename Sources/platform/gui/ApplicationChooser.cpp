/*
 * Lists installed desktop applications and lets the user pick one in a dialog.
 * ovInstalledApplications turns each installed desktop file into an identifier, name and icon,
 * drops hidden, NoDisplay and non-Application entries, and sorts by name. create loads the
 * interface file, fills its list, disables the entries the filter refuses and enables OK only for
 * an enabled current item. Each item keeps its identifier under Qt::UserRole, which
 * selectedIdentifier and selectIdentifier read, and both treat a disabled item as not choosable.
 */
#include "platform/gui/ApplicationChooser.h"

#include "platform/apps/DesktopEntry.h"
#include "platform/apps/Bundle.h"
#include "platform/gui/InterfaceLoader.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

QIcon ovDesktopEntryIcon(const QString& iconValue)
{
    if (iconValue.isEmpty())
        return {};
    // An absolute path counts only when it names an existing regular file; any other value is
    // looked up as a theme icon name.
    if (QDir::isAbsolutePath(iconValue))
        return QFileInfo(iconValue).isFile() ? QIcon(iconValue) : QIcon();
    return QIcon::fromTheme(iconValue);
}

QList<InstalledApplication> ovInstalledApplications()
{
    QList<InstalledApplication> out;
    for (const DesktopEntry::InstalledFile& file : DesktopEntry::installedFiles()) {
        QString id = file.identifier;
        // "viewer.desktop" becomes "viewer".
        id.chop(int(qstrlen(".desktop")));
        const auto entry = DesktopEntry::load(file.path);
        if (!entry || entry->hidden || entry->noDisplay || entry->type != QLatin1String("Application"))
            continue;
        // An empty Name falls back to the identifier.
        out.append({id, entry->name.isEmpty() ? id : entry->name, ovDesktopEntryIcon(entry->icon)});
    }
    std::sort(out.begin(), out.end(), [](const InstalledApplication& a, const InstalledApplication& b) {
        // Sorted with the user's locale, not by code point.
        return a.name.localeAwareCompare(b.name) < 0;
    });
    return out;
}

ApplicationChooser* ApplicationChooser::create(QWidget* parent, EnableFilter filter)
{
    QWidget* content = InterfaceLoader::load(QStringLiteral("ApplicationChooser"));
    if (!content)
        return nullptr;
    auto* chooser = new ApplicationChooser(parent);
    // The title stored in the interface file is passed through localization.
    chooser->setWindowTitle(OVLocalizedString(content->windowTitle()));
    auto* layout = new QVBoxLayout(chooser);
    // No margins, so the loaded content fills the dialog.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    chooser->m_list = content->findChild<QListWidget*>(QStringLiteral("applicationList"));
    auto* buttons = content->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    // Both children are needed; otherwise the dialog, and the content its layout now owns, is
    // deleted and null returned.
    if (!chooser->m_list || !buttons) {
        delete chooser;
        return nullptr;
    }
    buttons->button(QDialogButtonBox::Ok)->setText(OVLocalizedString(QStringLiteral("Choose")));
    buttons->button(QDialogButtonBox::Cancel)->setText(OVLocalizedString(QStringLiteral("Cancel")));
    connect(buttons, &QDialogButtonBox::accepted, chooser, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, chooser, &QDialog::reject);
    const QIcon generic = QIcon::fromTheme(QStringLiteral("application-x-executable"));
    for (const InstalledApplication& app : ovInstalledApplications()) {
        // Entries without a usable icon get the generic executable icon.
        auto* item = new QListWidgetItem(app.icon.isNull() ? generic : app.icon, app.name, chooser->m_list);
        item->setData(Qt::UserRole, app.identifier);
        item->setToolTip(app.identifier);
        // A refused entry stays listed but can be neither chosen nor selected.
        if (filter && !filter(app.identifier))
            item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
    }
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    // OK stays off until an enabled item becomes current.
    ok->setEnabled(false);
    connect(chooser->m_list, &QListWidget::currentItemChanged, chooser, [ok](QListWidgetItem* current) {
        ok->setEnabled(current && (current->flags() & Qt::ItemIsEnabled));
    });
    // Activating an enabled item (double-click or Enter) accepts the dialog directly.
    connect(chooser->m_list, &QListWidget::itemActivated, chooser, [chooser](QListWidgetItem* item) {
        if (item && (item->flags() & Qt::ItemIsEnabled))
            chooser->accept();
    });
    return chooser;
}

QString ApplicationChooser::selectedIdentifier() const
{
    const QListWidgetItem* item = m_list ? m_list->currentItem() : nullptr;
    // A current but disabled item gives an empty string.
    return item && (item->flags() & Qt::ItemIsEnabled) ? item->data(Qt::UserRole).toString() : QString();
}

bool ApplicationChooser::selectIdentifier(const QString& identifier)
{
    for (int i = 0; m_list && i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        if (item->data(Qt::UserRole).toString() == identifier) {
            // The first item with that identifier decides; a disabled one returns false and leaves
            // the selection as it was.
            if (!(item->flags() & Qt::ItemIsEnabled))
                return false;
            m_list->setCurrentItem(item);
            return true;
        }
    }
    return false;
}
