// Qt Quick Test runner for ReadingColumn and the page-metrics singleton; cases in qml/.
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(Kestro_Pages_LayoutPlugin)

class Setup : public QObject
{
    Q_OBJECT
public slots:
    // Qt 6.4 does not search the resource prefix that qt_add_qml_module uses by default.
    void qmlEngineAvailable(QQmlEngine *engine) { engine->addImportPath(QStringLiteral("qrc:/qt/qml")); }
};

QUICK_TEST_MAIN_WITH_SETUP(pages_readingcolumn, Setup)

#include "tst_readingcolumn.moc"
