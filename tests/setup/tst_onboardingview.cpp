// The onboarding view offscreen on the root object with in-memory services:
// each page renders without a QML warning, the pages' buttons move the steps,
// the try page holds the "onboarding" preview, and both last buttons finish.
#include "CameraFakes.h"

#include "app/AppModel.h"
#include "app/AppServices.h"
#include "design/Design.h"
#include "platform/base/Preferences.h"
#include "support/DevBackend.h"
#include "support/FakeHttpServer.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(Kestro_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_CorePlugin)
Q_IMPORT_QML_PLUGIN(Kestro_CameraPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SetupPlugin)

namespace {

using State = ExtensionInstaller::State;

class CountingManager final : public SystemExtensionManager
{
public:
    int activations = 0;
    int properties = 0;
    void submitActivation(const QString &, SystemExtensionDelegate *) override { ++activations; }
    void submitProperties(const QString &, SystemExtensionDelegate *) override { ++properties; }
};

struct Rig
{
    QTemporaryDir data;
    ManualClock clock;
    FakeHttpServer server;
    DevBackend backend{server};
    AppServices services{AppServices::inMemory(data.path())};
    CountingManager *manager = nullptr;
    RecordingFrameSink *sink = nullptr;
    std::unique_ptr<AppModel> model;

    explicit Rig(std::optional<QString> version = QStringLiteral("8"), std::optional<bool> watching = false)
    {
        server.listen();
        services.prefs = Preferences::inMemory({{QStringLiteral("apiBase"), server.url(QStringLiteral("/")).toString()}});
        services.clock = &clock;
        auto counting = std::make_unique<CountingManager>();
        manager = counting.get();
        services.extensions = std::move(counting);
        services.installerEnvironment.bundleVersion = [version] { return version; };
        services.installerEnvironment.isInApplications = [] { return true; };
        services.installerEnvironment.cameraPresent = [] { return true; };
        auto recording = std::make_unique<RecordingFrameSink>();
        recording->watching = watching;
        sink = recording.get();
        services.cameraSink = std::move(recording);
        model = std::make_unique<AppModel>(services);
    }
    ExtensionInstaller &installer() const { return *model->installer(); }
    void signIn() const { TestSupport::waitFor(model->account()->redeem(QStringLiteral("invite"))); }
    void answer(const QList<SystemExtensionProperties> &list) const
    {
        installer().requestFoundProperties(
            {SystemExtensionRequest::Kind::properties, QString::fromLatin1(ExtensionInstaller::extensionID)}, list);
    }
};

} // namespace

class TestOnboardingView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(Design::loadFonts());
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        m_rig = std::make_unique<Rig>();
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(1000, 760);
        QQmlComponent component(m_engine.get());
        component.setData("import QtQuick\nimport Kestro.Setup\nOnboardingView { anchors.fill: parent }", QUrl());
        m_view = qobject_cast<QQuickItem *>(component.beginCreate(m_engine->rootContext()));
        QVERIFY2(m_view, qPrintable(component.errorString()));
        m_view->setProperty("model", QVariant::fromValue<QObject *>(m_rig->model.get()));
        m_view->setProperty("onboarding", QVariant::fromValue<QObject *>(m_rig->model->onboarding()));
        m_view->setParentItem(m_window->contentItem());
        component.completeCreate();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        delete m_view;
        m_window.reset();
        m_engine.reset();
        m_rig.reset();
    }

    void pagesRender_data()
    {
        QTest::addColumn<Onboarding::Step>("step");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("title");
        QTest::addRow("welcome") << Onboarding::Step::welcome << "onboarding-welcome.png"
                                 << "Welcome to Quillo";
        QTest::addRow("permissions") << Onboarding::Step::permissions << "onboarding-permissions.png"
                                     << "Allow access";
        QTest::addRow("try") << Onboarding::Step::tryIt << "onboarding-try.png"
                             << "Try it";
        QTest::addRow("tools") << Onboarding::Step::tools << "onboarding-tools.png"
                               << "Connect your tools";
    }

    void pagesRender()
    {
        QFETCH(Onboarding::Step, step);
        QFETCH(QString, file);
        m_rig->model->onboarding()->go(step);
        QFETCH(QString, title);
        QTRY_COMPARE(pageTitle(), title);
        render(file);
    }

    void movePageRenders()
    {
        // An app outside the applications folder is sent to the move page.
        m_rig->model->onboarding()->go(Onboarding::Step::move);
        QTRY_VERIFY(m_view->findChild<QQuickItem *>(QStringLiteral("showInFiles")));
        auto *capsules = m_view->findChild<QQuickItem *>(QStringLiteral("capsules"));
        QVERIFY(capsules && !capsules->isVisible());
        render(QStringLiteral("onboarding-move.png"));
    }

    void tryPageHoldsThePreview()
    {
        m_rig->model->onboarding()->go(Onboarding::Step::tryIt);
        QTRY_VERIFY(m_rig->model->previewing());
        click(QStringLiteral("skip"));
        QTRY_COMPARE(m_rig->model->onboarding()->step(), Onboarding::Step::tools);
        QTRY_VERIFY(!m_rig->model->previewing());
    }

    void laterAndDoneFinish_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addRow("Later") << QStringLiteral("later");
        QTest::addRow("Done") << QStringLiteral("done");
    }

    void laterAndDoneFinish()
    {
        QFETCH(QString, button);
        m_rig->model->onboarding()->go(Onboarding::Step::tools);
        QTRY_VERIFY(m_view->findChild<QQuickItem *>(button));
        click(button);
        QVERIFY(m_rig->model->onboarding()->done());
        QCOMPARE(m_rig->services.prefs->value(QStringLiteral("onboardingDone")).toBool(), true);
    }

private:
    QString pageTitle() const
    {
        auto *title = m_view->findChild<QQuickItem *>(QStringLiteral("pageTitle"));
        return title ? title->property("text").toString() : QString();
    }

    void click(const QString &name)
    {
        auto *button = m_view->findChild<QQuickItem *>(name);
        QVERIFY2(button, qPrintable(name));
        QMetaObject::invokeMethod(button, "clicked");
    }

    void render(const QString &file)
    {
        const QDir renders(QStringLiteral(KESTRO_PAGE_RENDERS));
        QVERIFY(QDir().mkpath(renders.path()));
        QVERIFY(m_window->grabWindow().save(renders.filePath(file)));
    }

    std::unique_ptr<Rig> m_rig;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem *m_view = nullptr;
};

QTEST_MAIN(TestOnboardingView)
#include "tst_onboardingview.moc"
