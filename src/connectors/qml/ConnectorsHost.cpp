/*
 * Gives the QML engine and C++ code the same host object through one static pointer. The first
 * host constructed takes that pointer and gives it up when destroyed; create() hands it to QML.
 * The setters emit `changed` only for a real change, and the actions do nothing while the store or
 * callback they need is missing.
 */
#include "connectors/qml/ConnectorsHost.h"

#include "connectors/oauth/OAuthApps.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJSEngine>

namespace {
ConnectorsHost *theShared = nullptr;
}

ConnectorsHost::ConnectorsHost(QObject *parent) : QObject(parent)
{
    if (!theShared)
        theShared = this;
}

ConnectorsHost::~ConnectorsHost()
{
    // A later host never took the pointer, so its end must not clear it for the first.
    if (theShared == this)
        theShared = nullptr;
}

ConnectorsHost *ConnectorsHost::shared()
{
    return theShared;
}

ConnectorsHost *ConnectorsHost::create(QQmlEngine *, QJSEngine *)
{
    // Views loaded without the app (tests of other pages) get an empty host that
    // lives with their engine.
    if (!theShared)
        return new ConnectorsHost(nullptr);
    // Without this the engine would own the singleton and delete an object that belongs to the
    // app.
    QJSEngine::setObjectOwnership(theShared, QJSEngine::CppOwnership);
    return theShared;
}

void ConnectorsHost::setStore(ConnectorStore *store)
{
    if (store == m_store)
        return;
    m_store = store;
    emit changed();
}

void ConnectorsHost::setPageTakesConnectors(bool takes)
{
    if (takes == m_pageTakesConnectors)
        return;
    m_pageTakesConnectors = takes;
    emit changed();
}

void ConnectorsHost::openSlackAppPage()
{
    if (openPage && slackRedirect)
        openPage(OAuthApps::SlackCompanyApp::createAppURL(slackRedirect()));
}

void ConnectorsHost::reconnect(const QString &id)
{
    if (m_store)
        m_store->connect(id);
}

void ConnectorsHost::copyText(const QString &text)
{
    // Nothing to copy leaves what the person had on the clipboard.
    if (text.isEmpty())
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

#include "moc_ConnectorsHost.cpp"
#include "moc_ConnectorsQml.cpp"
