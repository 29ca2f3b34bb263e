// Renders the kit's gallery offscreen to PNG files under the build folder, then the states
// that only real input produces (a hovered and a pressed button, a shown tooltip).
#include "design/Design.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cmath>

// The QML module is linked in statically; without this line its plugin is not pulled into the
// program and the import in initTestCase() has nothing to find.
Q_IMPORT_QML_PLUGIN(Kestro_DesignPlugin)

class TestGallery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void wholeGallery();
    void liveButtonStates_data();
    void liveButtonStates();
    void shownTooltip();

private:
    QImage grab();
    QImage grabAround(const QRectF &sceneRect);
    void save(const QImage &image, const QString &name);
    QQuickItem *find(const QString &objectName);

    // The engine is a child of the test object and so outlives the gallery and the window, which
    // cleanupTestCase() deletes.
    QQmlEngine *m_engine = nullptr;
    QQuickWindow *m_window = nullptr;
    QQuickItem *m_gallery = nullptr;
    QDir m_out{QStringLiteral(KESTRO_GALLERY_DIR)};
};

void TestGallery::initTestCase()
{
    QVERIFY(Design::loadFonts());
    // Making the path "." creates the output folder itself, with its missing parents; it succeeds
    // when the folder exists.
    QVERIFY(m_out.mkpath(QStringLiteral(".")));
    m_engine = new QQmlEngine(this);
    // Must precede setData(), which resolves the import of Kestro.Design.
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(m_engine);
    component.setData("import Kestro.Design\nGallery {}", QUrl());
    QObject *object = component.create();
    QVERIFY2(object, qPrintable(component.errorString()));
    m_gallery = qobject_cast<QQuickItem *>(object);
    QVERIFY(m_gallery);

    m_window = new QQuickWindow;
    // This sets the visual parent only. The window does not own the gallery, hence the two deletes
    // at the end.
    m_gallery->setParentItem(m_window->contentItem());
    m_window->resize(int(m_gallery->implicitWidth()), int(m_gallery->implicitHeight()));
    m_gallery->setSize(m_window->size());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // Wrapped text and layouts settle over a few polishes; the window follows the page.
    for (int i = 0; i < 20; ++i) {
        QTest::qWait(20);
        // Sizes round up so that a fractional page is not cut: 900.4 asks for 901. The loop stops
        // at the first round where the window already fits, or after 20 rounds of 20 ms.
        const QSize wanted(int(std::ceil(m_gallery->implicitWidth())), int(std::ceil(m_gallery->implicitHeight())));
        if (wanted == m_window->size())
            break;
        m_window->resize(wanted);
        m_gallery->setSize(wanted);
    }
}

void TestGallery::cleanupTestCase()
{
    // The gallery goes first, while the window's content item it hangs on still exists. Deleting
    // null does nothing, so a failed start is fine here.
    delete m_gallery;
    delete m_window;
}

QImage TestGallery::grab()
{
    // Give a spinner, a fade or a deferred layout a frame or two to settle.
    QTest::qWait(50);
    return m_window->grabWindow();
}

// A piece of the window, in scene coordinates, at the screen's pixel density.
QImage TestGallery::grabAround(const QRectF &sceneRect)
{
    const QImage image = grab();
    // The grabbed image counts device pixels, the scene does not: at a ratio of 2 a 30 by 40 area
    // at (10, 20) is cut as 60 by 80 at (20, 40). Fractions round outwards.
    const qreal dpr = m_window->effectiveDevicePixelRatio();
    const QRectF pixels(sceneRect.topLeft() * dpr, sceneRect.size() * dpr);
    return image.copy(pixels.toAlignedRect());
}

void TestGallery::save(const QImage &image, const QString &name)
{
    const QString path = m_out.filePath(name);
    // On failure this returns from save() only; the test is marked failed but its caller runs on.
    QVERIFY2(image.save(path), qPrintable(path));
    qInfo("gallery: %s", qPrintable(path));
}

// Searches the visual tree: a Repeater's delegates are children of their item parent only.
static QQuickItem *findItem(QQuickItem *root, const QString &objectName)
{
    // Depth first, so a match inside an earlier child wins over a later sibling. The root's own
    // name is not tested.
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == objectName)
            return child;
        if (QQuickItem *found = findItem(child, objectName))
            return found;
    }
    return nullptr;
}

