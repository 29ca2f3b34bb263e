#pragma once

#include "connectors/ConnectorAuth.h"
#include "listening/MicDevices.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class Compositor;
class ConnectorStore;
class MeetingController;

// What the setup pages reach beyond the root object's QML properties. The
// root object hands over where to find them when it is made; a page asks when
// it is made. The main window's root view sits below the app shell, so it
// can't hand the settings page the root object itself. Main thread only.
struct SetupServices
{
    // The root object (AppModel): QML reads the settings' owners through it.
    QPointer<QObject> model;
    QPointer<Compositor> compositor;
    QPointer<MeetingController> meetings;
    // The presenter's choice of microphone, and a reader of the microphone
    // list that runs away from the main thread (it calls into the sound system).
    QPointer<MicDevices> microphones;
    std::function<QList<MicDevices::Device>()> listMicrophones;
    QPointer<ConnectorStore> connectors;
    // Whether this build can sign in with a connector's kind; false once the
    // root object is gone.
    std::function<bool(ConnectorAuth)> connectorSetUp;

    // What the source handed over last answers now; empty without one.
    static SetupServices current();
    static void provide(std::function<SetupServices()> source);
};
