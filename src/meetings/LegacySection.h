#pragma once

#include <QList>
#include <QString>

#include <optional>

// A titled section of the notes' older layout, kept readable for old meetings.
struct LegacySection
{
    struct Item
    {
        QString type; // "point" when the state gave none
        QString text;
        std::optional<QString> owner;

        friend bool operator==(const Item &, const Item &) = default;
    };

    QString title;
    QList<Item> items;

    friend bool operator==(const LegacySection &, const LegacySection &) = default;
};
