#include "connectors/oauth/BrowserOpener.h"

#include "connectors/oauth/OAuthLog.h"

#include <QProcess>
#include <QTimer>

#include <memory>

void DesktopBrowserOpener::open(const QUrl &url, NotOpened notOpened)
{
    // Not owned by anything: a browser that runs in the opener's foreground must
    // outlive whatever asked for it, and the process object goes once it ends.
    auto *process = new QProcess;
    process->setProgram(m_program);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    const QString host = url.host();
    // Once only: a process that can't start reports both an error and, later, nothing else.
    auto answered = std::make_shared<bool>(false);
    auto fail = [notOpened = std::move(notOpened), answered, host](const QString &why) {
        if (*answered)
            return;
        *answered = true;
        qCWarning(lcOAuth, "the browser didn't open the page of %s: %s", qUtf8Printable(host), qUtf8Printable(why));
        if (notOpened)
            QTimer::singleShot(0, notOpened); // a start that fails says so within start()
    };
    QObject::connect(process, &QProcess::errorOccurred, process, [process, fail](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        fail(process->program() + QStringLiteral(" couldn't be started"));
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, process,
                     [process, fail, answered](int code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit)
                             fail(QStringLiteral("the opener stopped"));
                         else if (code != 0)
                             fail(QStringLiteral("the opener answered %1").arg(code));
                         *answered = true;
                         process->deleteLater();
                     });
    process->start();
}
