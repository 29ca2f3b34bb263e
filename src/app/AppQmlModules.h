#pragma once

// The QML modules the main window is built from, linked statically (the
// kestro_app_qml library). Included by the one file of a program that loads the
// window: Quillo's entry and the tests that build the app as it does.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kestro_AppPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_CorePlugin)
Q_IMPORT_QML_PLUGIN(Kestro_ListeningPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_MeetingsPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_CameraPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SetupPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_PagesPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_Pages_LayoutPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_Pages_NotesPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_Pages_MeetingPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_AskPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_ConnectorsPlugin)
