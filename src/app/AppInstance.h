#pragma once

#include "app/AppDelegate.h"
#include "app/AppModel.h"
#include "app/AppServices.h"
#include "app/QuitOnSignals.h"

#include <QList>
#include <QUrl>

// One launch of Quillo as main() makes it once the process is set up: the
// services, the root object on them and the app delegate, in that order, and
// last the desktop's signals, which quit as "Quit Quillo" does.
struct AppInstance
{
    // The application's names, which the settings' and data folders' paths and
    // the desktop's notion of the app are made from. Right after the
    // application object exists.
    static void nameApplication();

    explicit AppInstance(AppServices services);

    // The launch sequence, then the links the desktop passed.
    void launch(const QList<QUrl> &urls = {});

    AppServices services;
    AppModel model;
    AppDelegate delegate;
    QuitOnSignals quitOnSignals;
};
