// Signing in as a presenter does it: the invite code typed on the welcome page,
// the device token kept by the Secret Service and nowhere on disk.
#include "journeys/Journey.h"

#include "support/DevBackend.h"
#include "support/TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QQuickItem>
#include <QtTest>

class TestJourneySignIn : public QObject
{
    Q_OBJECT

private slots:
    void init() { Journey::World::get().freshStart(); }

    void aNewPresenterTypesTheInviteCode()
    {
        Journey::App app;
        QQuickItem *field = app.waitForNamed(QStringLiteral("codeField"));
        QVERIFY(field);
        // Greyed out while the keychain is read, as the presenter sees.
        QVERIFY(TestSupport::waitUntil([&] { return field->isEnabled(); }));
        app.click(field);
        app.type(QStringLiteral("KST-2024-QA"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("KST-2024-QA"));
        app.key(Qt::Key_Return);
        QVERIFY(app.waitForText(QStringLiteral("Allow access")));

        // The backend issued one token; it is on no file the app wrote.
        const QSet<QString> tokens = Journey::World::get().backend().tokens();
        QCOMPARE(tokens.size(), 1);
        app.quit();
        const QString token = *tokens.begin();
        for (const QString &root : {Journey::World::dataDir(), QFileInfo(Journey::World::settingsFile()).path()}) {
            QDirIterator files(root, QDir::Files, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                QFile file(files.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                QVERIFY2(!file.readAll().contains(token.toUtf8()), qPrintable(file.fileName()));
            }
        }

        // The next start finds the token in the keyring: signed in, setup resumes.
        Journey::App again;
        QVERIFY(again.waitForText(QStringLiteral("Allow access")));
    }
};

JOURNEY_MAIN(TestJourneySignIn)
#include "tst_journey_signin.moc"
