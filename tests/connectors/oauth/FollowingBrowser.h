#pragma once

#include "connectors/oauth/BrowserOpener.h"
#include "connectors/oauth/SignInCallbacks.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include <functional>

// Follows http redirects; a link of any other scheme goes to the callbacks, as
// the desktop hands the app its links (after the hand-off returns).
class FollowingBrowser final : public BrowserOpener
{
public:
    explicit FollowingBrowser(SignInCallbacks &callbacks) : m_callbacks(callbacks) {}

    bool opens = true;
    // The presenter closes the page without signing in: nothing comes back.
    bool closedUnanswered = false;
    QList<QUrl> opened;
    QList<QUrl> handedOver;
    // Changes the link before it is handed over (a foreign sign-in's state).
    std::function<QUrl(QUrl)> tamper;

    void open(const QUrl &url, NotOpened notOpened) override
    {
        opened.append(url);
        if (!opens) {
            if (notOpened)
                QMetaObject::invokeMethod(&m_callbacks, notOpened, Qt::QueuedConnection);
            return;
        }
        if (!closedUnanswered)
            follow(url);
    }

    // What the browser does with a page it shows: follows its redirects, and
    // hands a link of the app's on.
    void follow(const QUrl &url)
    {
        if (url.scheme() != QLatin1String("http")) {
            const QUrl link = tamper ? tamper(url) : url;
            handedOver.append(link);
            QMetaObject::invokeMethod(
                &m_callbacks, [this, link] { m_callbacks.deliver(link); }, Qt::QueuedConnection);
            return;
        }
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = m_network.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            reply->deleteLater();
            const QByteArray location = reply->rawHeader("Location");
            if (!location.isEmpty())
                follow(QUrl::fromEncoded(location));
        });
    }

private:
    SignInCallbacks &m_callbacks;
    QNetworkAccessManager m_network;
};
