// Qt Quick Test runner for the controls; the cases live in qml/tst_*.qml.
#include "design/Design.h"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(Kestro_DesignPlugin)

class Setup : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable() { Design::loadFonts(); }
    // Qt 6.4 does not search the resource prefix that qt_add_qml_module uses by default.
    void qmlEngineAvailable(QQmlEngine *engine) { engine->addImportPath(QStringLiteral("qrc:/qt/qml")); }
};

QUICK_TEST_MAIN_WITH_SETUP(design_controls, Setup)

#include "tst_controls.moc"
