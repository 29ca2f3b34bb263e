// The main window loads from the app's QML module without a single QML warning,
// and renders; the picture lands in the build folder for a person to look at.
#include "app/AppDelegate.h"
#include "app/AppModel.h"
#include "app/AppServices.h"
#include "design/Design.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(Kestro_AppPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_DesignPlugin)

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void showsTheSignInWindow()
    {
        QTemporaryDir data;
        Design::loadFonts();
        AppServices services = AppServices::inMemory(data.path());
        AppModel model(services);
        AppDelegate delegate(model);

        LogCapture log;
        delegate.didFinishLaunching();
        QVERIFY(model.isStarted());
        QQuickWindow *window = delegate.mainWindow();
        QVERIFY(window);
        QTRY_VERIFY(window->isExposed());

        const QImage picture = window->grabWindow();
        QVERIFY(!picture.isNull());
        const QString out = QStringLiteral(QT_TESTCASE_BUILDDIR) + QStringLiteral("/main-window.png");
        QVERIFY(picture.save(out));

        for (const LogCapture::Line &line : log.lines()) {
            const bool fromQml = line.message.contains(QLatin1String(".qml")) || line.category.startsWith(QLatin1String("qml"))
                || line.category.startsWith(QLatin1String("js"));
            QVERIFY2(!fromQml || line.type == QtDebugMsg || line.type == QtInfoMsg, qPrintable(line.message));
        }

        // A reopen shows the same window again.
        window->hide();
        delegate.reopen();
        QVERIFY(window->isVisible());
        QCOMPARE(delegate.mainWindow(), window);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
