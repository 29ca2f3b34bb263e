#pragma once

#include "connectors/GitHubDeviceCode.h"

#include <QString>

#include <optional>
#include <variant>

// The state of one connector as its card shows it.
struct ConnectorStatus
{
    // A sign-in is under way; for GitHub, once known, the code the presenter types.
    struct SigningIn
    {
        std::optional<GitHubDeviceCode> code;
        friend bool operator==(const SigningIn &, const SigningIn &) = default;
    };
    // Connected, but listing tools failed; the text says why.
    struct Trouble
    {
        QString text;
        friend bool operator==(const Trouble &, const Trouble &) = default;
    };
    // The presenter has to connect again; the text says why.
    struct Reconnect
    {
        QString text;
        friend bool operator==(const Reconnect &, const Reconnect &) = default;
    };
    struct Off
    {
        friend bool operator==(const Off &, const Off &) = default;
    };
    // Connected and its tools are listed.
    struct On
    {
        friend bool operator==(const On &, const On &) = default;
    };

    using Value = std::variant<SigningIn, Trouble, Reconnect, Off, On>;
    Value value = Off{};

    ConnectorStatus() = default;
    template <typename Case>
    ConnectorStatus(Case status) : value(std::move(status))
    {
    }

    template <typename Case>
    bool is() const
    {
        return std::holds_alternative<Case>(value);
    }
    // On, trouble and reconnect: the connectors page files it under "Connected".
    bool showsConnected() const { return is<On>() || is<Trouble>() || is<Reconnect>(); }
    // The text of trouble and reconnect; empty otherwise.
    QString text() const
    {
        if (const auto *trouble = std::get_if<Trouble>(&value))
            return trouble->text;
        if (const auto *reconnect = std::get_if<Reconnect>(&value))
            return reconnect->text;
        return {};
    }

    friend bool operator==(const ConnectorStatus &, const ConnectorStatus &) = default;
};
