#pragma once

// How a connector signs in: one of the providers' sign-ins, or a custom server
// reached with an optional bearer token the presenter typed.
enum class ConnectorAuth {
    Slack,
    Google,
    Microsoft,
    GitHub,
    Token,
};
