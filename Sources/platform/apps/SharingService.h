#pragma once

#include "platform/base/Error.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

// Names of the sharing services (NSSharingServiceName's role).
namespace SharingServiceName {
inline const QString ComposeEmail = QStringLiteral("com.apple.share.Mail.compose");
inline const QString ComposeMessage = QStringLiteral("com.apple.messages.ShareExtension");
inline const QString SendViaAirDrop = QStringLiteral("com.apple.share.AirDrop.send");
inline const QString PostOnFacebook = QStringLiteral("com.apple.share.Facebook.post");
inline const QString PostOnTwitter = QStringLiteral("com.apple.share.Twitter.post");
inline const QString PostOnSinaWeibo = QStringLiteral("com.apple.share.SinaWeibo.post");
inline const QString PostOnTencentWeibo = QStringLiteral("com.apple.share.TencentWeibo.post");
inline const QString PostOnLinkedIn = QStringLiteral("com.apple.share.LinkedIn.post");
inline const QString PostImageOnFlickr = QStringLiteral("com.apple.share.Flickr.post");
}  // namespace SharingServiceName

// One way of sharing files with somebody (NSSharingService's role), backed by what this system
// has: e-mail is `xdg-email --attach <file>`; the AirDrop service is KDE Connect's
// `kdeconnect-cli --share <file>` to a reachable paired device. Every other service does not
// exist here and reports that it cannot perform. Programs are started with argument lists,
// never through a shell; each file goes as one absolute path.
class SharingService {
public:
    // The service of that name, or nullptr for a name no service has.
    static std::shared_ptr<SharingService> sharingServiceNamed(const QString& name);
    virtual ~SharingService() = default;

    const QString& name() const { return m_name; }
    virtual QString menuItemTitle() const = 0;
    // The icon's name in the desktop's icon theme (icons are made on the main thread).
    virtual QString imageName() const = 0;
    // Whether the service can share these items now (no items: whether it can share at all).
    // Only local files with absolute paths can be shared.
    virtual bool canPerformWithItems(const QList<QUrl>& items) const = 0;
    // Shares the items; the service shows its own interface. False with an error when it
    // cannot (nothing was started).
    virtual bool performWithItems(const QList<QUrl>& items, Error* error = nullptr) = 0;

    // Hears, on the main thread, a failure found after performWithItems returned (no device
    // to share with, a program that ended with a failure status, such as xdg-email without a
    // mail program), so that the user can be told; without one it is only logged.
    using FailureHandler = std::function<void(const QList<QUrl>& items, const Error& error)>;
    void setFailureHandler(FailureHandler handler) { m_failureHandler = std::move(handler); }

protected:
    explicit SharingService(QString name) : m_name(std::move(name)) {}
    const FailureHandler& failureHandler() const { return m_failureHandler; }

private:
    QString m_name;
    FailureHandler m_failureHandler;
};
