#include "app/AppDelegate.h"

#include "app/AppModel.h"

#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

AppDelegate::AppDelegate(AppModel &model, QObject *parent)
    : QObject(parent), m_model(model)
{
    m_model.account()->confirmReplace = [this](std::function<void(bool)> answer) {
        confirmInviteReplace(std::move(answer));
    };
    // An accepted meeting prompt brings the window forward on its current page.
    connect(&m_model, &AppModel::mainWindowRequested, this, &AppDelegate::showMainWindow);
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::didFinishLaunching()
{
    m_model.start();
    showMainWindow();
}

void AppDelegate::reopen()
{
    showMainWindow();
}

void AppDelegate::openURLs(const QList<QUrl> &urls)
{
    // Handled after the caller returns, like the platform's opened-links message.
    QPointer<AppModel> model(&m_model);
    QMetaObject::invokeMethod(this, [model, urls] {
        if (!model)
            return;
        for (const QUrl &url : urls)
            model->account()->handleURL(url);
    }, Qt::QueuedConnection);
}

void AppDelegate::showMainWindow()
{
    if (!m_engine) {
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Kestro/App/qml/MainWindow.qml")));
        const auto roots = m_engine->rootObjects();
        m_window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    }
    if (!m_window)
        return;
    if (m_window->visibility() == QWindow::Minimized)
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void AppDelegate::confirmInviteReplace(std::function<void(bool)> answer)
{
    showMainWindow();
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Quillo"),
                                QStringLiteral("Sign in with the new invite?"),
                                QMessageBox::Cancel);
    box->setInformativeText(
        QStringLiteral("Quillo is already signed in. The invite link you opened would replace that sign-in."));
    QPushButton *replace = box->addButton(QStringLiteral("Use New Invite"), QMessageBox::AcceptRole);
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [box, replace, answer] { answer(box->clickedButton() == static_cast<QAbstractButton *>(replace)); });
    box->open();
}
