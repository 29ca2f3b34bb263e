/*
 * Defines the connectors' log category; by default its debug messages are off.
 */
#include "connectors/ConnectorsLog.h"

Q_LOGGING_CATEGORY(lcConnectors, "ai.brightloom.kestro.connectors", QtInfoMsg)
