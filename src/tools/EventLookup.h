#pragma once

#include "tools/ToolServer.h"

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <memory>

// What a change to a calendar event would act on, as the presenter reads it
// before confirming the change: the event's title and, for an event with times,
// its day and time ("Weekly sync, 2026-09-30 15:00–16:00 (Europe/Berlin)"). The
// event is the one the arguments' "eventId" names, found by the calendar server's
// own check, the same one its update_event and delete_event make. Reads only.
namespace EventLookup {

// Throws EventInput::Refusal when the presenter may not change that event,
// MCPError or TransportError when the lookup failed (or was aborted), and
// MCPError::badAnswer for a server that keeps no calendar.
QCoro::Task<QString> ownEventText(std::shared_ptr<ToolServer> server, QJsonObject arguments, Http::Abort abort = {});

} // namespace EventLookup