QQuickItem *TestGallery::find(const QString &objectName)
{
    return findItem(m_gallery, objectName);
}

void TestGallery::wholeGallery()
{
    const QImage image = grab();
    QCOMPARE(image.size(), m_window->size() * m_window->devicePixelRatio());
    // The page is drawn on the window background, and the kit put something on it.
    QCOMPARE(QColor(image.pixel(2, 2)), QColor(0x1E, 0x1E, 0x1E));
    // Looks at one pixel in 49, every seventh each way; a comparison that holds adds 1. More than
    // 1000 hits therefore stand for roughly 49000 pixels that differ from the background.
    int lit = 0;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            lit += QColor(image.pixel(x, y)) != QColor(0x1E, 0x1E, 0x1E);
    QVERIFY2(lit > 1000, qPrintable(QString::number(lit)));
    save(image, QStringLiteral("gallery.png"));
}

void TestGallery::liveButtonStates_data()
{
    QTest::addColumn<bool>("press");
    QTest::newRow("hover") << false;
    QTest::newRow("pressed") << true;
}

void TestGallery::liveButtonStates()
{
    QFETCH(bool, press);
    QQuickItem *button = find(QStringLiteral("livePrimary"));
    QVERIFY(button);
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    // A margin of 12 on each side keeps what is drawn just outside the button in the picture.
    const QRectF area = button->mapRectToScene(QRectF(-12, -12, button->width() + 24, button->height() + 24));
    QTest::mouseMove(m_window, centre.toPoint());
    // Hovering follows from the delivered mouse move, so it is polled before anything is pressed
    // or grabbed.
    QTRY_VERIFY(button->property("hovered").toBool());
    if (press)
        QTest::mousePress(m_window, Qt::LeftButton, {}, centre.toPoint());
    const QImage image = grabAround(area);
    // Asked after the grab, which runs the event loop: the button must still be down once the
    // picture is taken. Only then is it released.
    if (press) {
        QVERIFY(button->property("pressed").toBool());
        QTest::mouseRelease(m_window, Qt::LeftButton, {}, centre.toPoint());
    }
    save(image, press ? QStringLiteral("button-primary-pressed.png") : QStringLiteral("button-primary-hover.png"));
    // Parks the pointer in the corner so that the next row does not start with the button hovered.
    QTest::mouseMove(m_window, QPoint(1, 1));
}

void TestGallery::shownTooltip()
{
    QQuickItem *tabs = find(QStringLiteral("galleryTabs"));
    QVERIFY(tabs);
    // Searched below the gallery's tabs only, so an item of the same name elsewhere on the page
    // cannot match.
    QQuickItem *notes = findItem(tabs, QStringLiteral("tab-2"));
    QVERIFY(notes);
    const QPointF centre = notes->mapToScene(QPointF(notes->width() / 2, notes->height() / 2));
    QTest::mouseMove(m_window, centre.toPoint());
    QQuickItem *tooltip = nullptr;
    for (QQuickItem *child : notes->childItems()) {
        // The tooltip is told from the tab's other children by having a property named bubble.
        if (child->property("bubble").isValid())
            tooltip = child;
    }
    QVERIFY(tooltip);
    QTRY_VERIFY(tooltip->property("shown").toBool());
    auto *bubble = qvariant_cast<QQuickItem *>(tooltip->property("bubble"));
    QVERIFY(bubble);
    // Full opacity means the fade is over; a grab at "shown" alone could catch it half way.
    QTRY_COMPARE(bubble->opacity(), 1.0);
    // Tab and bubble each have their own coordinates, so both are mapped to the scene before they
    // are united.
    const QRectF around = notes->mapRectToScene(QRectF(0, 0, notes->width(), notes->height()))
                              .united(bubble->mapRectToScene(QRectF(0, 0, bubble->width(), bubble->height())))
                              .adjusted(-40, -20, 40, 30);
    save(grabAround(around), QStringLiteral("tooltip-shown.png"));
    QTest::mouseMove(m_window, QPoint(1, 1));
    // Leaves no tooltip on the shared window for whatever runs next.
    QTRY_VERIFY(!bubble->isVisible());
}

QTEST_MAIN(TestGallery)
#include "tst_gallery.moc"
